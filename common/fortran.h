// The BLAS, LAPACK and SLICOT routines that gramchol, its tests, front ends
// and benchmarks call, declared once, in their reference Fortran form:
// every argument by reference, COMPLEX*16 as std::complex<double>, and each
// CHARACTER argument followed by its hidden length (size_t) at the end of
// the argument list, as gfortran passes it.
#pragma once

#include <complex>
#include <cstddef>

using fcomplex = std::complex<double>;

extern "C" {

// ---- BLAS -----------------------------------------------------------------
void dcopy_(const int* n, const double* x, const int* incx, double* y, const int* incy);
void dscal_(const int* n, const double* alpha, double* x, const int* incx);
void daxpy_(const int* n, const double* alpha, const double* x, const int* incx, double* y,
            const int* incy);
void drotg_(double* a, double* b, double* c, double* s);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc, size_t transaLen, size_t transbLen);

double dznrm2_(const int* n, const fcomplex* x, const int* incx);
void zaxpy_(const int* n, const fcomplex* alpha, const fcomplex* x, const int* incx, fcomplex* y,
            const int* incy);
void zcopy_(const int* n, const fcomplex* x, const int* incx, fcomplex* y, const int* incy);
void zscal_(const int* n, const fcomplex* alpha, fcomplex* x, const int* incx);
void zswap_(const int* n, fcomplex* x, const int* incx, fcomplex* y, const int* incy);
void zgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const fcomplex* alpha, const fcomplex* a, const int* lda, const fcomplex* b,
            const int* ldb, const fcomplex* beta, fcomplex* c, const int* ldc, size_t transaLen,
            size_t transbLen);
void zgemv_(const char* trans, const int* m, const int* n, const fcomplex* alpha, const fcomplex* a,
            const int* lda, const fcomplex* x, const int* incx, const fcomplex* beta, fcomplex* y,
            const int* incy, size_t transLen);
void zgerc_(const int* m, const int* n, const fcomplex* alpha, const fcomplex* x, const int* incx,
            const fcomplex* y, const int* incy, fcomplex* a, const int* lda);

// ---- LAPACK ---------------------------------------------------------------
typedef int (*ZgeesSelect)(const fcomplex* w);
void zgees_(const char* jobvs, const char* sort, ZgeesSelect select, const int* n, fcomplex* a,
            const int* lda, int* sdim, fcomplex* w, fcomplex* vs, const int* ldvs, fcomplex* work,
            const int* lwork, double* rwork, int* bwork, int* info, size_t jobvsLen,
            size_t sortLen);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b,
            const int* ldb, int* info);
void dgeqrf_(const int* m, const int* n, double* a, const int* lda, double* tau, double* work,
             const int* lwork, int* info);
void zgeqrf_(const int* m, const int* n, fcomplex* a, const int* lda, fcomplex* tau,
             fcomplex* work, const int* lwork, int* info);
void dorgqr_(const int* m, const int* n, const int* k, double* a, const int* lda,
             const double* tau, double* work, const int* lwork, int* info);
void zungqr_(const int* m, const int* n, const int* k, fcomplex* a, const int* lda,
             const fcomplex* tau, fcomplex* work, const int* lwork, int* info);
void ztrtrs_(const char* uplo, const char* trans, const char* diag, const int* n, const int* nrhs,
             const fcomplex* a, const int* lda, fcomplex* b, const int* ldb, int* info,
             size_t uploLen, size_t transLen, size_t diagLen);
void zlartg_(const fcomplex* f, const fcomplex* g, double* cs, fcomplex* sn, fcomplex* r);
void zrot_(const int* n, fcomplex* cx, const int* incx, fcomplex* cy, const int* incy,
           const double* c, const fcomplex* s);
double dlange_(const char* norm, const int* m, const int* n, const double* a, const int* lda,
               double* work, size_t normLen);
double zlange_(const char* norm, const int* m, const int* n, const fcomplex* a, const int* lda,
               double* work, size_t normLen);

// ---- SLICOT ---------------------------------------------------------------
void sb03od_(const char* dico, const char* fact, const char* trans, const int* n, const int* m,
             double* a, const int* lda, double* q, const int* ldq, double* b, const int* ldb,
             double* scale, double* wr, double* wi, double* dwork, const int* ldwork, int* info,
             size_t dicoLen, size_t factLen, size_t transLen);
void sg03bd_(const char* dico, const char* fact, const char* trans, const int* n, const int* m,
             double* a, const int* lda, double* e, const int* lde, double* q, const int* ldq,
             double* z, const int* ldz, double* b, const int* ldb, double* scale, double* alphar,
             double* alphai, double* beta, double* dwork, const int* ldwork, int* info,
             size_t dicoLen, size_t factLen, size_t transLen);

}  // extern "C"
