/* Many gramchol problems in one call, on a pool of threads.
 *
 * Every problem goes to the module unchanged, exactly as one call of
 * tvGateway(domain, A, E, B) through the host would pass it: the host
 * values get the shapes and the complexity given here, so the module makes
 * all its own checks. Matrices are column-major; complex ones are stored as
 * interleaved (real, imaginary) pairs, as C99 double complex and numpy's
 * complex128 store them. */
#ifndef GRAMCHOL_BATCH_H
#define GRAMCHOL_BATCH_H

#include <stdint.h>

#include "host/tvhost.h"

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
    /* Solve on threads of the calling process even where helper processes
     * would be used. */
    GRAMCHOL_BATCH_THREADS = 2
};

/* A matrix in the caller's memory, in any layout: element (i, j) is at
 * data + (i * rowStride + j * columnStride) * (complex ? 2 : 1) doubles, and
 * a complex element is an interleaved (real, imaginary) pair. */
typedef struct GramcholMatrixView {
    const double* data; /* may be null when there are no elements */
    int64_t rowStride, columnStride;
    int32_t rows, columns;
    int32_t complex;
    int32_t padding;
} GramcholMatrixView;

typedef struct GramcholProblem {
    GramcholMatrixView a, e, b; /* no E is a value without elements (0 x 0) */
    /* out: the a.rows x a.rows factor, complex when A or B is, written only
     * when solved; element (i, j) at u + (i * uRowStride + j * uColumnStride)
     * elements */
    double* u;
    int64_t uRowStride, uColumnStride;
    /* out: 0 solved; k > 0 failed with reports[k - 1]; -1 failed with a
     * report that did not fit in the table */
    int32_t outcome;
    int32_t padding;
} GramcholProblem;

/* Solves count problems with the module (from tvLoadModule) on workers
 * workers (workers <= 0: one per processor the process may run on; never
 * more than count), the calling thread being one of them, each with one
 * BLAS thread: OpenBLAS's count is set to one while the problems are
 * solved, then restored (unless GRAMCHOL_BATCH_KEEP_BLAS_THREADS).
 *
 * The workers are threads, or, for a batch of at least 64 problems per
 * worker of mean order at most 20, with modulePath given (the path the
 * module was loaded from), helper processes: the program gramchol_batch_worker beside this library,
 * started afresh (nothing is forked), which load the module from modulePath
 * and solve copies of the problems held in shared memory. Processes do not
 * contend for OpenBLAS's process-wide buffer lock, which threads solving
 * small problems do. The factors are the same either way, bit for bit. When
 * no helper can be started, threads do the work.
 *
 * The distinct errors raised are collected in reports[0 .. *reportCount - 1]
 * (capacity reportCapacity, which may be 0), each problem's outcome pointing
 * into that table. Returns the number of failed problems, or -1 for an
 * invalid call (null module, domain or problems, count < 0, reportCapacity
 * < 0 or null reportCount), in which case nothing is written. */
GRAMCHOL_BATCH_API int64_t gramcholSolveMany(TvModule* module, const char* modulePath,
                                             const char* domain, GramcholProblem* problems,
                                             int64_t count, int32_t workers, int32_t options,
                                             TvCallReport* reports, int32_t reportCapacity,
                                             int32_t* reportCount);

/* Solves one problem on the calling thread, with the BLAS threads as they
 * are. Returns 0 when solved; 1 when it failed (report holds identifier and
 * message; report may be null); -1 for an invalid call. */
GRAMCHOL_BATCH_API int32_t gramcholSolveOne(TvModule* module, const char* domain,
                                            GramcholProblem* problem, TvCallReport* report);

#ifdef __cplusplus
}
#endif

#endif
