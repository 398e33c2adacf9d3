// The dense BLAS and LAPACK steps of the low-rank solver, by scalar type:
// the same call for real (double) and complex (dcomplex) data. Sizes are
// 64-bit here and checked to fit the libraries' 32-bit integers by the
// caller (lowRankFactor refuses larger problems).
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "common/fortran.h"

template <typename T>
constexpr bool isComplex = std::is_same_v<T, dcomplex>;

inline double realPart(double x) { return x; }
inline double realPart(const dcomplex& x) { return x.real(); }
inline double conjugate(double x) { return x; }
inline dcomplex conjugate(const dcomplex& x) { return std::conj(x); }
inline double squaredModulus(double x) { return x * x; }
inline double squaredModulus(const dcomplex& x) { return std::norm(x); }

// C = alpha op(A) op(B) + beta C, op being "N", "T" or "C".
void gemm(const char* transa, const char* transb, int64_t m, int64_t n, int64_t k, double alpha,
          const double* a, int64_t lda, const double* b, int64_t ldb, double beta, double* c,
          int64_t ldc);
void gemm(const char* transa, const char* transb, int64_t m, int64_t n, int64_t k, dcomplex alpha,
          const dcomplex* a, int64_t lda, const dcomplex* b, int64_t ldb, dcomplex beta,
          dcomplex* c, int64_t ldc);

// The Gram matrix G = A^H A (n x n, both triangles) of the m x n matrix A.
void gram(int64_t m, int64_t n, const double* a, int64_t lda, double* g);
void gram(int64_t m, int64_t n, const dcomplex* a, int64_t lda, dcomplex* g);

// The eigenvalues of the Hermitian n x n matrix A in ascending order; with
// vectors, A is overwritten by the orthonormal eigenvectors. Throws
// LowRankError (libraryFailure) when LAPACK does not converge.
std::vector<double> hermitianEigen(int64_t n, double* a, int64_t lda, bool vectors);
std::vector<double> hermitianEigen(int64_t n, dcomplex* a, int64_t lda, bool vectors);

// The eigenvalues alpha / beta of the n x n pencil (A, B), A and B
// overwritten; an infinite or undetermined one (beta = 0) is left out.
// Throws LowRankError (libraryFailure) when the QZ iteration fails.
std::vector<dcomplex> pencilEigenvalues(int64_t n, double* a, double* b);
std::vector<dcomplex> pencilEigenvalues(int64_t n, dcomplex* a, dcomplex* b);

// The QR factorization of the m x n matrix A in place: R in its upper
// triangle (trapezoid when m < n).
void qrInPlace(int64_t m, int64_t n, double* a, int64_t lda);
void qrInPlace(int64_t m, int64_t n, dcomplex* a, int64_t lda);

// The largest modulus of the eigenvalues of a Hermitian matrix: its 2-norm.
template <typename T>
double hermitianNorm(int64_t n, T* a, int64_t lda) {
    if (n == 0) return 0.0;
    const std::vector<double> w = hermitianEigen(n, a, lda, false);
    return std::max(-w.front(), w.back());
}
