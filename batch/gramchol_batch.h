/* Many gramchol problems in one call, on a pool of workers.
 *
 * Every problem is one call of the call layer (calls/gramchol_calls.h):
 * it goes to the module unchanged, exactly as one call of
 * tvGateway(domain, A, E, B) through the host would pass it, so the module
 * makes all its own checks, and the factor is bit for bit what a single
 * call with one BLAS thread gives. */
#ifndef GRAMCHOL_BATCH_H
#define GRAMCHOL_BATCH_H

#include <stdint.h>

#include "calls/gramchol_calls.h"

#if defined(__GNUC__)
#define GRAMCHOL_BATCH_API __attribute__((visibility("default")))
#else
#define GRAMCHOL_BATCH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Options of gramcholSolveMany. */
enum {
    /* Leave the BLAS thread count alone (the default sets it to one while
     * the problems are solved, so that the workers do not contend). */
    GRAMCHOL_BATCH_KEEP_BLAS_THREADS = 1,
    /* Solve in the calling process even where helper processes would be
     * used. */
    GRAMCHOL_BATCH_THREADS = 2,
    /* Solve on workers helper processes alone whatever the batch: the
     * calling thread solves only what they leave, when none can be started
     * or all have ended. */
    GRAMCHOL_BATCH_HELPERS = 4
};

/* Out of gramcholSolveMany: where the problems were solved. */
typedef struct GramcholBatchStatistics {
    int32_t threads;         /* threads of the calling process that solved */
    int32_t helpers;         /* helper processes started */
    int64_t solvedByHelpers; /* problems the helpers solved (or failed) */
    /* problems that a helper ended without finishing, solved again (or
     * failed) on this process's threads or a fresh helper */
    int64_t solvedAgain;
} GramcholBatchStatistics;

/* Solves count problems with the module (from tvLoadModule) on workers
 * workers (workers <= 0: one per processor the process may run on; never
 * more than count), the calling thread being one of them, each with one
 * BLAS thread: OpenBLAS's count is set to one while the problems are
 * solved, then restored (unless GRAMCHOL_BATCH_KEEP_BLAS_THREADS).
 *
 * The workers are threads of the calling process or helper processes: the
 * program gramchol_batch_worker beside this library, started afresh
 * (nothing is forked), which loads the module from modulePath (the path
 * the module was loaded from) and solves copies of the problems held in
 * shared memory. Helpers are used, with modulePath given and more than one
 * worker, for a batch of at least 1000 problems per worker of mean order at
 * most 20 (threads of one process solving small problems contend for
 * OpenBLAS's process-wide buffer lock; processes do not), and for every
 * batch where the BLAS is not known to be thread-safe
 * (gramcholBlasIsThreadSafe), where threads would corrupt each other's
 * results. Threads of the calling process, where the BLAS allows them,
 * solve from the start and each retires when a helper has joined, so that
 * helpers still starting cost a short batch little; helpers still starting
 * when the last problem is done are ended. Where the BLAS does not allow
 * threads and no helper can be started, or with GRAMCHOL_BATCH_THREADS,
 * such a batch is solved on the calling thread alone. The factors are the
 * same either way, bit for bit. When a helper ends before its problems are
 * finished (killed, say), they are solved again: those it had not started
 * on the calling process's threads, the one it was solving on a fresh
 * helper, so that a problem that ends its helper cannot end the caller; only
 * a problem that ends that helper too fails, with "gramchol:WorkerFailed".
 *
 * The distinct errors raised are collected in reports[0 .. *reportCount - 1]
 * (capacity reportCapacity, which may be 0), each problem's outcome pointing
 * into that table. statistics, when not null, says where the problems were
 * solved. Returns the number of failed problems, or -1 for an invalid call
 * (null module, domain or problems, count < 0, reportCapacity < 0 or null
 * reportCount), in which case nothing is written. */
GRAMCHOL_BATCH_API int64_t gramcholSolveMany(TvModule* module, const char* modulePath,
                                             const char* domain, GramcholProblem* problems,
                                             int64_t count, int32_t workers, int32_t options,
                                             TvCallReport* reports, int32_t reportCapacity,
                                             int32_t* reportCount,
                                             GramcholBatchStatistics* statistics);

#ifdef __cplusplus
}
#endif

#endif
