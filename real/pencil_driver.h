// The real path with E: the generalized real Schur form of (A, E) by
// DGGES3, the reduced equation solved on it, and the factor transformed
// back.
#pragma once

#include <cstdint>

#include "core/problem.h"
#include "host/tv.h"

// The work (doubles) that the reduced solver and the back-transformation
// need beside DGGES3's, for order n and p rows of B.
int64_t pencilWorkLength(int64_t n, int64_t p);

// Stores the real n x n upper triangular U with U^T U = X in outputs[0], X
// solving the equation of the problem's domain with E; raises on an
// unstable or singular pencil. Called by realDriver once n and p are
// positive, with outputs[0] already holding the zero n x n output.
void pencilDriver(TvValue* output, const Problem& problem);

// The pencil route's own factor, before its certificate: u (n x n, leading
// dimension n) receives U with 2^k U the factor, k the returned exponent;
// *reciprocalConditionOfE receives that of E in the 1-norm, which decides
// whether the standard form is a sound second route. Raises on an unstable
// or singular pencil.
int solvePencilRoute(const Problem& problem, double* u, double* reciprocalConditionOfE);

// The second route with E (real/standard_route.h's SecondRoute), taken when E
// is well conditioned: the standard route on A E^-1 and B E^-1, whose
// equation has the same solution. Has no factor when those overflow.
bool solveInStandardForm(const Problem& problem, double* u, int* exponent);
