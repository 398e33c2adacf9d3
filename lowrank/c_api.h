/* The C API of libgramchol_lowrank.so, for front ends without C++ (the
 * Python package calls it through ctypes). lowRankFactor of low_rank.h with
 * flat arguments: sparse matrices in compressed-column form with 64-bit
 * indices, B (p x n) column-major, complex values interleaved. */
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
    char identifier[64]; /* on failure: the error's identifier and message */
    char message[512];
    double failedResidual; /* on failure: the residual reached, or -1 */
} GramcholLowRankReport;

typedef void (*GramcholLowRankProgress)(void* context, int64_t shifts, double residual);

/* The factor of the equation of domain 'C' or 'D' for A, E (eStarts NULL:
 * no E) and B. Returns the result, to be read with the functions below and
 * released with gramcholLowRankFree, or NULL on failure with the report's
 * identifier and message set. */
GRAMCHOL_LOWRANK_API void* gramcholLowRankSolve(char domain, int64_t n, const int64_t* aStarts,
                                                const int64_t* aRows, const double* aValues,
                                                int32_t aComplex, const int64_t* eStarts,
                                                const int64_t* eRows, const double* eValues,
                                                int32_t eComplex, int64_t p, const double* b,
                                                int32_t bComplex, double tolerance, int64_t maxRank,
                                                GramcholLowRankProgress progress, void* context,
                                                GramcholLowRankReport* report);

/* L (rank x order, column-major; two doubles per element when complex). */
GRAMCHOL_LOWRANK_API void gramcholLowRankCopyFactor(const void* result, double* factor);
/* The shifts used, as (real, imaginary) pairs: report.shifts of them. */
GRAMCHOL_LOWRANK_API void gramcholLowRankCopyShifts(const void* result, double* shifts);
GRAMCHOL_LOWRANK_API void gramcholLowRankFree(void* result);

#ifdef __cplusplus
}
#endif
