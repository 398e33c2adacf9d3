#include "complex/factor_solvers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/factor_form.h"
#include "core/trailing_factor.h"

namespace {

const int kOne = 1;
const dcomplex kUnit(1.0, 0.0);
const dcomplex kMinusUnit(-1.0, 0.0);

}  // namespace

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

namespace {

// Shifting T(k+1:n,k+1:n) by a complex scalar on its diagonal, for the
// triangular solves of the recursions: the diagonal is saved, overwritten
// by saved + shift, and written back bit for bit by restoreDiagonal.
void shiftDiagonal(int m, dcomplex* block, int ld, const dcomplex& shift, dcomplex* saved) {
    const int stride = ld + 1;
    zcopy_(&m, block, &stride, saved, &kOne);
    for (std::ptrdiff_t j = 0; j < m; ++j) block[j * stride] = saved[j] + shift;
}

void restoreDiagonal(int m, dcomplex* block, int ld, const dcomplex* saved) {
    const int stride = ld + 1;
    zcopy_(&m, saved, &kOne, block, &stride);
}

// Below this modulus of lambda = T(k,k) (the discrete recursion) or of
// t = T22(l,l) (the discrete block sweep) the solves take I - conj(lambda)
// T22, or I - t A11, as the identity: the rest is below 2^-500 ||T22||, or
// 2^-500 as ||A11|| <= 1, while 1/lambda or 1/t, which the solves in place
// need, could overflow.
const double kNegligibleModulus = 0x1p-500;

// retriangulate, applying every rotation and phase to the rows
// transformRow + r of transform (ld transformLd, transformCols columns) as
// well, when transform is not null.
void retriangulateTracked(int rows, int cols, dcomplex* block, dcomplex* transform, int transformLd,
                          int transformCols, int transformRow) {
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
        dcomplex* tracked = transform ? at(transform, transformLd, transformRow + r, 0) : nullptr;
        if (tracked)
            zrot_(&transformCols, tracked, &transformLd, tracked + 1, &transformLd, &cosine, &sine);

        // Scale row r by the conjugate phase of its diagonal element, which
        // makes that element real and non-negative; the phase is taken to
        // full precision where the element is subnormal, so that the row's
        // other elements, which may be large, keep their norm.
        if (*diagonal != 0.0) {
            const dcomplex phase = std::conj(unitPhase(*diagonal));
            zscal_(&length, &phase, diagonal, &rows);
            if (tracked) zscal_(&transformCols, &phase, tracked, &transformLd);
        }
        *diagonal = dcomplex(diagonal->real(), 0.0);
        *below = dcomplex(0.0, 0.0);
    }
}

}  // namespace

void toLengthOf(int count, dcomplex* x, double length) {
    double largest = 0.0;
    for (int i = 0; i < count; ++i)
        largest = std::max({largest, std::abs(x[i].real()), std::abs(x[i].imag())});
    if (!(largest > 0.0)) return;
    // A power of two brings the largest part into [1, 2) exactly, so that the
    // norm of a subnormal or huge vector is known to full precision.
    const int up = -std::ilogb(largest);
    for (int i = 0; i < count; ++i)
        x[i] = dcomplex(std::ldexp(x[i].real(), up), std::ldexp(x[i].imag(), up));
    const double factor = length / dznrm2_(&count, x, &kOne);
    zdscal_(&count, &factor, x, &kOne);
}

void retriangulate(int rows, int cols, dcomplex* block) {
    retriangulateTracked(rows, cols, block, nullptr, 0, 0, 0);
}

