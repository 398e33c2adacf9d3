// The real-data path: without E the real Schur form by DGEES and the
// module's real factor solvers (real/factor_solvers.h); with E the pencil
// route (real/pencil_driver.h). Both bring the factor back with
// core/back_transform.h.
#pragma once

#include <cstdint>

#include "core/problem.h"
#include "host/tv.h"

// The work (doubles) that the factor solver and the back-transformation
// need beside DGEES's, without E, for order n >= 1, p rows of B and the
// domain ('C' or 'D').
int64_t realWorkLength(int64_t n, int64_t p, char domain);

// The route without E on arrays: A (n x n) and B (p x n), column-major
// with leading dimension their row count, solved in the reversed order of
// the unknowns when reversedOrder is set (the choice of prefersReversedForm).
// U (n x n, leading dimension n) receives the factor; raises on an unstable
// or singular equation. Returns whether the certificate (core/certificate.h)
// passed the factor; only then is U scaled back from extreme data.
bool solveStandardReal(bool continuous, int32_t n, int32_t p, const double* a, bool reversedOrder,
                       const double* b, double* u);

// Stores the real n x n upper triangular U with U^T U = X in outputs[0],
// X solving the equation of the problem's domain for A, E (unless null) and
// B; raises on an unstable or singular equation.
void realDriver(TvValue** outputs, const Problem& problem);
