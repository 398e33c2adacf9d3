// The one threshold of the scaled residual: the residual's Frobenius norm in
// units of eps times the norms of its terms (support/residual.h defines it
// for the tests and the command-line tool, core/certificate.h computes it in
// the module). A factor is good below it. A backward stable solver leaves a
// few rounding errors of the terms: at most 19.5 was measured on the routes
// without E (the test suites, 600,000 fuzzer calls, and benchmark-like
// problems of orders up to 1000, where the value does not grow with n), and
// at most 78 on SG03BD's good factors. Wrong signs, couplings or scales give
// 1e6 and more.
#pragma once

constexpr double residualThreshold = 100.0;
