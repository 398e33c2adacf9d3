#include "complex/factor_solvers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

const int kOne = 1;
const dcomplex kUnit(1.0, 0.0);

// Element (i, j), counted from 0, of a column-major matrix with leading
// dimension ld; the offset is formed in 64 bits.
inline dcomplex* at(dcomplex* matrix, int ld, int i, int j) {
    return matrix + i + static_cast<std::ptrdiff_t>(j) * ld;
}
inline const dcomplex* at(const dcomplex* matrix, int ld, int i, int j) {
    return matrix + i + static_cast<std::ptrdiff_t>(j) * ld;
}

}  // namespace

int64_t factorSolverWorkLength(int64_t n, int64_t /*p*/, char domain) {
    return (domain == 'C' ? n : 3 * n) + (n - 1) * (n - 1);
}

void conjCopy(int count, const dcomplex* source, int sourceStride, dcomplex* destination,
              int destinationStride) {
    const std::ptrdiff_t from = sourceStride;
    const std::ptrdiff_t to = destinationStride;
    for (std::ptrdiff_t i = 0; i < count; ++i) destination[i * to] = std::conj(source[i * from]);
}

void fillScaledIdentity(int m, const dcomplex* s, dcomplex* destination) {
    const std::ptrdiff_t order = m;
    std::fill_n(destination, order * order, dcomplex(0.0, 0.0));
    for (std::ptrdiff_t i = 0; i < order; ++i) destination[i * (order + 1)] = *s;
}

void retriangulate(int rows, int cols, dcomplex* block) {
    if (rows <= 0 || cols <= 0) return;
    const int count = std::min(cols, rows - 1);
    for (int r = 0; r < count; ++r) {
        dcomplex* diagonal = at(block, rows, r, r);
        dcomplex* below = diagonal + 1;
        const int length = cols - r;

        // Rotate rows r and r+1 so that the subdiagonal element vanishes.
        double cosine;
        dcomplex sine, unused;
        zlartg_(diagonal, below, &cosine, &sine, &unused);
        zrot_(&length, diagonal, &rows, below, &rows, &cosine, &sine);

        // Scale row r by the conjugate phase of its diagonal element, which
        // makes that element real and non-negative.
        const double modulus = dznrm2_(&kOne, diagonal, &kOne);
        if (modulus > 0.0) {
            const dcomplex phase(diagonal->real() / modulus, -(diagonal->imag() / modulus));
            zscal_(&length, &phase, diagonal, &rows);
        }
        *diagonal = dcomplex(diagonal->real(), 0.0);
        *below = dcomplex(0.0, 0.0);
    }
}

void solveContinuousFactor(int n, int p, const dcomplex* t, dcomplex* b, dcomplex* u,
                           dcomplex* work, int* status) {
    *status = 0;
    if (p == 0 || n < 1) return;

    // work: the right-hand side y (solution x) in the first n elements, the
    // matrix M (leading dimension m) after them.
    dcomplex* y = work;
    dcomplex* shifted = work + n;

    for (int k = 0; k < n; ++k) {
        const int m = n - k - 1;
        const dcomplex lambda = *at(t, n, k, k);

        if (lambda.real() >= 0.0) {
            *status = lambda.real() == 0.0 ? 1 : 2;
            return;
        }

        dcomplex* column = at(b, p, 0, k);
        const double norm = dznrm2_(&p, column, &kOne);
        const double diagonal = norm / std::sqrt(-2.0 * lambda.real());
        *at(u, n, k, k) = dcomplex(diagonal, 0.0);
        if (k == n - 1) return;
        // A zero column of B leaves row k of U zero and B unchanged.
        if (diagonal == 0.0) continue;

        // y = -(1/u) B(:,k+1:n)^H B(:,k) - u conj(T(k,k+1:n))^T
        conjCopy(m, at(t, n, k, k + 1), n, y, 1);
        const dcomplex minusInverse(-1.0 / diagonal, 0.0);
        const dcomplex minusDiagonal(-diagonal, 0.0);
        dcomplex* trailing = at(b, p, 0, k + 1);
        zgemv_("C", &p, &m, &minusInverse, trailing, &p, column, &kOne, &minusDiagonal, y, &kOne,
               1);

        // M = conj(lambda) I + T(k+1:n,k+1:n); solve M^H x = y in place.
        const dcomplex conjLambda = std::conj(lambda);
        fillScaledIdentity(m, &conjLambda, shifted);
        for (int j = 0; j < m; ++j)
            zaxpy_(&m, &kUnit, at(t, n, k + 1, k + 1 + j), &kOne, at(shifted, m, 0, j), &kOne);
        // A singular M means a later diagonal element with positive real
        // part, which stops the recursion, so INFO needs no test.
        int info = 0;
        ztrtrs_("U", "C", "N", &m, &kOne, shifted, &m, y, &m, &info, 1, 1, 1);

        // Row k of U is x^H; the trailing right-hand side is B2 - (1/u) b x^H.
        conjCopy(m, y, 1, at(u, n, k, k + 1), n);
        zgerc_(&p, &m, &minusInverse, column, &kOne, y, &kOne, trailing, &p);
    }
}

