// Low-rank factors of large sparse Lyapunov equations.
//
// For sparse n x n matrices A and E (E optional: the identity) and a dense
// p x n matrix B with few rows, lowRankFactor returns a k x n matrix L with
// X ~ L^H L, where X solves
//
//   domain 'C':  A^H X E + E^H X A + B^H B = 0
//   domain 'D':  A^H X A - E^H X E + B^H B = 0
//
// the equations of the module, whose dense factor U (n x n) L replaces when
// X is numerically of low rank. Real and complex data are accepted, with or
// without E.
//
// The method is the low-rank ADI iteration with its residual factor:
// shifts p with Re p < 0 are the eigenvalues of the pencil projected onto the
// newest columns of the factor (projection shifts), picked where the
// iteration has reduced the residual least; complex shift pairs of real data
// are taken together in real arithmetic; the discrete equation is solved in
// the continuous form of its Cayley transform (A - E, A + E). Every shift
// needs one sparse factorization of a shifted matrix: CHOLMOD's Cholesky
// factorization where A and E are real symmetric and the shifted matrix is
// definite, UMFPACK's LU factorization otherwise; the pattern is analysed once.
// The iteration stops when the residual reaches half the tolerance; the
// factor is then compressed and its residual certified independently of the
// iteration. A factor whose certified residual misses the tolerance is
// refused, never returned.
#pragma once

#include <complex>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// An n x n sparse matrix in compressed-column form: the row indices (from 0)
// of column j are rowIndices[columnStarts[j]] .. rowIndices[columnStarts[j+1]
// - 1], in any order, with entries given twice added; columnStarts[0] is 0.
// values holds one double per entry, or two (real part, then imaginary part)
// when complex.
struct SparseMatrixView {
    int64_t rows = 0;
    int64_t columns = 0;
    const int64_t* columnStarts = nullptr;
    const int64_t* rowIndices = nullptr;
    const double* values = nullptr;
    bool complex = false;
};

// A dense column-major matrix with leading dimension rows; complex values
// are interleaved (real part, then imaginary part).
struct DenseMatrixView {
    int64_t rows = 0;
    int64_t columns = 0;
    const double* values = nullptr;
    bool complex = false;
};

// Called after every step of the iteration with the shifts used so far and
// the relative residual reached.
using LowRankProgress = void (*)(void* context, int64_t shifts, double residual);

struct LowRankOptions {
    // The relative residual ||R||_2 / ||B^H B||_2 that the returned factor
    // must meet, R being the equation's left-hand side at X = L^H L; in
    // (0, 1).
    double tolerance = 1e-10;
    // The most columns the iteration's factor may reach before it is
    // compressed; 0 means max(1000, 50 p).
    int64_t maxRank = 0;
    LowRankProgress progress = nullptr;
    void* progressContext = nullptr;
};

struct LowRankResult {
    int64_t rank = 0;   // k, the rows of L
    int64_t order = 0;  // n, the columns of L
    bool complex = false;
    // L, rank x order, column-major; complex values interleaved.
    std::vector<double> factor;
    // The certified relative residual of L (computed from L, A, E and B
    // alone), and the iteration's own one when it stopped.
    double residual = 0.0;
    double iterationResidual = 0.0;
    // Shifts used (a conjugate pair counts as two) and shifted systems
    // solved, each with one sparse factorization and p right-hand sides
    // (a conjugate pair of real data needs one).
    int64_t shifts = 0;
    int64_t solves = 0;
    // The shifts in the order used; for real data each complex pair is
    // listed as both of its members.
    std::vector<std::complex<double>> shiftValues;
    // Whether the factorizations were Cholesky factorizations (CHOLMOD) or
    // LU factorizations (UMFPACK).
    bool cholesky = false;
    // Wall-clock seconds of the whole call, and of the numerical sparse
    // factorizations and the sparse solves within it.
    double seconds = 0.0;
    double factorizationSeconds = 0.0;
    double solveSeconds = 0.0;
};

enum class LowRankErrorKind {
    invalidArgument,  // shapes, domain, indices or options that do not fit
    nonFinite,        // an Inf or NaN in A, E or B
    tooLarge,         // sizes beyond the libraries' integers
    singular,         // a shifted matrix is singular: the pencil is not stable
    notConverged,     // the residual stalled or grew, or missed the tolerance
    outOfMemory,
    libraryFailure,  // an unexpected failure of SuiteSparse or LAPACK
};

class LowRankError : public std::runtime_error {
  public:
    LowRankError(LowRankErrorKind kind, const std::string& message, double residual = -1.0)
        : std::runtime_error(message), kind(kind), residual(residual) {}
    LowRankErrorKind kind;
    // The relative residual reached, for notConverged; -1 otherwise.
    double residual;
};

// The identifier of an error of the kind, such as "gramchol:lowrank:NotConverged".
const char* lowRankErrorIdentifier(LowRankErrorKind kind);

// L with X ~ L^H L for domain 'C' or 'D', A and B, and E or nullptr for the
// identity. Throws LowRankError; prints nothing.
LowRankResult lowRankFactor(char domain, const SparseMatrixView& a, const SparseMatrixView* e,
                            const DenseMatrixView& b, const LowRankOptions& options = {});