void continuousColumnRecursion(int n, int p, dcomplex* t, int ldt, dcomplex* b, dcomplex* u,
                               int ldu, dcomplex* work, int* status) {
    *status = 0;
    if (p == 0 || n < 1) return;

    // work: the right-hand side y (solution x) in the first n elements, the
    // saved diagonal of T(k+1:n,k+1:n) in the next n.
    dcomplex* y = work;
    dcomplex* saved = work + n;

    for (int k = 0; k < n; ++k) {
        const int m = n - k - 1;
        const dcomplex lambda = *at(t, ldt, k, k);

        if (lambda.real() >= 0.0) {
            *status = lambda.real() == 0.0 ? 1 : 2;
            return;
        }

        dcomplex* column = at(b, p, 0, k);
        const double norm = dznrm2_(&p, column, &kOne);
        const double root = std::sqrt(-2.0 * lambda.real());
        const double diagonal = norm / root;
        *at(u, ldu, k, k) = dcomplex(diagonal, 0.0);
        // Column k becomes v = B(:,k) / u = root B(:,k) / norm, of norm root:
        // a unit direction times the spectrum's size, so that what follows
        // works with v and never forms a product of B's elements with 1/u,
        // which loses its digits or overflows where B's elements span many
        // decades. A zero column stays zero, leaves row k of U zero and B2
        // unchanged.
        if (diagonal == 0.0) {
            std::fill_n(column, p, dcomplex(0.0, 0.0));
            if (k == n - 1) return;
            continue;
        }
        toLengthOf(p, column, root);
        if (k == n - 1) return;

        // y = -B(:,k+1:n)^H v - u conj(T(k,k+1:n))^T
        conjCopy(m, at(t, ldt, k, k + 1), ldt, y, 1);
        const dcomplex minusDiagonal(-diagonal, 0.0);
        dcomplex* trailing = at(b, p, 0, k + 1);
        zgemv("C", &p, &m, &kMinusUnit, trailing, &p, column, &kOne, &minusDiagonal, y, &kOne);

        // Solve M^H x = y in place with M = conj(lambda) I + T(k+1:n,k+1:n),
        // which is T's trailing block with its diagonal shifted for the solve.
        // A singular M means a later diagonal element with positive real
        // part, which stops the recursion, so the solve needs no test.
        dcomplex* t22 = at(t, ldt, k + 1, k + 1);
        shiftDiagonal(m, t22, ldt, std::conj(lambda), saved);
        // One right-hand side: ZTRSV, which (unlike ZTRTRS's ZTRSM) takes
        // none of OpenBLAS's level-3 buffers and their lock.
        ztrsv("U", "C", "N", &m, t22, &ldt, y, &kOne);
        restoreDiagonal(m, t22, ldt, saved);

        // Row k of U is x^H; the trailing right-hand side is B2 - v x^H.
        conjCopy(m, y, 1, at(u, ldu, k, k + 1), ldu);
        zgerc_(&p, &m, &kMinusUnit, column, &kOne, y, &kOne, trailing, &p);
    }
}

