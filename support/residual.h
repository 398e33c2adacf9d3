// Scaled residual of a Lyapunov factor, for the tests, the command-line
// tool and the benchmarks. Matrices are column-major with leading dimension
// equal to their row count; A, E and U are n x n, B is p x n.
#pragma once

#include "common/fortran.h"

// For X = U^H U, the Frobenius norm of
//   "C": A^H X E + E^H X A + B^H B      "D": A^H X A - E^H X E + B^H B
// (E = I when e is null), divided by
//   eps * (2 ||A|| ||E|| ||X|| + ||B||^2)   or   eps * ((||A||^2 + ||E||^2) ||X|| + ||B||^2),
// all norms Frobenius. A residual of a few units times n is what a backward
// stable solver leaves. Returns 0 for an exact zero residual, Inf for a
// non-zero residual of an all-zero problem, and NaN when anything is NaN.
double scaledResidual(char domain, int n, int p, const dcomplex* a, const dcomplex* e,
                      const dcomplex* b, const dcomplex* u);

// The same for real data.
double scaledResidual(char domain, int n, int p, const double* a, const double* e, const double* b,
                      const double* u);
