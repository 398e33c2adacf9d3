#include "core/back_transform.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "core/factor_form.h"

namespace {

// The block size of the LQ factorisation: DGELQT with blocks of 128 rows
// took 0.85 of DGELQF's time (blocks of 32) at n = 2000 and 0.80 at
// n = 4000, on one thread.
constexpr int64_t kLqBlockSize = 128;

int64_t lqBlockSize(int64_t n) { return std::max<int64_t>(1, std::min(n, kLqBlockSize)); }

const lapack_int kUnit = 1;

bool unblocked(int n, LqStep step) {
    return step == LqStep::unblocked || (step == LqStep::byOrder && n < kUnblockedLqBelow);
}

double conjugated(double x) { return x; }
dcomplex conjugated(const dcomplex& z) { return std::conj(z); }

// m := m^H in place (n x n, leading dimension ld).
template <typename T>
void adjointInPlace(int n, T* m, int ld) {
    for (int j = 0; j < n; ++j) {
        T* column = m + static_cast<size_t>(j) * ld;
        column[j] = conjugated(column[j]);
        for (int i = j + 1; i < n; ++i) {
            T& below = column[i];
            T& above = m[static_cast<size_t>(i) * ld + j];
            const T value = below;
            below = conjugated(above);
            above = conjugated(value);
        }
    }
}

// The unblocked step: M^H = Q R (the LQ factorisation of M, transposed),
// R left in the upper triangle and zeros below it. Its Householder vectors
// are columns, contiguous in memory (xGELQ2's would be rows).
void unblockedFactor(int n, double* m, int ldm, double* work, int* info) {
    adjointInPlace(n, m, ldm);
    dgeqr2_(&n, &n, m, &ldm, work, work + n, info);
}
void unblockedFactor(int n, dcomplex* m, int ldm, dcomplex* work, int* info) {
    adjointInPlace(n, m, ldm);
    zgeqr2_(&n, &n, m, &ldm, work, work + n, info);
}

template <typename T>
void zeroBelowDiagonal(int n, T* m, int ld) {
    for (int j = 0; j + 1 < n; ++j) {
        T* column = m + static_cast<size_t>(j) * ld;
        std::fill(column + j + 1, column + n, T(0.0));
    }
}

void blockedLq(int n, double* m, int ldm, lapack_int blockSize, double* work, int* info) {
    const int64_t blockCount = static_cast<int64_t>(blockSize) * n;
    dgelqt_(&n, &n, &blockSize, m, &ldm, work, &blockSize, work + blockCount, info);
}
void blockedLq(int n, dcomplex* m, int ldm, lapack_int blockSize, dcomplex* work, int* info) {
    const int64_t blockCount = static_cast<int64_t>(blockSize) * n;
    zgelqt_(&n, &n, &blockSize, m, &ldm, work, &blockSize, work + blockCount, info);
}

void copyToRow(int count, const double* column, double* row, int ld) {
    dcopy_(&count, column, &kUnit, row, &ld);
}
void copyToRow(int count, const dcomplex* column, dcomplex* row, int ld) {
    zcopy_(&count, column, &kUnit, row, &ld);
}

void conjugateRow(int, double*, int) {}
void conjugateRow(int length, dcomplex* row, int ld) { zlacgv_(&length, row, &ld); }

// The factor R of M (n x n in m, leading dimension ldm) in M's place.
template <typename T>
void triangularFactor(int n, T* m, int ldm, T* work, int* info, LqStep step) {
    if (unblocked(n, step)) {
        unblockedFactor(n, m, ldm, work, info);
        zeroBelowDiagonal(n, m, ldm);
    } else {
        // M = L Q2; row j of R is the conjugate of column j of L.
        blockedLq(n, m, ldm, static_cast<lapack_int>(lqBlockSize(n)), work, info);
        for (int j = 0; j < n; ++j) {
            T* diagonal = m + static_cast<size_t>(j) * ldm + j;
            const int count = n - j - 1;
            if (count > 0) {
                copyToRow(count, diagonal + 1, diagonal + ldm, ldm);
                std::fill(diagonal + 1, diagonal + 1 + count, T(0.0));
            }
            conjugateRow(count + 1, diagonal, ldm);
        }
    }
    makeDiagonalNonNegative(n, m, ldm);
}

}  // namespace

int64_t backTransformWorkLength(int64_t n) {
    if (n <= 0) return 1;
    // xGELQT's T (nb x n) and WORK (nb x n), more than xGEQR2's TAU and WORK.
    return 2 * lqBlockSize(n) * n;
}

void backTransformFactor(int n, const double* us, int ldus, double* v, int ldv, double* work,
                         int64_t /*lwork*/, int* info, LqStep step) {
    *info = 0;
    if (n <= 0) return;
    // M = V Us^T in V's place.
    const double one = 1.0;
    dtrmm("R", "U", "T", "N", &n, &n, &one, us, &ldus, v, &ldv);
    triangularFactor(n, v, ldv, work, info, step);
}

void backTransformFactor(int n, const dcomplex* us, int ldus, dcomplex* v, int ldv, dcomplex* work,
                         int64_t /*lwork*/, int* info, LqStep step) {
    *info = 0;
    if (n <= 0) return;
    // M = V Us^H in V's place: one triangular product, half the work of a
    // general one.
    const dcomplex one = 1.0;
    ztrmm("R", "U", "C", "N", &n, &n, &one, us, &ldus, v, &ldv);
    triangularFactor(n, v, ldv, work, info, step);
}
