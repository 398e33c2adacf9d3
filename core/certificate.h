// The module's check of a real factor before it is returned: the scaled
// residual of the equation, in the unit and against the threshold that the
// tests and the command-line tool use (common/residual_threshold.h), for
//   "C": A^T X E + E^T X A + B^T B      "D": A^T X A - E^T X E + B^T B
// with X = U^T U (E = I, of norm 1, without E), divided by
//   eps (2 ||A|| ||E|| ||X|| + ||B||^2)   or   eps ((||A||^2 + ||E||^2) ||X|| + ||B||^2).
//
// It is computed from triangular products: V = U A and W = U E by DTRMM
// (W = U without E), then R = V^T W + W^T V ("C") by DSYR2K or
// R = V^T V - W^T W ("D") by DSYRK, B^T B by DSYRK on panels of B, and
// ||X|| from X = U^T U by DSYRK: about 5 n^3 flops with E and 4 n^3 without
// (n^3 more without E in "C" than the two products it needs, as DSYR2K
// forms the symmetric sum), a small part of a Schur form (DGEES about
// 25 n^3, DGGES3 about 66 n^3). U, A, E and B are scaled by powers of two
// first, so that no product overflows or underflows for data of extreme
// size; the value is that of the unscaled data.
//
// How a route uses it: a route that is not proven backward stable on the
// data (a route with E, or one that changed the data or used perturbed
// values to get past a library's defect) calls factorIsCertified with the
// data as the host holds it and its finished factor. When it is not
// certified, the route solves once more in a way that avoids its doubt (on
// unperturbed data, or by another route) and checks that factor, and
// raises errors::inaccurateFactor when no factor passes. A backward stable
// route needs no certificate.
#pragma once

// The scaled residual of the real upper triangular factor 2^uExponent U
// (U n x n) for A (n x n), E (n x n, null without E) and B (p x n), each
// column-major with leading dimension equal to its row count. A route that
// scaled extreme data passes the host's data and its factor before the
// factor is scaled back, with the exponent that scales it back: the power
// of two is applied to the exponents, so a factor that over- or underflows
// once scaled back is judged on its digits. 0 for p = 0 and U = 0; Inf for
// U = 0 with a non-zero B. Takes 3 n^2 doubles (4 n^2 with E) from the host.
double factorResidual(bool continuous, int n, int p, const double* a, const double* e,
                      const double* b, const double* u, int uExponent = 0);

// factorResidual(...) <= residualThreshold.
bool factorIsCertified(bool continuous, int n, int p, const double* a, const double* e,
                       const double* b, const double* u, int uExponent = 0);
