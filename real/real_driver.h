// The real-data path: SLICOT's SB03OD (no E) or SG03BD (with E), in plain or
// transposed form, and the factor they return brought into the output.
#pragma once

#include <cstdint>

#include "host/tv.h"

// Stores the real n x n upper triangular U with U^T U = X in outputs[0],
// X solving the equation of the domain ("C" or "D") for A, E (when ePresent)
// and B (p x n); raises on an unstable or singular equation.
void realDriver(TvValue** outputs, const char* domain, const TvValue* a, const TvValue* e,
                const TvValue* b, int32_t n, int32_t p, bool ePresent, int32_t ldb, int32_t lwork);

// destination (cols x rows, leading dimension destinationLd) = source^T, for
// source rows x cols with leading dimension sourceLd; one DCOPY a row.
void transposeCopy(int32_t rows, int32_t cols, const double* source, int32_t sourceLd,
                   double* destination, int32_t destinationLd);
