/*
 * Keeps one entry for each distinct failure report under a mutex that initReportTable must set up
 * before the first add; adding an equal identifier and message again returns the existing entry's
 * outcome.
 */
#include "batch/report_table.h"

#include <cerrno>
#include <cstring>

void initReportTable(ReportTableState& state) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&state.lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    state.count = 0;
}

int32_t ReportTable::add(const TvCallReport& report) {
    // A holder that died left the table whole: the count grows only after
    // its report is in place.
    if (pthread_mutex_lock(&state_->lock) == EOWNERDEAD) pthread_mutex_consistent(&state_->lock);
    int32_t outcome = -1;
    for (int32_t i = 0; i < state_->count && outcome < 0; ++i) {
        if (std::strcmp(reports_[i].identifier, report.identifier) == 0 &&
            std::strcmp(reports_[i].message, report.message) == 0)
            outcome = i + 1;
    }
    // Outcomes count from 1: the third distinct report goes to index 2, raises count to 3 and
    // yields 3.
    if (outcome < 0 && state_->count < capacity_) {
        reports_[state_->count] = report;
        outcome = ++state_->count;
    }
    pthread_mutex_unlock(&state_->lock);
    return outcome;
}
