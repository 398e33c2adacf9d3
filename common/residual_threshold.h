// The one threshold of the scaled residual: the residual's Frobenius norm in
// units of eps times the norms of its terms (support/residual.h defines it
// for the tests and the command-line tool, core/certificate.h computes it in
// the module, whose every route checks its factor against it). A factor is
// good below it. A backward stable route leaves a few rounding errors of the
// terms: over 10^6 fuzzer calls of orders up to 200, on well-conditioned
// problems at most 6.4 in continuous time and 23.1 in discrete time without
// E, and 3.6 with E (25.8 on the others). Most
// of that is the Schur vectors' departure from orthogonality (17 to 37 eps
// on the largest cases), not the factor solvers' (1.2 to 3.4 eps in Schur
// coordinates there). Wrong signs, couplings or scales give 1e6 and more.
#pragma once

constexpr double residualThreshold = 100.0;
