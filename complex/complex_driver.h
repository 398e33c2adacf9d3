// The complex-data path: Schur form of A, the factor solver of the domain,
// and the back-transformation to an upper triangular complex factor.
#pragma once

#include "core/problem.h"
#include "host/tv.h"

// The complex route for complex or real A and B (no E, n and p positive):
// the block (release it with tvRelease) whose first n n complex elements
// hold the factor, scaled back from extreme data, when the certificate
// (core/certificate.h) passed it, or null when it did not; raises on an
// unstable or singular equation.
double* solveComplexRoute(const Problem& problem);

// Solves the equation of the problem's domain for complex or real A and B
// (the problem has no E) and stores the complex n x n factor in outputs[0];
// raises on failure.
void complexDriver(TvValue** outputs, const Problem& problem);
