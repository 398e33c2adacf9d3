// Band-structure tests on square host matrices, and the choice of form that
// both paths make with them.
#pragma once

#include <cstdint>

#include "host/tv.h"

// True when every element strictly below the k-th subdiagonal of the square
// host matrix is zero (k = 1: upper Hessenberg). Real data is scanned first,
// then imaginary data; -0.0 counts as zero, NaN as non-zero.
bool isUpperBand(const TvValue* matrix, int32_t k);

// True when every element strictly above the k-th superdiagonal is zero
// (k = 1: lower Hessenberg).
bool isLowerBand(const TvValue* matrix, int32_t k);

// True when A (and E, unless null) is lower but not upper Hessenberg. The
// paths then solve the reversed (complex) or transposed (real) form of the
// equation, whose matrices are upper Hessenberg, so that the reduction to
// Schur form starts from that form.
bool prefersReversedForm(const TvValue* a, const TvValue* e);
