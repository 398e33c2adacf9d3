/*
 * Puts BLAS and LAPACK routines behind overloads for double and dcomplex, so that the solver's
 * templates can call one name for either type. The wrappers return early when there is nothing to
 * compute, narrow the sizes to the library's integer type and allocate the workspace themselves.
 * The eigenvalue routines are called twice, first to ask for the workspace size and then to
 * compute. A nonzero INFO from the computing call becomes a LowRankError, so callers have no
 * status to check.
 */
#include "lowrank/dense.h"

#include <cmath>

#include "lowrank/low_rank.h"

namespace {

// Only single dimensions pass through here. Products such as n * n are formed in 64-bit types,
// since they can exceed 32 bits when n itself fits.
lapack_int asInt(int64_t value) { return static_cast<lapack_int>(value); }

// Leading dimensions are at least 1, as LAPACK requires, also for empty matrices.
lapack_int leading(int64_t value) { return asInt(std::max<int64_t>(value, 1)); }

// INFO is negative for a rejected argument and positive for a numerical failure; the number in the
// message tells them apart.
[[noreturn]] void failed(const char* routine, lapack_int info) {
    throw LowRankError(LowRankErrorKind::libraryFailure,
                       std::string(routine) + " failed (INFO = " + std::to_string(info) + ").");
}

}  // namespace

// For real data "C" means the same as "T", so templated code can pass "C" for both types.
void gemm(const char* transa, const char* transb, int64_t m, int64_t n, int64_t k, double alpha,
          const double* a, int64_t lda, const double* b, int64_t ldb, double beta, double* c,
          int64_t ldc) {
    // k = 0 is not a reason to return: C must still be scaled by beta, which clears it when beta
    // is 0.
    if (m == 0 || n == 0) return;
    const lapack_int mm = asInt(m), nn = asInt(n), kk = asInt(k), la = leading(lda),
                     lb = leading(ldb), lc = leading(ldc);
    dgemm(transa, transb, &mm, &nn, &kk, &alpha, a, &la, b, &lb, &beta, c, &lc);
}

void gemm(const char* transa, const char* transb, int64_t m, int64_t n, int64_t k, dcomplex alpha,
          const dcomplex* a, int64_t lda, const dcomplex* b, int64_t ldb, dcomplex beta,
          dcomplex* c, int64_t ldc) {
    if (m == 0 || n == 0) return;
    const lapack_int mm = asInt(m), nn = asInt(n), kk = asInt(k), la = leading(lda),
                     lb = leading(ldb), lc = leading(ldc);
    zgemm(transa, transb, &mm, &nn, &kk, &alpha, a, &la, b, &lb, &beta, c, &lc);
}

namespace {

// Fills the strict lower triangle from the upper one, which is all that the rank-k updates write.
// G must have leading dimension n. With n = 3, element (2, 0) at g[2] becomes the conjugate of
// element (0, 2) at g[6].
template <typename T>
void mirrorUpper(int64_t n, T* g) {
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = j + 1; i < n; ++i) g[j * n + i] = conjugate(g[i * n + j]);
    }
}

}  // namespace

void gram(int64_t m, int64_t n, const double* a, int64_t lda, double* g) {
    if (n == 0) return;
    const lapack_int nn = asInt(n), kk = asInt(m), la = leading(lda), lg = leading(n);
    const double one = 1.0, zero = 0.0;
    // The order of the result is n and the inner dimension is m, hence the swapped sizes. With
    // beta zero the old contents of g do not matter, and m = 0 gives a zero matrix.
    dsyrk("U", "T", &nn, &kk, &one, a, &la, &zero, g, &lg);
    mirrorUpper(n, g);
}

void gram(int64_t m, int64_t n, const dcomplex* a, int64_t lda, dcomplex* g) {
    if (n == 0) return;
    const lapack_int nn = asInt(n), kk = asInt(m), la = leading(lda), lg = leading(n);
    // ZHERK takes real alpha and beta even for complex data, because a complex factor would make
    // the result non-Hermitian.
    const double one = 1.0, zero = 0.0;
    zherk("U", "C", &nn, &kk, &one, a, &la, &zero, g, &lg);
    mirrorUpper(n, g);
}

