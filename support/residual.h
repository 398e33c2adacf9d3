// The one residual metric and the one agreement metric of the tests, the
// command-line tool and the benchmarks, with their thresholds.
// python/tests/residual.py mirrors them in numpy. Matrices are column-major
// with leading dimension equal to their row count; A, E and U are n x n, B
// is p x n.
//
// Both are measured in units of eps (the machine epsilon of double
// precision, 2.2e-16) times the size of what they compare, with Frobenius
// norms throughout and no hidden factor of n: a value of 30 means an error
// of 30 rounding errors of that size.
#pragma once

#include "common/fortran.h"
#include "common/residual_threshold.h"
#include "support/matrix.h"

// For X = U^H U, the Frobenius norm of the residual
//   "C": A^H X E + E^H X A + B^H B      "D": A^H X A - E^H X E + B^H B
// (E = I when e is null) in units of eps times the norm of its terms,
//   eps (2 ||A|| ||E|| ||X|| + ||B||^2)   or   eps ((||A||^2 + ||E||^2) ||X|| + ||B||^2),
// with ||E|| = 1 for the identity of a missing E. Returns 0 for an exact
// zero residual (and for n = 0), Inf for a non-zero residual of an all-zero
// problem, and NaN when anything is NaN.
double scaledResidual(char domain, int n, int p, const dcomplex* a, const dcomplex* e,
                      const dcomplex* b, const dcomplex* u);

// The same for real data.
double scaledResidual(char domain, int n, int p, const double* a, const double* e, const double* b,
                      const double* u);

// The same for matrices; an E without columns (or null) is no E.
double scaledResidual(char domain, const Matrix& a, const Matrix* e, const Matrix& b,
                      const Matrix& u);

// A factor passes when its scaled residual is below residualThreshold
// (common/residual_threshold.h).

// How far two factors of the same equation are apart: for X1 = U1^H U1 and
// X2 = U2^H U2 (n x n), ||X1 - X2||_F in units of eps max(||X1||_F, ||X2||_F).
// Solutions are compared rather than factors, because a semidefinite X has
// many triangular factors. Two backward stable solutions differ by up to
// the equation's condition number times their residuals, so a bound on this
// distance holds only for problems of known conditioning. Returns 0 for two
// zero factors and NaN when anything is NaN.
double solutionDistance(int n, const dcomplex* u1, const dcomplex* u2);
double solutionDistance(const Matrix& u1, const Matrix& u2);

// Two factors of a well-conditioned problem (as the tests make them) agree
// when their solution distance is below this: at most 44 was measured in the
// tests, and 611 between the factors of scaled and unscaled problems in the
// fuzzer.
constexpr double agreementThreshold = 1e4;
