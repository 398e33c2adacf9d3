// Test harness: plays the host for the plug-in built with the tests, as an
// outside program would, through the host-call layer of support/.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

#include "support/host_call.h"
#include "support/matrix.h"
#include "support/residual.h"
#include "tests/support/random_problems.h"

// The plug-in built with the tests, loaded once for the process.
TvModule* gramcholModule();

// Calls the plug-in with the given inputs (ownership stays with the caller).
CallResult callModule(const std::vector<TvValue*>& inputs, int32_t outputCount = 1);

// Calls gramchol(domain, A, E, B); E null means a 0 x 0 E. Checks that the
// host's copies of A, E and B are unchanged afterwards.
CallResult solve(const char* domain, const Matrix& a, const Matrix* e, const Matrix& b);
// The same on the call layer's route "auto", "schur" or "sign".
CallResult solveOnRoute(const char* route, const char* domain, const Matrix& a, const Matrix* e,
                        const Matrix& b);

// Runs callMatches(thread, call) for 50 calls on each of 8 threads at once
// and returns how many of them reported a mismatch.
int countMismatchesFromThreads(const std::function<bool(int thread, int call)>& callMatches);

// Largest modulus below the diagonal (exact zeros give 0).
double largestBelowDiagonal(const Matrix& u);
