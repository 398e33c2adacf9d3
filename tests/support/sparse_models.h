// Large sparse models for the low-rank solver's tests and benchmark,
// generated at any order (nothing is downloaded): in the state-space form
// E x' = A x + B u, y = C x ("C") or E x[k+1] = A x[k] + B u[k] ("D").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lowrank/low_rank.h"

// A sparse matrix in compressed-column form, rows sorted in each column.
struct CscMatrix {
    int64_t rows = 0, columns = 0;
    std::vector<int64_t> starts, rowIndices;
    std::vector<double> values;

    SparseMatrixView view() const;
    CscMatrix transposed() const;
    // The dense matrix, column-major (for small orders only).
    std::vector<double> dense() const;
};

// Sums the entries given twice.
CscMatrix fromTriplets(int64_t rows, int64_t columns, const std::vector<int64_t>& rowIndex,
                       const std::vector<int64_t>& columnIndex, const std::vector<double>& value);

struct SparseModel {
    std::string name;
    char domain = 'C';
    int64_t n = 0;
    CscMatrix a, e;  // e has no columns when E is the identity
    bool hasE = false;
    std::vector<double> b;  // n x inputs, column-major
    int64_t inputs = 0;
    std::vector<double> c;  // outputs x n, column-major
    int64_t outputs = 0;
};

// The heat equation u_t = u_xx + u_yy on the unit square, zero on the
// boundary except where the inputs act, by the five-point stencil on an
// N x N grid of interior points (n = N^2, A symmetric negative definite).
// Three inputs set the boundary value on the left, bottom and right edges;
// the output is the mean temperature.
SparseModel heatModel(int64_t gridSize, char domain = 'C');

// The heat model with convection by a rotating flow v = gamma (y - 1/2,
// 1/2 - x), by central differences: A is not symmetric and has complex
// eigenvalues.
SparseModel convectionDiffusionModel(int64_t gridSize, double gamma = 200.0, char domain = 'C');

// Three chains of `chainLength` masses (1, 2 and 3) and springs (10, 20 and
// 1), each fixed to a wall at one end and joined at the other to a common
// mass 10, held to the wall by a spring 50; Rayleigh damping 0.1 M + 0.1 K
// and a damper 5 at the wall end of each chain. In first-order form, x = (q,
// q'): E = diag(I, M), A = [0 I; -K -D], n = 2 (3 chainLength + 1). The input
// is one force on every mass, the output the mean displacement.
SparseModel tripleChainModel(int64_t chainLength, char domain = 'C');

// For domain "D" each model is the implicit Euler step of its continuous
// form: (E - tau A) x[k+1] = E x[k] + tau B u[k], kept sparse as the pencil
// (E, E - tau A), stable for every tau > 0.

// A second-order model M q'' + D q' + K q = B u, y = C q with sparse M, D
// and K of order m.
struct SecondOrderModel {
    int64_t m = 0;
    CscMatrix mass, damping, stiffness;
    std::vector<double> b;  // m x inputs, column-major
    int64_t inputs = 0;
    std::vector<double> c;  // outputs x m, column-major
    int64_t outputs = 0;
};

// A chain of m masses (from 1 to 2 along it) joined by springs 1 and fixed
// to walls at both ends, with Rayleigh damping 0.2 M + 0.2 K; a force on
// the first mass, the last one's position as the output.
SecondOrderModel massSpringChain(int64_t masses);

// Its first-order form, x = (q, q'): E = blkdiag(I, M), A = [0 I; -K -D],
// B = [0; B], C = [C 0] (n = 2 m).
SparseModel firstOrderModel(const SecondOrderModel& model);

// The chain in first-order form; for domain "D" its implicit Euler step
// with tau = 0.1.
SparseModel massSpringChainModel(int64_t masses, char domain = 'C');
