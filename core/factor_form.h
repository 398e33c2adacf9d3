// The Cholesky form of a triangular factor: a re-triangularisation (QR or
// LQ) leaves the diagonal of either sign (complex: real of either sign);
// multiplying a row by a unit scalar keeps U^H U and makes it the Cholesky
// factor, unique for a positive definite X.
#pragma once

#include "common/fortran.h"

// Multiplies every row of the upper triangular n x n u (leading dimension
// ld) whose diagonal element d is negative (complex: not real and
// non-negative) by conj(d) / |d|, and stores |d| on the diagonal.
void makeDiagonalNonNegative(int n, double* u, int ld);
void makeDiagonalNonNegative(int n, dcomplex* u, int ld);
