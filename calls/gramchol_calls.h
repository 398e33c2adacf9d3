/* Calling the gramchol module through the host from memory the caller owns.
 *
 * A matrix is described by a view in any layout; the call copies A, E and B
 * into host values, calls tvGateway(domain, A, E, B) once through the host,
 * and copies the factor back into the caller's layout. The module sees
 * exactly the values a host would pass and makes all its own checks; the
 * level-3 route beside it (gramcholCallRoute) answers only with a
 * certified factor and hands every other call to the module. This is
 * the one route by which the command-line tool, the tests, the benchmarks,
 * the batches and the Python package call the module. */
#ifndef GRAMCHOL_CALLS_H
#define GRAMCHOL_CALLS_H

#include <stdint.h>

#include "host/tvhost.h"

#if defined(__GNUC__)
#define GRAMCHOL_CALLS_API __attribute__((visibility("default")))
#else
#define GRAMCHOL_CALLS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A rows x columns matrix in the caller's memory: element (i, j) is
 * real[i * rowStride + j * columnStride], and for a complex matrix its
 * imaginary part is at the same offset from imag. Strides count doubles, so
 * one view describes split parts (a host value's layout) and interleaved
 * (real, imaginary) pairs alike (imag = real + 1, strides twice the element
 * strides: C99 double complex, numpy's complex128). The data must be aligned
 * to 8 bytes; it may be null when there are no elements. */
typedef struct GramcholMatrixView {
    const double* real;
    const double* imag; /* read only when complex */
    int64_t rowStride, columnStride;
    int32_t rows, columns;
    int32_t complex; /* 1 complex, 0 real */
    int32_t padding;
} GramcholMatrixView;

/* Where the n x n factor goes, laid out as a view is. */
typedef struct GramcholFactorView {
    double* real;
    double* imag; /* for a complex factor */
    int64_t rowStride, columnStride;
} GramcholFactorView;

typedef struct GramcholProblem {
    GramcholMatrixView a, e, b; /* no E is a value without elements (0 x 0) */
    /* out: the a.rows x a.rows factor, complex when A or B is, written only
     * when solved; a signed zero comes back as +0.0 */
    GramcholFactorView u;
    /* out of a batch: 0 solved; k > 0 failed with reports[k - 1]; -1 failed
     * with a report that did not fit in the table (see batch/) */
    int32_t outcome;
    int32_t padding;
} GramcholProblem;

/* Solves one problem on the calling thread, with the BLAS threads as they
 * are, on the automatic route (below). Returns 0 when solved; 1 when it failed (report, which may
 * be null, holds identifier and message); -1 for an invalid call (null module, domain or problem).
 */
GRAMCHOL_CALLS_API int32_t gramcholCall(TvModule* module, const char* domain,
                                        GramcholProblem* problem, TvCallReport* report);

/* The route of a call.
 *  "schur": the module itself, whose Schur form gives the factor and the
 *           stability verdict.
 *  "sign":  the level-3 route (LU factorisations, solves and products, which
 *           run on every core: level3/sign_route.h), with the module as its
 *           fallback: a call for which it gives no certified factor (no
 *           convergence within its budget, growth, an LU breakdown, an
 *           equation close to the stability boundary, a failed certificate,
 *           or data it does not take) goes to the module, whose verdict and
 *           errors are the only ones.
 *  "auto":  the level-3 route where its measured budget at the BLAS thread
 *           count in force says it wins, stopped as soon as its predicted
 *           count of steps would lose, and the module otherwise (on one
 *           thread without E: the module).
 * gramcholCall is gramcholCallRoute with "auto". */
enum { GRAMCHOL_ROUTE_SCHUR = 1, GRAMCHOL_ROUTE_SIGN = 2 };

/* What the routes of one call did. */
typedef struct GramcholRouteReport {
    int32_t route;        /* the route that answered: GRAMCHOL_ROUTE_* */
    int32_t signSteps;    /* the level-3 route's steps; 0 when it did not run */
    double signSeconds;   /* the time spent in the level-3 route */
    double signResidual;  /* its certificate of the factor; -1 when none */
    char signOutcome[64]; /* "" when it did not run, "solved", or why it
                             handed the call over ("would lose", ...) */
} GramcholRouteReport;

/* gramcholCall on the route named by route ("auto", "schur" or "sign"; null
 * is "auto"); routeReport, which may be null, tells what the routes did. An
 * unknown route fails with the identifier "gramchol:InvalidRoute". */
GRAMCHOL_CALLS_API int32_t gramcholCallRoute(TvModule* module, const char* domain,
                                             const char* route, GramcholProblem* problem,
                                             TvCallReport* report,
                                             GramcholRouteReport* routeReport);

/* Every error identifier that reaches a user, with the kind of failure it
 * stands for: the module's own (core/errors.h), the host stand-in's ("tv:"),
 * and the project's own ("gramchol:", common/gramchol_errors.h), which the
 * call layer, the batch, the low-rank and control libraries, the command and
 * the Python package raise. Front ends map an identifier to their own error
 * types by its kind. */
enum {
    GRAMCHOL_ERROR_OTHER = 0,
    GRAMCHOL_ERROR_ARGUMENT = 1,     /* a bad argument: shape, value, option */
    GRAMCHOL_ERROR_TYPE = 2,         /* an argument of the wrong kind */
    GRAMCHOL_ERROR_FAILED_SOLVE = 3, /* not stable, singular, not converged */
    GRAMCHOL_ERROR_MEMORY = 4
};
enum { GRAMCHOL_ERROR_OF_MODULE = 0, GRAMCHOL_ERROR_OF_HOST = 1, GRAMCHOL_ERROR_OWN = 2 };
typedef struct GramcholErrorEntry {
    const char* name;       /* the constant's name: "bNotMatching", "invalidArgument" */
    const char* identifier; /* "Quellor:foundation:gramchol3", "gramchol:InvalidArgument" */
    /* the module's message; for the host's and the project's own errors,
     * whose messages are made where they are raised, what it stands for */
    const char* text;
    int32_t kind;   /* GRAMCHOL_ERROR_OTHER ... */
    int32_t source; /* GRAMCHOL_ERROR_OF_MODULE ... */
} GramcholErrorEntry;

/* The table, with its length in *count (count may be null). */
GRAMCHOL_CALLS_API const GramcholErrorEntry* gramcholErrorTable(int32_t* count);

/* The BLAS and LAPACK that the process has loaded, as far as they can be
 * told apart at run time: by the folder Debian's alternatives keep them in
 * (openblas-serial, blis-pthread, blas and lapack for the reference
 * libraries, ...), or else by their own symbols. */
enum {
    GRAMCHOL_BLAS_UNKNOWN = 0,
    GRAMCHOL_BLAS_OPENBLAS_SERIAL = 1, /* not safe to call from several threads */
    GRAMCHOL_BLAS_OPENBLAS_PTHREADS = 2,
    GRAMCHOL_BLAS_OPENBLAS_OPENMP = 3,
    GRAMCHOL_BLAS_BLIS = 4,
    GRAMCHOL_BLAS_MKL = 5,
    GRAMCHOL_BLAS_REFERENCE = 6
};
/* The kind of the BLAS that provides DGEMM (the serial OpenBLAS wherever it
 * is loaded). */
GRAMCHOL_CALLS_API int32_t gramcholBlasKind(void);

/* 1 when the BLAS is known to be safe to call from several threads at once;
 * 0 otherwise. Where it is not, every call of this layer in the process holds
 * one lock around the module, so that calls from concurrent threads never
 * overlap, and batches use helper processes or one thread. */
GRAMCHOL_CALLS_API int32_t gramcholBlasIsThreadSafe(void);

/* OpenBLAS's thread count, or 0 where the BLAS offers none to read. */
GRAMCHOL_CALLS_API int32_t gramcholBlasThreads(void);
/* Sets it (count >= 1); returns 0, or -1 where the BLAS offers no such
 * setting. */
GRAMCHOL_CALLS_API int32_t gramcholSetBlasThreads(int32_t count);

#ifdef __cplusplus
}
#endif

#endif
