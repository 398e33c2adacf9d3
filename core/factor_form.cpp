/*
 * Gives triangular factors a real, non-negative diagonal by multiplying rows by unit scalars,
 * which leaves U^H U unchanged. The complex version takes its scalar from unitPhase. A complex
 * factor with a real Gram matrix is reduced to a real one by a QR of its stacked real and
 * imaginary parts, followed by the real row scaling because QR leaves the signs open.
 */
#include "core/factor_form.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

size_t diagonalIndex(int j, int ld) {
    return static_cast<size_t>(j) * static_cast<size_t>(ld) + static_cast<size_t>(j);
}

}  // namespace

dcomplex unitPhase(const dcomplex& z) {
    const double largest = std::max(std::abs(z.real()), std::abs(z.imag()));
    // Inf or NaN: the plain quotient, NaN as the solvers' NaN diagonals expect.
    if (!std::isfinite(largest)) return z / std::abs(z);
    // A power of two brings the larger part into [1, 2) exactly, where the
    // modulus is known to full precision.
    const int up = -std::ilogb(largest);
    // Each part goes through ldexp because 2^up itself can overflow: a part of size 2^-1071 needs
    // up = 1071, past the largest double exponent 1023.
    const dcomplex scaled(std::ldexp(z.real(), up), std::ldexp(z.imag(), up));
    return scaled / std::abs(scaled);
}

void makeDiagonalNonNegative(int n, double* u, int ld) {
    const double minusOne = -1.0;
    for (int j = 0; j < n; ++j) {
        double* row = u + diagonalIndex(j, ld);
        // Written as a negation so that a NaN diagonal, like a zero one, leaves its row alone.
        if (!(*row < 0.0)) continue;
        const int count = n - j;
        dscal_(&count, &minusOne, row, &ld);
    }
}

void makeDiagonalNonNegative(int n, dcomplex* u, int ld) {
    for (int j = 0; j < n; ++j) {
        dcomplex* row = u + diagonalIndex(j, ld);
        const dcomplex d = *row;
        if (d.imag() == 0.0 && !(d.real() < 0.0)) continue;
        // d = 3 + 4i gives modulus 5 and phase 0.6 - 0.8i. Their product is real only up to
        // rounding, so the modulus is stored over it.
        const double modulus = std::abs(d);
        const dcomplex phase = std::conj(unitPhase(d));
        const int count = n - j;
        zscal_(&count, &phase, row, &ld);
        *row = modulus;
    }
}

// The stacked matrix, tau and DGEQRF's work in turn: n = 10 gives 200 + 10 + 320 = 530.
int64_t realFactorOfComplexWorkLength(int64_t n) { return 2 * n * n + 33 * n; }

void realFactorOfComplex(int n, const dcomplex* uc, double* u, double* work) {
    const int rows = 2 * n;
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    double* stacked = work;
    double* tau = stacked + 2 * nn;
    double* qrWork = tau + n;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const dcomplex z = uc[static_cast<size_t>(j) * n + i];
            stacked[static_cast<size_t>(j) * rows + i] = z.real();
            stacked[static_cast<size_t>(j) * rows + n + i] = z.imag();
        }
    const int qrWorkLength = 32 * n;
    int info = 0;
    dgeqrf_(&rows, &n, stacked, &rows, tau, qrWork, &qrWorkLength, &info);
    // DGEQRF leaves its reflectors below the diagonal, so only the upper triangle is copied over
    // these zeros.
    std::fill(u, u + nn, 0.0);
    for (int j = 0; j < n; ++j)
        std::copy_n(stacked + static_cast<size_t>(j) * rows, j + 1, u + static_cast<size_t>(j) * n);
    makeDiagonalNonNegative(n, u, n);
}