void discreteColumnRecursion(int n, int p, dcomplex* t, int ldt, dcomplex* b, dcomplex* u, int ldu,
                             dcomplex* work, dcomplex* transform, int transformLd, int* status) {
    *status = 0;
    if (p == 0 || n < 1) return;

    const int factorRows = std::min(p, n);
    const int transformCols = n + factorRows;
    if (transform) {
        for (int j = 0; j < transformCols; ++j) {
            std::fill_n(at(transform, transformLd, 0, j), transformCols, dcomplex(0.0, 0.0));
            *at(transform, transformLd, j, j) = kUnit;
        }
    }

    // work: t, g, y (solution x) and the saved diagonal of T(k+1:n,k+1:n),
    // n elements each.
    dcomplex* rowOfT = work;
    dcomplex* g = work + n;
    dcomplex* y = work + 2 * static_cast<std::ptrdiff_t>(n);
    dcomplex* saved = work + 3 * static_cast<std::ptrdiff_t>(n);

    for (int k = 0; k < n; ++k) {
        const int m = n - k - 1;
        const dcomplex lambda = *at(t, ldt, k, k);
        const dcomplex rho = *at(b, p, 0, k);

        const double modulus = dznrm2_(&kOne, &lambda, &kOne);
        if (modulus >= 1.0) {
            *status = modulus == 1.0 ? 1 : 2;
            return;
        }

        const double beta = dznrm2_(&kOne, &rho, &kOne);
        const double root = std::sqrt(1.0 - modulus * modulus);
        const double diagonal = beta / root;
        *at(u, ldu, k, k) = dcomplex(diagonal, 0.0);
        // sigma = rho / u, formed as rho's direction times root, so that
        // |sigma|^2 + |lambda|^2 = 1 to rounding and the step stays unitary
        // even where rho and u are subnormal and carry few digits.
        dcomplex sigma = rho;
        if (beta > 0.0) toLengthOf(1, &sigma, root);

        // The step maps (u lambda, rho) to (u, 0) with the unitary
        // [conj(lambda) conj(sigma); -sigma lambda], sigma = rho/u, applied
        // to row k and to the first factor row n of the transform: a
        // rotation with cosine |lambda| between two phase scalings.
        if (transform && diagonal != 0.0) {
            const dcomplex phase = modulus > 0.0 ? unitPhase(lambda) : kUnit;
            const dcomplex sine = phase * std::conj(sigma);
            dcomplex* top = at(transform, transformLd, k, 0);
            dcomplex* first = at(transform, transformLd, n, 0);
            zrot_(&transformCols, top, &transformLd, first, &transformLd, &modulus, &sine);
            const dcomplex conjPhase = std::conj(phase);
            zscal_(&transformCols, &conjPhase, top, &transformLd);
            zscal_(&transformCols, &phase, first, &transformLd);
        }
        if (k == n - 1) return;

        // rho = 0 leaves row k of U zero and the first row of B unchanged.
        if (diagonal != 0.0) {
            dcomplex* firstRow = at(b, p, 0, k + 1);
            conjCopy(m, at(t, ldt, k, k + 1), ldt, rowOfT, 1);
            conjCopy(m, firstRow, p, g, 1);

            // y = (rho/u) g + u lambda t
            zcopy_(&m, g, &kOne, y, &kOne);
            zscal_(&m, &sigma, y, &kOne);
            const dcomplex lambdaTimesU = lambda * diagonal;
            zaxpy_(&m, &lambdaTimesU, rowOfT, &kOne, y, &kOne);

            // Solve M^H x = y in place with M = I - conj(lambda) T22,
            // T22 = T(k+1:n,k+1:n). As M = -conj(lambda) (T22 - c I) with
            // c = 1/conj(lambda), this is (T22 - c I)^H x = -conj(c) y, a
            // solve with T's trailing block, its diagonal shifted by -c. A
            // singular system means a later diagonal element of modulus
            // above 1, which stops the recursion, so the solve needs no test.
            dcomplex* t22 = at(t, ldt, k + 1, k + 1);
            if (modulus >= kNegligibleModulus) {
                const dcomplex shift = kUnit / std::conj(lambda);
                const dcomplex scale = -std::conj(shift);
                zscal_(&m, &scale, y, &kOne);
                shiftDiagonal(m, t22, ldt, -shift, saved);
                ztrsv("U", "C", "N", &m, t22, &ldt, y, &kOne);
                restoreDiagonal(m, t22, ldt, saved);
            }

            // Row k of U is x^H.
            conjCopy(m, y, 1, at(u, ldu, k, k + 1), ldu);

            // g = conj(lambda) g - conj(rho) t - (conj(rho)/u) T22^H x, and
            // its conjugate becomes the first row of the trailing factor.
            const dcomplex conjLambda = std::conj(lambda);
            zscal_(&m, &conjLambda, g, &kOne);
            const dcomplex minusConjRho = -std::conj(rho);
            zaxpy_(&m, &minusConjRho, rowOfT, &kOne, g, &kOne);
            const dcomplex minusConjRhoOverU = -std::conj(sigma);
            zgemv("C", &m, &m, &minusConjRhoOverU, t22, &ldt, y, &kOne, &kUnit, g, &kOne);
            conjCopy(m, g, 1, firstRow, p);
        }

        // The block B(1:p,k+1:n) is upper Hessenberg; make it triangular.
        retriangulateTracked(p, m, at(b, p, 0, k + 1), transform, transformLd, transformCols, n);
    }
}

