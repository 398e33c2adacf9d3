/*
 * Makes a triangle stacked on a full block upper trapezoidal again, for real and complex data
 * through one template whose calls resolve to the matching LAPACK wrappers. The triangle is moved
 * up and the new rows are placed under it, a structured QR then eliminates them in the first r
 * columns, and a plain QR finishes the columns beyond. Q is never formed, since only the
 * triangular result is kept.
 */
#include "core/trailing_factor.h"

#include <algorithm>

namespace {

void structuredQr(int q, int r, int nb, double* a, int lda, double* b, int ldb, double* t,
                  double* work) {
    // xTPQRT's L = 0: the lower block is a full rectangle with no trapezoidal part.
    const int zeroRows = 0;
    int info = 0;
    dtpqrt_(&q, &r, &zeroRows, &nb, a, &lda, b, &ldb, t, &nb, work, &info);
}
void structuredQr(int q, int r, int nb, dcomplex* a, int lda, dcomplex* b, int ldb, dcomplex* t,
                  dcomplex* work) {
    const int zeroRows = 0;
    int info = 0;
    ztpqrt_(&q, &r, &zeroRows, &nb, a, &lda, b, &ldb, t, &nb, work, &info);
}
void applyStructuredQr(int q, int cols, int r, int nb, const double* v, int ldv, const double* t,
                       double* a, int lda, double* b, int ldb, double* work) {
    const int zeroRows = 0;
    int info = 0;
    dtpmqrt("L", "T", &q, &cols, &r, &zeroRows, &nb, v, &ldv, t, &nb, a, &lda, b, &ldb, work,
            &info);
}
void applyStructuredQr(int q, int cols, int r, int nb, const dcomplex* v, int ldv,
                       const dcomplex* t, dcomplex* a, int lda, dcomplex* b, int ldb,
                       dcomplex* work) {
    const int zeroRows = 0;
    int info = 0;
    // "C" applies Q^H, the complex counterpart of "T" in the real overload.
    ztpmqrt("L", "C", &q, &cols, &r, &zeroRows, &nb, v, &ldv, t, &nb, a, &lda, b, &ldb, work,
            &info);
}
void qr(int m, int n, double* a, int lda, double* tau, double* work, int lwork) {
    int info = 0;
    dgeqrf_(&m, &n, a, &lda, tau, work, &lwork, &info);
}
void qr(int m, int n, dcomplex* a, int lda, dcomplex* tau, dcomplex* work, int lwork) {
    int info = 0;
    zgeqrf_(&m, &n, a, &lda, tau, work, &lwork, &info);
}

template <typename T>
void restack(int q, int r, int m, T* b, int ldb, const T* f, int ldf, int n, T* reflectors,
             T* qrWork, T* tau) {
    // R22 moves up to rows 0..r-1 (row i from column i), F goes to rows
    // r..r+q-1.
    for (int j = 0; j < m; ++j) {
        // R22 must move before F is written, as their rows overlap: with q = 2, r = 3, column 1
        // moves rows 2 and 3 to 0 and 1, then F fills rows 3 and 4. Row 2 keeps a stale value
        // below the diagonal, which xTPQRT does not read.
        T* column = at(b, ldb, 0, j);
        const int moved = std::min(j + 1, r);
        std::copy(column + q, column + q + moved, column);
        std::copy_n(at(f, ldf, 0, j), q, column + r);
    }
    if (r > 0) {
        // xTPQRT requires 1 <= nb <= r, hence the cap (r = 5 gives 5, r = 100 gives 32) and the
        // guard against r = 0.
        const int nb = std::min(kTrailingQrBlockSize, r);
        structuredQr(q, r, nb, b, ldb, b + r, ldb, reflectors, qrWork);
        const int rest = m - r;
        if (rest > 0)
            applyStructuredQr(q, rest, r, nb, b + r, ldb, reflectors, at(b, ldb, 0, r), ldb,
                              at(b, ldb, r, r), ldb, qrWork);
    }
    // The q rows under R22 are still dense from column r on, and must already carry the update by
    // Q^H. With r = 0 this QR does all the work, on F alone.
    if (m > r) qr(q, m - r, at(b, ldb, r, r), ldb, tau, qrWork, kTrailingQrBlockSize * n);
}

}  // namespace

void restackTrailingFactor(int q, int r, int m, double* b, int ldb, const double* f, int ldf, int n,
                           double* reflectors, double* qrWork, double* tau) {
    // n serves only to size the work length passed to xGEQRF.
    restack(q, r, m, b, ldb, f, ldf, n, reflectors, qrWork, tau);
}

void restackTrailingFactor(int q, int r, int m, dcomplex* b, int ldb, const dcomplex* f, int ldf,
                           int n, dcomplex* reflectors, dcomplex* qrWork, dcomplex* tau) {
    restack(q, r, m, b, ldb, f, ldf, n, reflectors, qrWork, tau);
}