void solveDiscreteFactor(int n, int p, const dcomplex* t, dcomplex* b, dcomplex* u, dcomplex* work,
                         int* status) {
    *status = 0;
    if (p == 0 || n < 1) return;

    // B = Q R. TAU takes the first n elements of work; the QR workspace is
    // what the caller's minimum leaves after them.
    const int qrWorkLength = static_cast<int>(factorSolverWorkLength(n, p, 'D') - n);
    int info = 0;
    zgeqrf_(&p, &n, b, &p, work, work + n, &qrWorkLength, &info);

    // work during the recursion: t, g, y (solution x) of n elements each,
    // then M with leading dimension m.
    dcomplex* rowOfT = work;
    dcomplex* g = work + n;
    dcomplex* y = work + 2 * static_cast<std::ptrdiff_t>(n);
    dcomplex* shifted = work + 3 * static_cast<std::ptrdiff_t>(n);

    for (int k = 0; k < n; ++k) {
        const int m = n - k - 1;
        const dcomplex lambda = *at(t, n, k, k);
        const dcomplex rho = *at(b, p, 0, k);

        const double modulus = dznrm2_(&kOne, &lambda, &kOne);
        if (modulus >= 1.0) {
            *status = modulus == 1.0 ? 1 : 2;
            return;
        }

        const double beta = dznrm2_(&kOne, &rho, &kOne);
        const double diagonal = beta / std::sqrt(1.0 - modulus * modulus);
        *at(u, n, k, k) = dcomplex(diagonal, 0.0);
        if (k == n - 1) return;

        // rho = 0 leaves row k of U zero and the first row of B unchanged.
        if (diagonal != 0.0) {
            dcomplex* firstRow = at(b, p, 0, k + 1);
            conjCopy(m, at(t, n, k, k + 1), n, rowOfT, 1);
            conjCopy(m, firstRow, p, g, 1);

            // y = (rho/u) g + u lambda t
            zcopy_(&m, g, &kOne, y, &kOne);
            const dcomplex rhoOverU = rho / diagonal;
            zscal_(&m, &rhoOverU, y, &kOne);
            const dcomplex lambdaTimesU = lambda * diagonal;
            zaxpy_(&m, &lambdaTimesU, rowOfT, &kOne, y, &kOne);

            // M = I - conj(lambda) T(k+1:n,k+1:n); solve M^H x = y in place.
            fillScaledIdentity(m, &kUnit, shifted);
            const dcomplex minusConjLambda = -std::conj(lambda);
            for (int j = 0; j < m; ++j)
                zaxpy_(&m, &minusConjLambda, at(t, n, k + 1, k + 1 + j), &kOne,
                       at(shifted, m, 0, j), &kOne);
            // A singular M means a later diagonal element of modulus above 1,
            // which stops the recursion, so INFO needs no test.
            ztrtrs_("U", "C", "N", &m, &kOne, shifted, &m, y, &m, &info, 1, 1, 1);

            // Row k of U is x^H.
            conjCopy(m, y, 1, at(u, n, k, k + 1), n);

            // g = conj(lambda) g - conj(rho) t - (conj(rho)/u) T2^H x, and
            // its conjugate becomes the first row of the trailing factor.
            const dcomplex conjLambda = std::conj(lambda);
            zscal_(&m, &conjLambda, g, &kOne);
            const dcomplex minusConjRho = -std::conj(rho);
            zaxpy_(&m, &minusConjRho, rowOfT, &kOne, g, &kOne);
            const dcomplex minusConjRhoOverU = minusConjRho / diagonal;
            zgemv_("C", &m, &m, &minusConjRhoOverU, at(t, n, k + 1, k + 1), &n, y, &kOne, &kUnit, g,
                   &kOne, 1);
            conjCopy(m, g, 1, firstRow, p);
        }

        // The block B(1:p,k+1:n) is upper Hessenberg; make it triangular.
        retriangulate(p, m, at(b, p, 0, k + 1));
    }
}
