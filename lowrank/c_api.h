/* The C API of libgramchol_lowrank.so, for front ends without C++ (the
 * Python package calls it through ctypes). lowRankFactor of low_rank.h with
 * flat arguments: sparse matrices in compressed-column form with 64-bit
 * indices, B (p x n) column-major, complex values interleaved.
 *
 * Failures are reported as by the other C APIs of the project: a status of
 * 0 for success, 1 for a failure described by the report's identifier (256
 * bytes) and message (1024 bytes, as the host's TvCallReport), and -1 for
 * an invalid call (a null report or result pointer), which writes nothing. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GRAMCHOL_LOWRANK_API __attribute__((visibility("default")))

typedef struct GramcholLowRankReport {
    int64_t rank;  /* k, the rows of L */
    int64_t order; /* n, its columns */
    int64_t shifts;
    int64_t solves;
    int32_t complex;  /* L is complex */
    int32_t cholesky; /* the factorizations were Cholesky factorizations */
    double residual;  /* certified relative residual */
    double iterationResidual;
    double seconds;
    double factorizationSeconds;
    double solveSeconds;
    double failedResidual;            /* on failure: the residual reached, or -1 */
    int64_t concurrentFactorizations; /* the most held at once */
    int32_t threads;                  /* used */
    int32_t padding;
    char identifier[256]; /* on failure: the error's identifier and message */
    char message[1024];
} GramcholLowRankReport;

/* After every step: what the iteration reached (LowRankStep of low_rank.h).
 * Returning 0 stops the call ("gramchol:Cancelled"). */
typedef struct GramcholLowRankStep {
    int64_t shifts;
    int64_t solves;
    double residual;
    double tolerance;
    double seconds;
} GramcholLowRankStep;
typedef int32_t (*GramcholLowRankProgress)(void* context, const GramcholLowRankStep* step);

typedef struct GramcholLowRankOptions {
    double tolerance;                 /* in (0, 1) */
    int64_t maxRank;                  /* 0: the default limit */
    GramcholLowRankProgress progress; /* may be null */
    void* progressContext;
    int32_t threads; /* factorizations at once; 0: every core */
    int32_t padding;
    double memoryBudget; /* bytes of the factorizations held at once; 0: the default */
} GramcholLowRankOptions;

/* The factor of the equation of domain 'C' or 'D' for A, E (eStarts NULL:
 * no E) and B. On success (0) *result is the result, to be read with the
 * functions below and released with gramcholLowRankFree; otherwise it is
 * NULL. */
GRAMCHOL_LOWRANK_API int32_t gramcholLowRankSolve(
    char domain, int64_t n, const int64_t* aStarts, const int64_t* aRows, const double* aValues,
    int32_t aComplex, const int64_t* eStarts, const int64_t* eRows, const double* eValues,
    int32_t eComplex, int64_t p, const double* b, int32_t bComplex,
    const GramcholLowRankOptions* options, GramcholLowRankReport* report, void** result);

/* The same for a second-order model M q'' + D q' + K q (M, D and K m x m
 * in compressed columns; D may have no entries) in first-order form: the
 * pencil A = [0 I; -K -D], E = blkdiag(I, M), or its conjugate transpose
 * when transposed is nonzero; B is p x 2m. The shifted systems are solved
 * through the order-m matrix s^2 M - s D + K (lowRankSecondOrderFactor). */
GRAMCHOL_LOWRANK_API int32_t gramcholLowRankSolveSecondOrder(
    char domain, int64_t m, const int64_t* mStarts, const int64_t* mRows, const double* mValues,
    int32_t mComplex, const int64_t* dStarts, const int64_t* dRows, const double* dValues,
    int32_t dComplex, const int64_t* kStarts, const int64_t* kRows, const double* kValues,
    int32_t kComplex, int32_t transposed, int64_t p, const double* b, int32_t bComplex,
    const GramcholLowRankOptions* options, GramcholLowRankReport* report, void** result);

/* The transfer function G(s) = C (s E - A)^-1 B at `count` complex points
 * (interleaved), for sparse A and E (eStarts NULL: the identity), B n x m
 * and C q x n column-major: into g, count blocks of q x m column-major
 * complex values, Inf at a pole. One sparse LU of s E - A per point
 * (UMFPACK), the points on `threads` threads (0: every core). Status and
 * report as above (the report's identifier and message only). */
GRAMCHOL_LOWRANK_API int32_t gramcholLowRankResponse(
    int64_t n, const int64_t* aStarts, const int64_t* aRows, const double* aValues,
    int32_t aComplex, const int64_t* eStarts, const int64_t* eRows, const double* eValues,
    int32_t eComplex, int64_t m, const double* b, int32_t bComplex, int64_t q, const double* c,
    int32_t cComplex, int64_t count, const double* points, int32_t threads, double* g,
    GramcholLowRankReport* report);

/* L (rank x order, column-major; two doubles per element when complex). */
GRAMCHOL_LOWRANK_API void gramcholLowRankCopyFactor(const void* result, double* factor);
/* The shifts used, as (real, imaginary) pairs: report.shifts of them. */
GRAMCHOL_LOWRANK_API void gramcholLowRankCopyShifts(const void* result, double* shifts);
GRAMCHOL_LOWRANK_API void gramcholLowRankFree(void* result);

#ifdef __cplusplus
}
#endif
