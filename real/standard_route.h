// The real route without E: the real Schur form by DGEES, the module's real
// factor solvers (real/factor_solvers.h) and the factor brought back with
// core/back_transform.h; and the last step of both real routes, which
// certifies the factor and takes a second route where it fails.
#pragma once

#include <cstdint>

#include "core/problem.h"

// The work (doubles) that the factor solver and the back-transformation
// need beside DGEES's, without E, for order n >= 1, p rows of B and the
// domain ('C' or 'D').
int64_t realWorkLength(int64_t n, int64_t p, char domain);

// The route without E on arrays: A (n x n) and B (p x n), column-major
// with leading dimension their row count, solved in the reversed order of
// the unknowns when reversedOrder is set (the choice of prefersReversedForm).
// U (n x n, leading dimension n) receives the factor of the data scaled
// into the solvers' range (core/scaling.h), not yet certified: 2^k U, k the
// returned exponent, is the factor of the equation. Raises on an unstable or
// singular equation.
int solveStandardReal(bool continuous, int32_t n, int32_t p, const double* a, bool reversedOrder,
                      const double* b, double* u);

// A route that solves a problem once more when the first route's factor
// failed its certificate: writes a factor 2^(*exponent) U to u (n x n,
// leading dimension n) and returns true, or returns false when it has none.
using SecondRoute = bool (*)(const Problem& problem, double* u, int* exponent);

// The second route of real data without E: the complex route on the same
// data, its factor made real by the QR step of core/factor_form.h.
bool solveThroughTheComplexRoute(const Problem& problem, double* u, int* exponent);

// The last step of the real routes: the factor 2^exponent U in u (n x n,
// leading dimension n) of the problem is checked by the certificate
// (core/certificate.h) and scaled back. One that fails is replaced by the
// second route's factor (none when secondRoute is null), checked in turn.
// Raises errors::inaccurateFactor when no factor passes, and
// errors::factorOverflow when the one that passes overflows once scaled
// back.
void keepCertifiedFactor(const Problem& problem, double* u, int exponent, SecondRoute secondRoute);
