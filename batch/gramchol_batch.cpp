#include "batch/gramchol_batch.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "batch/batch_call.h"
#include "batch/dealing.h"
#include "batch/in_processes.h"
#include "batch/report_table.h"
#include "calls/blas_threads.h"

namespace {

int32_t availableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

// OpenBLAS (0.3.21 as Debian builds it) allocates the buffers of every
// level-3 call under one process-wide lock, for which threads of one
// process solving small problems wait; and its serial build takes none, so
// that threads calling it at once corrupt each other's results. Helper
// processes have their own. They pay for copying the problems in and the
// factors out, and for starting: each takes about 12 ms of processor time
// to load the module and OpenBLAS. An order-10 solve with its certificate
// makes six level-3 calls: at 15 workers threads spent 0.51 to 0.67 of
// their processor time solving and helpers 0.88, at 3 workers both 0.89;
// at order 50 threads did better (0.94 to 0.99 against 0.89 to 0.92). So
// helpers take many small problems, once the batch is long enough to repay
// their start.
constexpr int64_t kProblemsPerProcess = 1000;
constexpr int64_t kLargestMeanOrderForProcesses = 20;

bool suitsProcesses(const GramcholProblem* problems, int64_t count, int64_t workers) {
    if (count < kProblemsPerProcess * workers) return false;
    int64_t orders = 0;
    for (int64_t i = 0; i < count; ++i) orders += std::max(problems[i].a.rows, 0);
    return orders <= kLargestMeanOrderForProcesses * count;
}

// The batch on threads of the calling process.
int64_t solveInThreads(const BatchCall& call, int64_t threads, bool limitBlas) {
    std::atomic<int64_t> next{0};
    ReportTableState state;
    initReportTable(state);
    ReportTable table(call.reports, call.reportCapacity, &state);
    const Deal deal{call.problems, nullptr, call.count, &next, chunkFor(call.count, threads),
                    nullptr};
    call.statistics->threads =
        solveOnThreads(call.module, call.domain, deal, table, threads, limitBlas);
    pthread_mutex_destroy(&state.lock);
    *call.reportCount = table.count();
    int64_t failed = 0;
    for (int64_t i = 0; i < call.count; ++i) failed += call.problems[i].outcome != 0;
    return failed;
}

}  // namespace

int64_t gramcholSolveMany(TvModule* module, const char* modulePath, const char* domain,
                          GramcholProblem* problems, int64_t count, int32_t workers,
                          int32_t options, TvCallReport* reports, int32_t reportCapacity,
                          int32_t* reportCount, GramcholBatchStatistics* statistics) {
    if (!module || !domain || (!problems && count > 0) || count < 0 || reportCapacity < 0 ||
        (!reports && reportCapacity > 0) || !reportCount)
        return -1;
    GramcholBatchStatistics local{};
    GramcholBatchStatistics& where = statistics ? *statistics : local;
    where = GramcholBatchStatistics{};
    *reportCount = 0;
    if (count == 0) return 0;
    const BatchCall call{module,  modulePath,     domain,      problems, count,
                         reports, reportCapacity, reportCount, &where};
    int64_t threads = std::min<int64_t>(count, workers > 0 ? workers : availableProcessors());
    const bool limitBlas = (options & GRAMCHOL_BATCH_KEEP_BLAS_THREADS) == 0;
    calls::OneBlasThread blasGuard(limitBlas);

    // Threads may share the BLAS only where it is known to be thread-safe.
    const bool threadSafe = gramcholBlasIsThreadSafe() != 0;
    const bool helpersOnly = (options & GRAMCHOL_BATCH_HELPERS) != 0;
    const bool inProcesses =
        modulePath && threads > 1 && (options & GRAMCHOL_BATCH_THREADS) == 0 &&
        (helpersOnly || !threadSafe || (limitBlas && suitsProcesses(problems, count, threads)));
    if (inProcesses) {
        const ProcessRoute route{threads, threadSafe && !helpersOnly ? threads : 1, limitBlas,
                                 helpersOnly};
        const int64_t failed = solveInProcesses(call, route);
        if (failed >= 0) return failed;
        // No helper could be started: this process does it all.
        where = GramcholBatchStatistics{};
        *reportCount = 0;
    }
    return solveInThreads(call, threadSafe ? threads : 1, limitBlas);
}