namespace {

constexpr int kBlockSize = kFactorSolverBlockSize;
// Block size of the structured QR steps of the discrete block variant.
constexpr int kQrBlockSize = kTrailingQrBlockSize;

const dcomplex kZero(0.0, 0.0);

// The first k in diagonal order at which the column recursion stops, or n.
int firstContinuousFailure(int n, const dcomplex* t) {
    for (int k = 0; k < n; ++k)
        if (at(t, n, k, k)->real() >= 0.0) return k;
    return n;
}

int firstDiscreteFailure(int n, const dcomplex* t) {
    for (int k = 0; k < n; ++k)
        if (dznrm2_(&kOne, at(t, n, k, k), &kOne) >= 1.0) return k;
    return n;
}

// One block step of the continuous variant on the trailing problem from
// column start: the column recursion gives U11 for the k leading columns
// and leaves in B(:,j) the updated column divided by u(j,j), which is
// M1(:,j), with M1 = B1 U11^-1 the factor of
// the (1,1) equation S^H + S = -M1^H M1, S = U11 T11 U11^-1. S is
// therefore known without U11^-1: its diagonal is that of T11 and its
// strict upper part that of -M1^H M1 (a zero column of U11 gives a zero
// column of M1, which is what the recursion does with it). The coupling is
// the triangular Sylvester equation
//   S^H U12 + U12 T22 = C = -U11 T12 - M1^H B2,
// and the trailing right-hand side is B2 - M1 U12. The equation is solved
// by columns, (S^H + T22(l,l) I) U12(:,l) = C(:,l) - U12(:,1:l-1) T22(1:l-1,l),
// with the sums done by ZGEMM for blocks of k columns. (ZTRSYL3 solves the
// same equation, but with k rows its overflow guards, ZLANGE norms of every
// block pair, made the continuous solver 6.5 times slower at n = 2000.)
void continuousBlockStep(int n, int p, int start, int k, dcomplex* t, dcomplex* b, dcomplex* u,
                         dcomplex* recursionWork, dcomplex* s, int* status) {
    const int m2 = n - start - k;
    dcomplex* t11 = at(t, n, start, start);
    const dcomplex* t12 = at(t, n, start, start + k);
    const dcomplex* t22 = at(t, n, start + k, start + k);
    dcomplex* b1 = at(b, p, 0, start);
    dcomplex* b2 = at(b, p, 0, start + k);
    const dcomplex* u11 = at(u, n, start, start);
    dcomplex* u12 = at(u, n, start, start + k);

    // The recursion leaves M1 in B1.
    continuousColumnRecursion(k, p, t11, n, b1, at(u, n, start, start), n, recursionWork, status);
    if (*status != 0) return;

    // The strict upper part of S (leading dimension k); its diagonal is
    // written for each column's shift below.
    const double minusOne = -1.0, zero = 0.0;
    zherk("U", "C", &k, &p, &minusOne, b1, &p, &zero, s, &k);

    // U12 = C = -U11 T12 - M1^H B2, then the solution, by columns.
    zlacpy("A", &k, &m2, t12, &n, u12, &n);
    ztrmm("L", "U", "N", "N", &k, &m2, &kMinusUnit, u11, &n, u12, &n);
    zgemm("C", "N", &k, &m2, &p, &kMinusUnit, b1, &p, b2, &p, &kUnit, u12, &n);
    for (int first = 0; first < m2; first += k) {
        const int width = std::min(k, m2 - first);
        for (int l = first; l < first + width; ++l) {
            dcomplex* x = at(u12, n, 0, l);
            const int done = l - first;
            if (done > 0)
                zgemv("N", &k, &done, &kMinusUnit, at(u12, n, 0, first), &n, at(t22, n, first, l),
                      &kOne, &kUnit, x, &kOne);
            // S^H + t I = (S + conj(t) I)^H. A singular system means
            // T22(l,l) = -conj(T11(j,j)) for some j, a positive real part
            // in one of them, which the stability test excludes.
            const dcomplex shift = std::conj(*at(t22, n, l, l));
            for (int j = 0; j < k; ++j) *at(s, k, j, j) = *at(t11, n, j, j) + shift;
            ztrsv("U", "C", "N", &k, s, &k, x, &kOne);
        }
        // The finished columns' share of all later right-hand sides.
        const int rest = m2 - first - width;
        if (rest > 0)
            zgemm("N", "N", &k, &rest, &width, &kMinusUnit, at(u12, n, 0, first), &n,
                  at(t22, n, first, first + width), &n, &kUnit, at(u12, n, 0, first + width), &n);
    }

    // The trailing right-hand side B2 - M1 U12.
    zgemm("N", "N", &p, &m2, &k, &kMinusUnit, b1, &p, u12, &n, &kUnit, b2, &p);
}

// Work regions of the discrete block variant (complex elements).
struct DiscreteBlockWork {
    dcomplex* recursion;   // 4n, the column recursion's
    dcomplex* transform;   // (2 nb)^2
    dcomplex* v;           // nb x n
    dcomplex* y;           // nb x n
    dcomplex* shifted;     // nb x nb
    dcomplex* vector;      // nb
    dcomplex* tau;         // nb
    dcomplex* reflectors;  // kQrBlockSize x n
    dcomplex* qrWork;      // kQrBlockSize x n
};

int64_t discreteBlockWorkLength(int64_t n) {
    const int64_t nb = kBlockSize;
    return 4 * n + 4 * nb * nb + 2 * nb * n + nb * nb + 2 * nb + 2 * kQrBlockSize * n;
}

DiscreteBlockWork discreteBlockLayout(int64_t n, dcomplex* work) {
    const int64_t nb = kBlockSize;
    DiscreteBlockWork w{};
    w.recursion = work;
    w.transform = w.recursion + 4 * n;
    w.v = w.transform + 4 * nb * nb;
    w.y = w.v + nb * n;
    w.shifted = w.y + nb * n;
    w.vector = w.shifted + nb * nb;
    w.tau = w.vector + nb;
    w.reflectors = w.tau + nb;
    w.qrWork = w.reflectors + kQrBlockSize * n;
    return w;
}

// One block step of the discrete variant on the trailing problem from
// column start, whose current factor F (p rows, upper trapezoidal) is in
// B(:,start:n). The column recursion on the k leading columns gives U11
// and, tracked, the unitary Q1^H = [A11 A12; A21 A22] that its steps apply
// to the rows of [U11 T11; R11] (the k rows of U T, then the q = min(p, k)
// leading rows of F), with Q1^H [U11 T11; R11] = [U11; 0]. A11 = S^H is
// lower triangular and ||A11|| <= 1; nothing is divided by U11. Applied to
// the trailing columns, with W = U11 T12 + U12 T22 and R12 the q leading
// rows of F there,
//   U12 = A11 W + A12 R12      (a Stein equation for U12),
//   Fnew = A21 W + A22 R12,
// and the trailing factor is [R22; Fnew], R22 the other rows of F, made
// upper trapezoidal again by a structured QR.
void discreteBlockStep(int n, int p, int start, int k, dcomplex* t, dcomplex* b, dcomplex* u,
                       const DiscreteBlockWork& w, int* status) {
    const int remaining = n - start;
    const int m2 = remaining - k;
    const int q = std::min(p, k);
    const int r = std::min(p, remaining) - q;
    const int ldA = k + q;

    dcomplex* t11 = at(t, n, start, start);
    const dcomplex* t12 = at(t, n, start, start + k);
    const dcomplex* t22 = at(t, n, start + k, start + k);
    dcomplex* b1 = at(b, p, 0, start);
    dcomplex* b2 = at(b, p, 0, start + k);
    const dcomplex* u11 = at(u, n, start, start);
    dcomplex* u12 = at(u, n, start, start + k);

    discreteColumnRecursion(k, p, t11, n, b1, at(u, n, start, start), n, w.recursion, w.transform,
                            ldA, status);
    if (*status != 0) return;
    const dcomplex* a11 = w.transform;
    const dcomplex* a12 = at(w.transform, ldA, 0, k);
    const dcomplex* a21 = at(w.transform, ldA, k, 0);
    const dcomplex* a22 = at(w.transform, ldA, k, k);

    // V = U11 T12 (leading dimension k).
    zlacpy("A", &k, &m2, t12, &n, w.v, &k);
    ztrmm("L", "U", "N", "N", &k, &m2, &kUnit, u11, &n, w.v, &k);

    // U12 = A11 V + A12 R12 as the right-hand side C of the Stein equation
    //   U12 - A11 U12 T22 = C,
    // solved column by column: with Y = U12 T22, built along with U12,
    //   (I - T22(l,l) A11) U12(:,l) = C(:,l) + A11 (Y(:,l) - U12(:,l) T22(l,l)).
    // Each matrix I - t A11 has an inverse of norm at most 1/(1 - |t|), as
    // ||A11|| <= 1 and |t| < 1.
    zlacpy("A", &k, &m2, w.v, &k, u12, &n);
    ztrmm("L", "L", "N", "N", &k, &m2, &kUnit, a11, &ldA, u12, &n);
    zgemm("N", "N", &k, &m2, &q, &kUnit, a12, &ldA, b2, &p, &kUnit, u12, &n);
    zlacpy("L", &k, &k, a11, &ldA, w.shifted, &k);
    std::fill_n(w.y, static_cast<std::ptrdiff_t>(k) * m2, kZero);
    for (int first = 0; first < m2; first += k) {
        const int width = std::min(k, m2 - first);
        for (int l = first; l < first + width; ++l) {
            dcomplex* yColumn = at(w.y, k, 0, l);
            dcomplex* x = at(u12, n, 0, l);
            const int done = l - first;
            if (done > 0)
                zgemv("N", &k, &done, &kUnit, at(u12, n, 0, first), &n, at(t22, n, first, l), &kOne,
                      &kUnit, yColumn, &kOne);
            zcopy_(&k, yColumn, &kOne, w.vector, &kOne);
            ztrmv("L", "N", "N", &k, a11, &ldA, w.vector, &kOne);
            zaxpy_(&k, &kUnit, w.vector, &kOne, x, &kOne);

            // (I - t A11) x = c is (A11 - I/t) x = -c/t, a solve with the
            // copy of A11 whose diagonal is shifted by -1/t. Below the
            // negligible modulus, ||t A11|| <= |t| makes the matrix I.
            const dcomplex diagonal = *at(t22, n, l, l);
            if (std::abs(diagonal) >= kNegligibleModulus) {
                const dcomplex inverse = kUnit / diagonal;
                for (int j = 0; j < k; ++j) *at(w.shifted, k, j, j) = *at(a11, ldA, j, j) - inverse;
                const dcomplex scale = -inverse;
                zscal_(&k, &scale, x, &kOne);
                ztrsv("L", "N", "N", &k, w.shifted, &k, x, &kOne);
            }
            zaxpy_(&k, &diagonal, x, &kOne, yColumn, &kOne);
        }
        // The finished columns' share of Y in all later columns.
        const int rest = m2 - first - width;
        if (rest > 0)
            zgemm("N", "N", &k, &rest, &width, &kUnit, at(u12, n, 0, first), &n,
                  at(t22, n, first, first + width), &n, &kUnit, at(w.y, k, 0, first + width), &k);
    }

    // W = V + Y in V; Fnew = A21 W + A22 R12 in Y.
    const int count = k * m2;
    zaxpy_(&count, &kUnit, w.y, &kOne, w.v, &kOne);
    zgemm("N", "N", &q, &m2, &k, &kUnit, a21, &ldA, w.v, &k, &kZero, w.y, &k);
    zgemm("N", "N", &q, &m2, &q, &kUnit, a22, &ldA, b2, &p, &kUnit, w.y, &k);

    // The trailing factor [R22; Fnew], made upper trapezoidal again.
    restackTrailingFactor(q, r, m2, b2, p, w.y, k, n, w.reflectors, w.qrWork, w.tau);
}

}  // namespace

