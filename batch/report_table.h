// The distinct errors of a batch, each problem's outcome pointing into the
// table. The table may live in memory shared between processes, where a
// holder of its lock can be killed while holding it.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "host/tvhost.h"

struct ReportTableState {
    pthread_mutex_t lock;  // robust and process-shared
    int32_t count;
};

// Makes state an empty table's.
void initReportTable(ReportTableState& state);

class ReportTable {
  public:
    ReportTable(TvCallReport* reports, int32_t capacity, ReportTableState* state)
        : reports_(reports), capacity_(capacity), state_(state) {}

    // The outcome for a failure with this report: 1 + its index in the
    // table, or -1 when the table is full and holds no equal report.
    int32_t add(const TvCallReport& report);
    int32_t count() const { return state_->count; }
    const TvCallReport* reports() const { return reports_; }

  private:
    TvCallReport* reports_;
    int32_t capacity_;
    ReportTableState* state_;
};
