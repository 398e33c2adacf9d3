// The transfer function of a large sparse model on a set of points: G(s) =
// C (s E - A)^-1 B for sparse A and E (E optional: the identity) and dense B
// (n x m) and C (q x n), by one sparse LU factorization of s E - A per point
// (UMFPACK, the pattern analysed once), so that a model of order 10^5 or more
// can be compared with its reduced model on a frequency grid.
#pragma once

#include <cstdint>
#include <vector>

#include "lowrank/dense.h"
#include "lowrank/low_rank.h"

// G at each point, q x m column-major for each point in turn (count q m
// complex values); a point where s E - A is singular (a pole) gives Inf in
// every element. The points are shared among `threads` threads (0: every
// core), each factorization with its own UMFPACK objects and one BLAS
// thread. Throws LowRankError for shapes or values that do not fit.
std::vector<dcomplex> sparseResponse(const SparseMatrixView& a, const SparseMatrixView* e,
                                     const DenseMatrixView& b, const DenseMatrixView& c,
                                     const std::vector<dcomplex>& points, int threads);
