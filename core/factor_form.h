// The Cholesky form of a triangular factor: a re-triangularisation (QR or
// LQ) leaves the diagonal of either sign (complex: real of either sign);
// multiplying a row by a unit scalar keeps U^H U and makes it the Cholesky
// factor, unique for a positive definite X.
#pragma once

#include <cstdint>

#include "common/fortran.h"

// z / |z| for z != 0, of modulus 1 to rounding also where z is subnormal
// (NaN where z has a NaN or an infinite part).
// There |z| is rounded to the subnormal grid, so that the plain quotient's
// modulus is off 1 by up to half the least subnormal over |z| (6 % for z
// of eight times the least subnormal), and a row of a factor scaled by it
// would change its Gram matrix by as much.
dcomplex unitPhase(const dcomplex& z);

// Multiplies every row of the upper triangular n x n u (leading dimension
// ld) whose diagonal element d is negative (complex: not real and
// non-negative) by conj(d) / |d| (unitPhase), and stores |d| on the
// diagonal.
void makeDiagonalNonNegative(int n, double* u, int ld);
void makeDiagonalNonNegative(int n, dcomplex* u, int ld);

// The work (doubles) of realFactorOfComplex for order n.
int64_t realFactorOfComplexWorkLength(int64_t n);

// For a complex n x n uc (leading dimension n) whose uc^H uc is real up to
// rounding (a complex route's factor of a real equation), the real upper
// triangular u (n x n, leading dimension n) with a non-negative diagonal
// and u^T u = Re(uc^H uc) = [Re uc; Im uc]^T [Re uc; Im uc]: the triangular
// factor of that 2n x n matrix by DGEQRF. work holds
// realFactorOfComplexWorkLength(n) doubles.
void realFactorOfComplex(int n, const dcomplex* uc, double* u, double* work);