// Reads only the upper triangle of A. A is destroyed even without vectors, so a caller that still
// needs the matrix must pass a copy.
std::vector<double> hermitianEigen(int64_t n, double* a, int64_t lda, bool vectors) {
    std::vector<double> w(static_cast<size_t>(n));
    if (n == 0) return w;
    const lapack_int nn = asInt(n), la = leading(lda);
    lapack_int lwork = -1, info = 0;
    double query = 0.0;
    const char* job = vectors ? "V" : "N";
    // lwork = -1 makes this a size query: the best length comes back in query as a floating-point
    // number and nothing is factored.
    dsyev(job, "U", &nn, a, &la, w.data(), &query, &lwork, &info);
    lwork = static_cast<lapack_int>(query);
    std::vector<double> work(static_cast<size_t>(std::max<lapack_int>(lwork, 1)));
    dsyev(job, "U", &nn, a, &la, w.data(), work.data(), &lwork, &info);
    if (info != 0) failed("DSYEV", info);
    return w;
}

// Unlike the real overload, this leaves A unchanged when vectors is false. Templated callers must
// not rely on that.
std::vector<double> hermitianEigen(int64_t n, dcomplex* a, int64_t lda, bool vectors) {
    std::vector<double> w(static_cast<size_t>(n));
    if (n == 0) return w;
    // OpenBLAS 0.3.21's ZGEMV kernel for Haswell, called by ZHETRD through
    // ZLATRD, reads up to about 3n elements past the end of the matrix and of
    // WORK (from n = 110 on; at n = 300 it crashed). ZHEEV therefore works on
    // a copy of A, and both arrays get 4n spare elements that keep those
    // reads inside them.
    const size_t spare = static_cast<size_t>(4 * n + 16), length = static_cast<size_t>(n);
    // At n = 300 the spare part is 4 * 300 + 16 = 1216 elements, so the copy holds 90000 + 1216.
    std::vector<dcomplex> copy(length * length + spare);
    for (int64_t j = 0; j < n; ++j) {
        // The copy is packed with leading dimension n, so any gap between columns from lda > n is
        // dropped here and stepped over again when the vectors are written back.
        std::copy(a + j * lda, a + j * lda + n, copy.begin() + static_cast<std::ptrdiff_t>(j * n));
    }
    const lapack_int nn = asInt(n);
    lapack_int lwork = -1, info = 0;
    dcomplex query = 0.0;
    std::vector<double> rwork(static_cast<size_t>(std::max<int64_t>(3 * n - 2, 1)));
    const char* job = vectors ? "V" : "N";
    zheev(job, "U", &nn, copy.data(), &nn, w.data(), &query, &lwork, rwork.data(), &info);
    lwork = static_cast<lapack_int>(query.real());
    // The spare elements are added to the allocation only. lwork keeps the queried length, so
    // LAPACK does not count them as workspace.
    std::vector<dcomplex> work(static_cast<size_t>(std::max<lapack_int>(lwork, 1)) + spare);
    zheev(job, "U", &nn, copy.data(), &nn, w.data(), work.data(), &lwork, rwork.data(), &info);
    if (info != 0) failed("ZHEEV", info);
    if (vectors) {
        for (int64_t j = 0; j < n; ++j) {
            std::copy(copy.begin() + static_cast<std::ptrdiff_t>(j * n),
                      copy.begin() + static_cast<std::ptrdiff_t>((j + 1) * n), a + j * lda);
        }
    }
    return w;
}

// Both matrices must be stored with leading dimension n, as there is no separate argument for it.
// The result can be shorter than n, so its positions do not match rows or columns.
std::vector<dcomplex> pencilEigenvalues(int64_t n, double* a, double* b) {
    std::vector<dcomplex> eigenvalues;
    if (n == 0) return eigenvalues;
    const lapack_int nn = asInt(n), one = 1;
    std::vector<double> alphar(static_cast<size_t>(n)), alphai(alphar.size()), beta(alphar.size());
    lapack_int lwork = -1, info = 0;
    double query = 0.0, unused = 0.0;
    // No eigenvectors are requested, so one dummy scalar with leading dimension 1 stands for both
    // vector arrays.
    dggev("N", "N", &nn, a, &nn, b, &nn, alphar.data(), alphai.data(), beta.data(), &unused, &one,
          &unused, &one, &query, &lwork, &info);
    lwork = static_cast<lapack_int>(query);
    std::vector<double> work(static_cast<size_t>(std::max<lapack_int>(lwork, 1)));
    dggev("N", "N", &nn, a, &nn, b, &nn, alphar.data(), alphai.data(), beta.data(), &unused, &one,
          &unused, &one, work.data(), &lwork, &info);
    if (info != 0) failed("DGGEV", info);
    for (size_t i = 0; i < beta.size(); ++i) {
        // Only an exact zero is skipped; a tiny beta still yields a very large eigenvalue. For
        // example, alphar = 2, alphai = 1 and beta = 0.5 give 4 + 2i.
        if (beta[i] == 0.0) continue;
        eigenvalues.emplace_back(alphar[i] / beta[i], alphai[i] / beta[i]);
    }
    return eigenvalues;
}

