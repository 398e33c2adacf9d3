// The complex-data path: Schur form of A, the factor solver of the domain,
// and the back-transformation to an upper triangular complex factor.
#pragma once

#include <cstdint>

#include "common/fortran.h"
#include "host/tv.h"

// Solves the equation of the domain ("C" or "D") for complex or real A
// (n x n) and B (p x n), no E, and stores the complex n x n factor in
// outputs[0]; raises on failure.
void complexDriver(TvValue** outputs, const char* domain, const TvValue* a, const TvValue* b,
                   int32_t n, int32_t p, int32_t lwork);

// A new ld x cols complex work matrix from tvGrab holding the host matrix
// value (rows beyond its row count are zero).
dcomplex* toInterleaved(const TvValue* value, int32_t ld, int32_t cols);

// A new complex rows x cols host matrix holding src (leading dimension ld).
TvValue* fromInterleaved(const dcomplex* src, int32_t ld, int32_t rows, int32_t cols);
