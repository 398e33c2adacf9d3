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