std::vector<dcomplex> pencilEigenvalues(int64_t n, dcomplex* a, dcomplex* b) {
    std::vector<dcomplex> eigenvalues;
    if (n == 0) return eigenvalues;
    const lapack_int nn = asInt(n), one = 1;
    std::vector<dcomplex> alpha(static_cast<size_t>(n)), beta(alpha.size());
    std::vector<double> rwork(static_cast<size_t>(8 * n));
    lapack_int lwork = -1, info = 0;
    dcomplex query = 0.0, unused = 0.0;
    // The complex routine returns alpha in one array instead of two and needs the real workspace
    // rwork besides work.
    zggev("N", "N", &nn, a, &nn, b, &nn, alpha.data(), beta.data(), &unused, &one, &unused, &one,
          &query, &lwork, rwork.data(), &info);
    lwork = static_cast<lapack_int>(query.real());
    std::vector<dcomplex> work(static_cast<size_t>(std::max<lapack_int>(lwork, 1)));
    zggev("N", "N", &nn, a, &nn, b, &nn, alpha.data(), beta.data(), &unused, &one, &unused, &one,
          work.data(), &lwork, rwork.data(), &info);
    if (info != 0) failed("ZGGEV", info);
    for (size_t i = 0; i < beta.size(); ++i) {
        if (beta[i] == 0.0) continue;
        eigenvalues.push_back(alpha[i] / beta[i]);
    }
    return eigenvalues;
}

// DGEQRT and ZGEQRT rather than DGEQRF and ZGEQRF, which factor the last
// 128 or so columns (all of them below that) unblocked, with level-2
// updates: most of the work for the one to three hundred columns here.
namespace {

constexpr int64_t qrBlock = 32;

}  // namespace

// Only R is of use afterwards. The reflectors stay below the diagonal of A, but their block
// factors in t are discarded on return, so callers should copy the upper triangle alone, as
// certifiedResidual does.
void qrInPlace(int64_t m, int64_t n, double* a, int64_t lda) {
    if (m == 0 || n == 0) return;
    // The block size may not exceed min(m, n). A 1000 x 20 matrix gets nb = 20 and a t of 20 x 20;
    // with 100 columns nb is 32 and t is 32 x 100.
    const int64_t nb = std::min({qrBlock, m, n});
    const lapack_int mm = asInt(m), nn = asInt(n), la = leading(lda), bb = asInt(nb);
    std::vector<double> t(static_cast<size_t>(nb) * static_cast<size_t>(std::min(m, n)));
    std::vector<double> work(static_cast<size_t>(nb) * static_cast<size_t>(n));
    lapack_int info = 0;
    dgeqrt_(&mm, &nn, &bb, a, &la, t.data(), &bb, work.data(), &info);
    if (info != 0) failed("DGEQRT", info);
}

void qrInPlace(int64_t m, int64_t n, dcomplex* a, int64_t lda) {
    if (m == 0 || n == 0) return;
    const int64_t nb = std::min({qrBlock, m, n});
    const lapack_int mm = asInt(m), nn = asInt(n), la = leading(lda), bb = asInt(nb);
    std::vector<dcomplex> t(static_cast<size_t>(nb) * static_cast<size_t>(std::min(m, n)));
    std::vector<dcomplex> work(static_cast<size_t>(nb) * static_cast<size_t>(n));
    lapack_int info = 0;
    zgeqrt_(&mm, &nn, &bb, a, &la, t.data(), &bb, work.data(), &info);
    // Householder QR has no iteration that could fail to converge, so a nonzero INFO means a
    // rejected argument.
    if (info != 0) failed("ZGEQRT", info);
}
