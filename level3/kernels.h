// The level-3 route's kernels on one machine, one overload per data type
// (double, dcomplex), so that the route's code is written once for real and
// complex data. Every matrix is column-major with an explicit leading
// dimension; ^H is ^T for real data. Each forwards to BLAS or LAPACK
// (common/fortran.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/fortran.h"

namespace level3::kernels {

inline double realPart(double x) { return x; }
inline double realPart(dcomplex x) { return x.real(); }

// LU factorisation with partial pivoting; LAPACK's INFO (> 0: a zero pivot).
inline int luFactor(int n, double* a, int lda, int* pivots) {
    int info = 0;
    dgetrf_(&n, &n, a, &lda, pivots, &info);
    return info;
}
inline int luFactor(int n, dcomplex* a, int lda, int* pivots) {
    int info = 0;
    zgetrf_(&n, &n, a, &lda, pivots, &info);
    return info;
}

// B := op(A)^{-1} B from the LU factors, op "N" or "T" (plain transpose).
inline void luSolve(const char* op, int n, int columns, const double* lu, int lda,
                    const int* pivots, double* b, int ldb) {
    int info = 0;
    dgetrs(op, &n, &columns, lu, &lda, pivots, b, &ldb, &info);
}
inline void luSolve(const char* op, int n, int columns, const dcomplex* lu, int lda,
                    const int* pivots, dcomplex* b, int ldb) {
    int info = 0;
    zgetrs(op, &n, &columns, lu, &lda, pivots, b, &ldb, &info);
}

inline void gemm(const char* opA, const char* opB, int m, int n, int k, double alpha,
                 const double* a, int lda, const double* b, int ldb, double beta, double* c,
                 int ldc) {
    dgemm(opA, opB, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
}
inline void gemm(const char* opA, const char* opB, int m, int n, int k, double alpha,
                 const dcomplex* a, int lda, const dcomplex* b, int ldb, double beta, dcomplex* c,
                 int ldc) {
    const dcomplex alphaZ = alpha, betaZ = beta;
    zgemm(opA, opB, &m, &n, &k, &alphaZ, a, &lda, b, &ldb, &betaZ, c, &ldc);
}

// The conjugate transpose option: "T" for real data, "C" for complex.
inline const char* adjoint(double) { return "T"; }
inline const char* adjoint(dcomplex) { return "C"; }

// The upper triangle of G := F F^H (m x m) for F m x k.
inline void gram(int m, int k, const double* f, int ldf, double* g, int ldg) {
    const double one = 1.0, zero = 0.0;
    dsyrk("U", "N", &m, &k, &one, f, &ldf, &zero, g, &ldg);
}
inline void gram(int m, int k, const dcomplex* f, int ldf, dcomplex* g, int ldg) {
    const double one = 1.0, zero = 0.0;
    zherk("U", "N", &m, &k, &one, f, &ldf, &zero, g, &ldg);
}

// Elements to spare after an array that ZHEEVD reads or works in: OpenBLAS
// 0.3.21's ZGEMV reads past the end of its operands (level3/sign_route.cpp).
inline constexpr size_t readSlack = 64;

// The eigenvalues (ascending, into w) and, with vectors, the eigenvectors
// (into g) of the Hermitian m x m g whose upper triangle is given (DSYEVD /
// ZHEEVD). LAPACK's INFO.
int hermitianEigen(int m, double* g, int ldg, double* w, bool vectors);
int hermitianEigen(int m, dcomplex* g, int ldg, double* w, bool vectors);

// QR factorisation in place: R in the upper triangle (DGEQRF / ZGEQRF).
int qr(int m, int n, double* a, int lda);
int qr(int m, int n, dcomplex* a, int lda);

// The Frobenius norm of count contiguous elements (DNRM2 / DZNRM2).
inline double norm2(int64_t count, const double* x) {
    const int length = static_cast<int>(count), unit = 1;
    return dnrm2_(&length, x, &unit);
}
inline double norm2(int64_t count, const dcomplex* x) {
    const int length = static_cast<int>(count), unit = 1;
    return dznrm2_(&length, x, &unit);
}

// The "1", "I" or "F" norm of an m x n matrix (DLANGE / ZLANGE).
inline double matrixNorm(const char* which, int m, int n, const double* a, int lda) {
    std::vector<double> work(which[0] == 'I' ? m : 0);
    return dlange(which, &m, &n, a, &lda, work.data());
}
inline double matrixNorm(const char* which, int m, int n, const dcomplex* a, int lda) {
    std::vector<double> work(which[0] == 'I' ? m : 0);
    return zlange(which, &m, &n, a, &lda, work.data());
}

// y := alpha x + y and x := alpha x on count contiguous elements.
inline void axpy(int64_t count, double alpha, const double* x, double* y) {
    const int length = static_cast<int>(count), unit = 1;
    daxpy_(&length, &alpha, x, &unit, y, &unit);
}
inline void axpy(int64_t count, double alpha, const dcomplex* x, dcomplex* y) {
    const int length = static_cast<int>(count), unit = 1;
    const dcomplex alphaZ = alpha;
    zaxpy_(&length, &alphaZ, x, &unit, y, &unit);
}
inline void scale(int64_t count, double alpha, double* x) {
    const int length = static_cast<int>(count), unit = 1;
    dscal_(&length, &alpha, x, &unit);
}
inline void scale(int64_t count, double alpha, dcomplex* x) {
    const int length = static_cast<int>(count), unit = 1;
    zdscal_(&length, &alpha, x, &unit);
}
// An m x n block (leading dimension lda) multiplied by alpha.
inline void scaleBlock(int m, int n, double alpha, double* a, int lda) {
    for (int j = 0; j < n; ++j) scale(m, alpha, a + static_cast<size_t>(j) * lda);
}
inline void scaleBlock(int m, int n, double alpha, dcomplex* a, int lda) {
    for (int j = 0; j < n; ++j) scale(m, alpha, a + static_cast<size_t>(j) * lda);
}

// b := a (m x n blocks).
inline void copyBlock(int m, int n, const double* a, int lda, double* b, int ldb) {
    dlacpy("A", &m, &n, a, &lda, b, &ldb);
}
inline void copyBlock(int m, int n, const dcomplex* a, int lda, dcomplex* b, int ldb) {
    zlacpy("A", &m, &n, a, &lda, b, &ldb);
}

// The upper trapezoid of the m x n a into b (DLACPY "U").
inline void copyUpper(int m, int n, const double* a, int lda, double* b, int ldb) {
    dlacpy("U", &m, &n, a, &lda, b, &ldb);
}
inline void copyUpper(int m, int n, const dcomplex* a, int lda, dcomplex* b, int ldb) {
    zlacpy("U", &m, &n, a, &lda, b, &ldb);
}

// Zeros below the diagonal of the k x k block at a.
inline void zeroStrictlyLower(int k, double* a, int lda) {
    const int below = k - 1;
    const double zero = 0.0;
    if (below > 0) dlaset("L", &below, &below, &zero, &zero, a + 1, &lda);
}
inline void zeroStrictlyLower(int k, dcomplex* a, int lda) {
    const int below = k - 1;
    const dcomplex zero = 0.0;
    if (below > 0) zlaset("L", &below, &below, &zero, &zero, a + 1, &lda);
}

// a := the n x n identity (leading dimension n).
inline void identity(int n, double* a) {
    const double zero = 0.0, one = 1.0;
    dlaset("A", &n, &n, &zero, &one, a, &n);
}
inline void identity(int n, dcomplex* a) {
    const dcomplex zero = 0.0, one = 1.0;
    zlaset("A", &n, &n, &zero, &one, a, &n);
}

}  // namespace level3::kernels