int64_t factorSolverWorkLength(int64_t n, int64_t /*p*/, char domain) {
    if (domain == 'C') return n <= kBlockSize ? 2 * n : 2 * n + kBlockSize * kBlockSize;
    return n <= kBlockSize ? 4 * n : discreteBlockWorkLength(n);
}

void solveContinuousFactor(int n, int p, dcomplex* t, dcomplex* b, dcomplex* u, dcomplex* work,
                           int* status) {
    *status = 0;
    if (p == 0 || n < 1) return;

    int start = 0;
    if (n > kBlockSize) {
        // Blocks run while they end before the first failing diagonal
        // element; the column recursion takes the rest, and so reports the
        // status at that element.
        const int stop = firstContinuousFailure(n, t);
        dcomplex* s = work + 2 * static_cast<std::ptrdiff_t>(n);
        while (n - start > kBlockSize && start + kBlockSize <= stop) {
            continuousBlockStep(n, p, start, kBlockSize, t, b, u, work, s, status);
            if (*status != 0) return;
            start += kBlockSize;
        }
    }
    continuousColumnRecursion(n - start, p, at(t, n, start, start), n, at(b, p, 0, start),
                              at(u, n, start, start), n, work, status);
}

void solveDiscreteFactor(int n, int p, dcomplex* t, dcomplex* b, dcomplex* u, dcomplex* work,
                         int* status) {
    *status = 0;
    if (p == 0 || n < 1) return;

    // B = Q R. TAU takes the first n elements of work, the QR workspace the
    // rest of the minimum length.
    const int64_t available = factorSolverWorkLength(n, p, 'D') - n;
    const int qrWorkLength =
        static_cast<int>(std::min<int64_t>(available, std::numeric_limits<int>::max()));
    int info = 0;
    zgeqrf_(&p, &n, b, &p, work, work + n, &qrWorkLength, &info);

    int start = 0;
    if (n > kBlockSize) {
        const int stop = firstDiscreteFailure(n, t);
        const DiscreteBlockWork blockWork = discreteBlockLayout(n, work);
        while (n - start > kBlockSize && start + kBlockSize <= stop) {
            discreteBlockStep(n, p, start, kBlockSize, t, b, u, blockWork, status);
            if (*status != 0) return;
            start += kBlockSize;
        }
    }
    discreteColumnRecursion(n - start, p, at(t, n, start, start), n, at(b, p, 0, start),
                            at(u, n, start, start), n, work, nullptr, 0, status);
}
