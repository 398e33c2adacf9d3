// The one residual metric of the tests, the command-line tool and the
// benchmarks, and its one threshold. python/tests/residual.py mirrors both
// in numpy. Matrices are column-major with leading dimension equal to their
// row count; A, E and U are n x n, B is p x n.
#pragma once

#include "common/fortran.h"
#include "support/matrix.h"

// For X = U^H U, the Frobenius norm of
//   "C": A^H X E + E^H X A + B^H B      "D": A^H X A - E^H X E + B^H B
// (E = I when e is null), divided by
//   n eps (2 ||A|| ||E|| ||X|| + ||B||^2)   or   n eps ((||A||^2 + ||E||^2) ||X|| + ||B||^2),
// all norms Frobenius. As in LAPACK's tests the ratio is normalised by n eps,
// so that a backward stable solver leaves a value of order 1 at every order.
// Returns 0 for an exact zero residual (and for n = 0), Inf for a non-zero
// residual of an all-zero problem, and NaN when anything is NaN.
double scaledResidual(char domain, int n, int p, const dcomplex* a, const dcomplex* e,
                      const dcomplex* b, const dcomplex* u);

// The same for real data.
double scaledResidual(char domain, int n, int p, const double* a, const double* e, const double* b,
                      const double* u);

// The same for matrices; an E without columns (or null) is no E.
double scaledResidual(char domain, const Matrix& a, const Matrix* e, const Matrix& b,
                      const Matrix& u);

// A factor passes when its scaled residual is below this. Measured on the
// tests' problems the ratio stays below 1; a wrong sign, conjugation or
// scale gives values of 1e10 and more.
constexpr double residualThreshold = 10.0;
