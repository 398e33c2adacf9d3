/*
 * Carries out the dense linear algebra of the iteration on block-cyclic matrices, mostly by
 * handing local data and descriptors to ScaLAPACK. These routines are collective: the processes of
 * the grid must call them in the same order with the same shapes. LuFactors keeps one
 * factorization that solveWithLu, solvedFactor and the norm estimate reuse. compress reduces a
 * factor Z to fewer columns while nearly keeping Z Z^T, and triangularFactor turns the final Z
 * into the upper triangular U. Submatrix indices passed to the library count from 1.
 */
#include "mpi/kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "level3/iteration_control.h"

namespace distributed {

namespace {

// Fortran takes arguments by address, so the constant 1 needs storage; it serves as starting row,
// starting column and vector stride.
constexpr lapack_int one = 1;

// pdgetrf asks for one pivot per local row plus one block of extra room.
std::vector<lapack_int> pivotsFor(const Matrix& a) {
    return std::vector<lapack_int>(static_cast<size_t>(a.localRows() + a.block()));
}

// The workspace a routine asks for in its query (LWORK = -1).
template <typename Query>
std::vector<double> workspace(Query query) {
    double size = 0.0;
    // The query returns the size as a double in the first workspace element; at least one element
    // is allocated so that the pointer stays valid.
    query(&size);
    return std::vector<double>(static_cast<size_t>(std::max(1.0, size)));
}

}  // namespace

// pdlacpy copies local pieces without communication, so both matrices must share grid, block size
// and alignment.
void copy(const Matrix& source, Matrix& target) {
    const lapack_int m = source.rows(), n = source.columns();
    pdlacpy("A", &m, &n, source.data(), &one, &one, source.desc(), target.data(), &one, &one,
            target.desc());
}

// Global indices are compared because a local diagonal position is in general not a global one.
// Each diagonal entry lives on one process, so no communication is needed.
void addToDiagonal(Matrix& a, double value) {
    for (int lc = 0; lc < a.localColumns(); ++lc) {
        const int c = a.globalColumn(lc);
        for (int lr = 0; lr < a.localRows(); ++lr) {
            if (a.globalRow(lr) == c) a.data()[static_cast<size_t>(lc) * a.ld() + lr] += value;
        }
    }
}

void scale(Matrix& a, double alpha) {
    const lapack_int m = a.rows(), n = a.columns();
    const double from = 1.0;
    lapack_int info = 0;
    // pdlascl multiplies by alpha / from in steps that avoid overflow and underflow on the way,
    // which a plain loop over alpha would not do for the quotient.
    pdlascl("G", &from, &alpha, &m, &n, a.data(), &one, &one, a.desc(), &info);
}

// Forms C = alpha A + beta C in place; C must already have the shape of A.
void add(double alpha, const Matrix& a, double beta, Matrix& c) {
    const lapack_int m = a.rows(), n = a.columns();
    pdgeadd("N", &m, &n, &alpha, a.data(), &one, &one, a.desc(), &beta, c.data(), &one, &one,
            c.desc());
}

double norm(const char* which, const Matrix& a) {
    const lapack_int m = a.rows(), n = a.columns();
    // Room for the row or column sums that the one and infinity norms accumulate, with slack for
    // the blocks.
    std::vector<double> work(static_cast<size_t>(a.localRows() + a.localColumns() + 2 * a.block()));
    return pdlange(which, &m, &n, a.data(), &one, &one, a.desc(), work.data());
}

// Works on a copy, so a stays intact. The storage is reused while the order stays the same, which
// spares an allocation in each step. False means that info was not zero, for example an exactly
// zero pivot, and the factors must then not be used for solving.
bool LuFactors::factorize(const Matrix& a) {
    if (lu_.empty() || lu_.rows() != a.rows())
        lu_ = Matrix(a.grid(), a.rows(), a.columns(), a.block());
    copy(a, lu_);
    pivots_ = pivotsFor(a);
    const lapack_int n = a.rows();
    lapack_int info = 0;
    pdgetrf_(&n, &n, lu_.data(), &one, &one, lu_.desc(), pivots_.data(), &info);
    return info == 0;
}

void LuFactors::solve(const char* trans, Matrix& b) const {
    const lapack_int n = lu_.rows(), columns = b.columns();
    lapack_int info = 0;
    pdgetrs(trans, &n, &columns, lu_.data(), &one, &one, lu_.desc(), pivots_.data(), b.data(), &one,
            &one, b.desc(), &info);
}

// Estimates the one-norm of the inverse from the factors. normOne must be the one-norm of the
// matrix before factorization, since rcond = 1 / (norm of A times norm of its inverse). With
// normOne = 4 and rcond = 0.05 the result is 1 / 0.2 = 5; rcond = 0 gives infinity.
double LuFactors::inverseOneNorm(double normOne) const {
    const lapack_int n = lu_.rows();
    double rcond = 0.0, size = 0.0;
    lapack_int info = 0, iworkSize = 0;
    const lapack_int query = -1;
    pdgecon("1", &n, lu_.data(), &one, &one, lu_.desc(), &normOne, &rcond, &size, &query,
            &iworkSize, &query, &info);
    std::vector<double> work(static_cast<size_t>(std::max(1.0, size)));
    std::vector<lapack_int> iwork(static_cast<size_t>(std::max<lapack_int>(1, iworkSize)));
    const lapack_int lwork = static_cast<lapack_int>(work.size()),
                     liwork = static_cast<lapack_int>(iwork.size());
    pdgecon("1", &n, lu_.data(), &one, &one, lu_.desc(), &normOne, &rcond, work.data(), &lwork,
            iwork.data(), &liwork, &info);
    return rcond > 0.0 ? 1.0 / (rcond * normOne) : std::numeric_limits<double>::infinity();
}

// Leaves A^{-1} E in inverseTimes, or A^{-1} when e is null, by solving against E or the identity.
// inverseTimes must already have its shape and is untouched on failure; lu keeps the factors of A
// for further use.
bool solveWithLu(const Matrix& a, const Matrix* e, LuFactors& lu, Matrix& inverseTimes) {
    if (!lu.factorize(a)) return false;
    if (e != nullptr) {
        copy(*e, inverseTimes);
    } else {
        const lapack_int n = a.rows();
        const double zero = 0.0, unit = 1.0;
        pdlaset("A", &n, &n, &zero, &unit, inverseTimes.data(), &one, &one, inverseTimes.desc());
    }
    lu.solve("N", inverseTimes);
    return true;
}

void multiply(const char* transA, const char* transB, double alpha, const Matrix& a,
              const Matrix& b, double beta, Matrix& c) {
    const lapack_int m = c.rows(), n = c.columns();
    // The inner dimension comes from op(A): a transposed 100 x 20 A gives k = 100. Only a capital
    // N counts as not transposed.
    const lapack_int k = transA[0] == 'N' ? a.columns() : a.rows();
    pdgemm(transA, transB, &m, &n, &k, &alpha, a.data(), &one, &one, a.desc(), b.data(), &one, &one,
           b.desc(), &beta, c.data(), &one, &one, c.desc());
}

// With Z = Q R and R = W S V^T, Z Z^T equals (Q W S)(Q W S)^T, so V is never computed and the
// result is Q times the leading columns of W S. A 1000 x 400 Z of which 120 singular values are
// kept becomes 1000 x 120. Z is overwritten by its QR factors.
Matrix compress(Matrix& z, double tolerance, double* largestSingular) {
    const Grid& grid = z.grid();
    const lapack_int n = z.rows(), m = z.columns(), k = std::min(n, m);
    std::vector<double> tau(static_cast<size_t>(z.localColumns() + z.block()));
    lapack_int info = 0;
    std::vector<double> work = workspace([&](double* size) {
        const lapack_int query = -1;
        pdgeqrf_(&n, &m, z.data(), &one, &one, z.desc(), tau.data(), size, &query, &info);
    });
    const lapack_int lwork = static_cast<lapack_int>(work.size());
    pdgeqrf_(&n, &m, z.data(), &one, &one, z.desc(), tau.data(), work.data(), &lwork, &info);

    // R (k x m, upper trapezoidal) on every rank; its SVD on rank 0.
    std::vector<double> r = replicate(z, k, m);
    int kept = 1;
    double largest = 0.0;
    std::vector<double> scaled(static_cast<size_t>(k) * k, 0.0);
    if (grid.isRoot()) {
        // Below the diagonal the replicated block still holds Householder vectors, which would
        // spoil the SVD of R.
        for (lapack_int c = 0; c < m; ++c)
            for (lapack_int i = c + 1; i < k; ++i) r[static_cast<size_t>(c) * k + i] = 0.0;
        std::vector<double> singular(static_cast<size_t>(k)), left(static_cast<size_t>(k) * k);
        double rightUnused = 0.0, size = 0.0;
        const lapack_int query = -1;
        dgesvd("S", "N", &k, &m, r.data(), &k, singular.data(), left.data(), &k, &rightUnused, &one,
               &size, &query, &info);
        std::vector<double> svdWork(static_cast<size_t>(std::max(1.0, size)));
        const lapack_int svdLwork = static_cast<lapack_int>(svdWork.size());
        dgesvd("S", "N", &k, &m, r.data(), &k, singular.data(), left.data(), &k, &rightUnused, &one,
               svdWork.data(), &svdLwork, &info);
        largest = singular.empty() ? 0.0 : singular[0];
        kept = level3::keptRank(singular.data(), k, tolerance, false);
        if (info != 0 || !std::isfinite(largest)) {
            largest = std::nan("");
            // NaN or Inf in the factor: pass it on, so that the caller's
            // check of the iteration sees it.
            kept = 1;
            std::fill(scaled.begin(), scaled.end(), std::nan(""));
        } else {
            for (int j = 0; j < kept; ++j)
                for (lapack_int i = 0; i < k; ++i)
                    scaled[static_cast<size_t>(j) * k + i] =
                        left[static_cast<size_t>(j) * k + i] * singular[j];
        }
        // A zero factor still keeps one column, so the result never has an empty dimension.
        kept = std::max(kept, 1);
    }
    // One rank decides the count, so all ranks build a matrix of the same shape even if rounding
    // would differ between them.
    MPI_Bcast(&kept, 1, MPI_INT, 0, grid.comm());
    MPI_Bcast(&largest, 1, MPI_DOUBLE, 0, grid.comm());
    if (largestSingular != nullptr) *largestSingular = largest;
    // Each rank allocated k x k entries beforehand, enough for whatever kept turns out to be.
    MPI_Bcast(scaled.data(), k * kept, MPI_DOUBLE, 0, grid.comm());

    Matrix compressed(grid, n, kept, z.block());
    fillFromReplicated(scaled.data(), k, k, kept, compressed);
    const lapack_int columns = kept;
    work = workspace([&](double* size) {
        const lapack_int query = -1;
        pdormqr("L", "N", &n, &columns, &k, z.data(), &one, &one, z.desc(), tau.data(),
                compressed.data(), &one, &one, compressed.desc(), size, &query, &info);
    });
    const lapack_int lworkQ = static_cast<lapack_int>(work.size());
    // Q is applied from its reflectors in z and tau, so it is never formed explicitly.
    pdormqr("L", "N", &n, &columns, &k, z.data(), &one, &one, z.desc(), tau.data(),
            compressed.data(), &one, &one, compressed.desc(), work.data(), &lworkQ, &info);
    return compressed;
}

namespace {
// s E^{-T} Z (s Z without E).
Matrix solvedFactor(const Matrix& z, const LuFactors* eLu, double s) {
    Matrix y(z.grid(), z.rows(), z.columns(), z.block());
    copy(z, y);
    if (eLu != nullptr) eLu->solve("T", y);
    if (s != 1.0) scale(y, s);
    return y;
}
}  // namespace

// With Y = s E^{-T} Z = L Q, Y Y^T = L L^T = U^T U for U = L^T, so Q is not needed. u must be n x
// n on entry; when Z has m < n columns, only its first m rows can be nonzero. z itself is not
// changed.
void triangularFactor(const Matrix& z, const LuFactors* eLu, double s, Matrix& u) {
    const lapack_int n = z.rows(), m = z.columns(), k = std::min(n, m);
    Matrix y = solvedFactor(z, eLu, s);
    lapack_int info = 0;
    std::vector<double> tau(static_cast<size_t>(y.localRows() + y.block()));
    std::vector<double> work = workspace([&](double* size) {
        const lapack_int query = -1;
        pdgelqf_(&n, &m, y.data(), &one, &one, y.desc(), tau.data(), size, &query, &info);
    });
    const lapack_int lwork = static_cast<lapack_int>(work.size());
    pdgelqf_(&n, &m, y.data(), &one, &one, y.desc(), tau.data(), work.data(), &lwork, &info);

    // U's leading k rows = L^T, the rest zero; the reflectors that land
    // below the diagonal are cleared.
    const double zero = 0.0, unit = 1.0;
    pdlaset("A", &n, &n, &zero, &zero, u.data(), &one, &one, u.desc());
    pdtran_(&k, &n, &unit, y.data(), &one, &one, y.desc(), &zero, u.data(), &one, &one, u.desc());
    if (n > 1) {
        const lapack_int below = n - 1, two = 2;
        // Starting at row 2, column 1, the lower triangle of order n - 1 is exactly the part below
        // U's diagonal: for n = 3 the entries (2,1), (3,1) and (3,2).
        pdlaset("L", &below, &below, &zero, &zero, u.data(), &two, &one, u.desc());
    }
}

// The 2-norm of Y Y^T is the square of Y's largest singular value. The compressed matrix is
// discarded, so the tolerance does not affect the result; a failed SVD or non-finite data gives
// NaN.
double solutionNorm(const Matrix& z, const LuFactors* eLu, double s) {
    Matrix y = solvedFactor(z, eLu, s);
    double largest = 0.0;
    compress(y, 1.0, &largest);
    return largest * largest;
}

}  // namespace distributed
