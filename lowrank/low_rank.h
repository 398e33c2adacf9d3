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
// Method. The low-rank ADI iteration with its residual factor [Penzl 1999;
// Li and White 2002; Benner, Kuerschner and Saak 2013]: with F = A^H,
// G = E^H and W = B^H, each shift p (Re p < 0) solves (F + p G) V = W,
// updates W := W - 2 Re(p) G V and appends sqrt(-2 Re p) V to the factor, so
// that the residual of X = Z Z^H is exactly W W^H and its norm costs a p x p
// product. Complex shift pairs of real data are taken together in real
// arithmetic with one complex solve [Benner, Kuerschner and Saak 2013,
// 2014]. The shifts are projection shifts: the eigenvalues of the pencil
// projected onto the newest columns of the factor and the residual factor
// [Benner, Kuerschner and Saak 2014], used where the iteration has reduced
// the residual least. The discrete equation is solved in the continuous form
// of its Cayley transform (A - E, A + E), which has the same solution and
// stays sparse. Every shift needs one sparse factorization of a shifted
// matrix: CHOLMOD's Cholesky factorization where A and E are real symmetric
// and the shifted matrix is definite, UMFPACK's LU factorization otherwise;
// the pattern is analysed once.
//
// Guarantees. The iteration stops when its residual reaches half the
// tolerance; the factor is then compressed and its residual certified from
// L, A, E and B alone. A factor whose certified residual misses the
// tolerance is refused, never returned. B is scaled by a power of two when
// its elements are extreme (L(2^k B) = 2^k L(B), exact), so that neither
// B^H B nor the iteration underflows or overflows where L does not. Beside
// B's columns the iteration carries two random probe columns through the
// same steps: its operators amplify every part of the pencil in the
// unstable region and damp every stable part, so that an unstable
// eigenvalue that B does not reach still shows in the probes; one that is
// confirmed (a Ritz pair of the probes, refined by inverse iteration, with
// a backward error below 1e-10) is refused as notStable, as the dense path
// refuses an unstable pencil.
//
// References.
//   T. Penzl, A cyclic low-rank Smith method for large sparse Lyapunov
//     equations, SIAM J. Sci. Comput. 21 (2000) 1401-1418.
//   J.-R. Li and J. White, Low rank solution of Lyapunov equations, SIAM J.
//     Matrix Anal. Appl. 24 (2002) 260-280.
//   P. Benner, P. Kuerschner and J. Saak, Efficient handling of complex shift
//     parameters in the low-rank ADI method, Numer. Algorithms 62 (2013)
//     225-251.
//   P. Benner, P. Kuerschner and J. Saak, Self-generating and efficient shift
//     parameters in ADI methods for large Lyapunov and Sylvester equations,
//     Electron. Trans. Numer. Anal. 43 (2014) 142-162.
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
// when complex. A matrix without entries (all column starts 0) is the zero
// matrix.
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

// What the iteration has reached after a step.
struct LowRankStep {
    int64_t shifts = 0;      // shifts used so far (a conjugate pair counts as two)
    int64_t solves = 0;      // shifted systems solved so far
    double residual = 0.0;   // the iteration's relative residual
    double tolerance = 0.0;  // the tolerance the factor must meet
    double seconds = 0.0;    // since the call began
};

// Called after every step; returning false stops the call with the error
// kind cancelled.
using LowRankProgress = bool (*)(void* context, const LowRankStep* step);

struct LowRankOptions {
    // The relative residual ||R||_2 / ||B^H B||_2 that the returned factor
    // must meet, R being the equation's left-hand side at X = L^H L; in
    // (0, 1).
    double tolerance = 1e-10;
    // The most columns the iteration's factor may reach before it is
    // compressed, at least 1; 0 stands for the default, max(1000, 50 p).
    int64_t maxRank = 0;
    LowRankProgress progress = nullptr;
    void* progressContext = nullptr;
    // The threads that factor the shifted matrices of a batch of shifts at
    // once, each with one BLAS thread; 0 stands for every core. The factor
    // is the same, bit for bit, for every count.
    int threads = 0;
    // The bytes that the factorizations held at once may take (at least one
    // is always held); 0 stands for the default, defaultMemoryBudget().
    double memoryBudget = 0.0;
    // How the shifts are chosen: the solver's own (projection shifts pooled
    // and taken where the residual has been reduced least), or, for
    // comparison, the plain batches of projection shifts (each batch's Ritz
    // values on its own columns, used in turn).
    enum class Shifts { pooled, plainBatches } shifts = Shifts::pooled;
};

// The default memory budget of the factorizations held at once: a quarter
// of the physical memory, at most 4 GiB.
double defaultMemoryBudget();

// The default rank limit for p rows of B.
int64_t defaultMaxRank(int64_t p);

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
    // The most factorizations held at once, and the threads used.
    int64_t concurrentFactorizations = 0;
    int threads = 0;
    // The shifts in the order used; for real data each complex pair is
    // listed as both of its members.
    std::vector<std::complex<double>> shiftValues;
    // Whether the factorizations were Cholesky factorizations (CHOLMOD) or
    // LU factorizations (UMFPACK).
    bool cholesky = false;
    // Wall-clock seconds of the whole call, and the seconds of the
    // numerical sparse factorizations (added over the threads) and of the
    // sparse solves within it.
    double seconds = 0.0;
    double factorizationSeconds = 0.0;
    double solveSeconds = 0.0;
};

enum class LowRankErrorKind {
    invalidArgument,  // shapes, domain, indices or options that do not fit
    nonFinite,        // an Inf or NaN in A, E or B
    tooLarge,         // sizes beyond the libraries' integers, a factor beyond the double range
    singular,         // the equation is singular (a singular shifted matrix, no usable shift)
    notStable,        // the pencil has an eigenvalue in the unstable region
    notConverged,     // the residual stalled or grew, or missed the tolerance
    cancelled,        // the progress function asked to stop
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

// Refuses (invalidArgument) a view that is not a valid compressed-column
// matrix: negative sizes, missing arrays, decreasing column starts, row
// indices outside the matrix. name is the matrix's in the message.
void checkSparseMatrix(const SparseMatrixView& m, const char* name);

// The identifier of an error of the kind, from the project's table
// (common/gramchol_errors.h), such as "gramchol:NotConverged".
const char* lowRankErrorIdentifier(LowRankErrorKind kind);

// L with X ~ L^H L for domain 'C' or 'D', A and B, and E or nullptr for the
// identity. Throws LowRankError; prints nothing.
LowRankResult lowRankFactor(char domain, const SparseMatrixView& a, const SparseMatrixView* e,
                            const DenseMatrixView& b, const LowRankOptions& options = {});

// A second-order model M q'' + D q' + K q (M, D, K sparse, m x m), whose
// first-order form x = (q, q') has A = [0 I; -K -D] and E = blkdiag(I, M)
// (n = 2 m); transposed, the pencil is (A^H, E^H).
struct SecondOrderView {
    SparseMatrixView mass, damping, stiffness;
    bool transposed = false;
};

// L (k x 2 m) for the equation of the first-order pencil of the model (or
// of its transpose) and B (p x 2 m): the same factor as lowRankFactor for
// those A and E, its first m columns the position part and the last m the
// velocity part. Each shift is solved through the order-m matrix
// s^2 M - s D + K (conjugated for the untransposed pencil) rather than the
// shifted matrix of order 2 m, whose factorization has more fill; A and E
// serve the products.
LowRankResult lowRankSecondOrderFactor(char domain, const SecondOrderView& model,
                                       const DenseMatrixView& b,
                                       const LowRankOptions& options = {});
