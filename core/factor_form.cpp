/*
 * Walks down the diagonal and rescales, in place, the part of each row from the diagonal on whose
 * leading element breaks the Cholesky form.
 */
#include "core/factor_form.h"

#include <cmath>
#include <cstddef>

namespace {

size_t diagonalIndex(int j, int ld) {
    return static_cast<size_t>(j) * static_cast<size_t>(ld) + static_cast<size_t>(j);
}

}  // namespace

void makeDiagonalNonNegative(int n, double* u, int ld) {
    const double minusOne = -1.0;
    for (int j = 0; j < n; ++j) {
        double* row = u + diagonalIndex(j, ld);
        if (!(*row < 0.0)) continue;
        const int count = n - j;
        dscal_(&count, &minusOne, row, &ld);
    }
}

void makeDiagonalNonNegative(int n, dcomplex* u, int ld) {
    for (int j = 0; j < n; ++j) {
        dcomplex* row = u + diagonalIndex(j, ld);
        const dcomplex d = *row;
        // Zero also passes here, so the division by modulus is never by 0; d = 3 + 4i gives phase
        // 0.6 - 0.8i.
        if (d.imag() == 0.0 && !(d.real() < 0.0)) continue;
        const double modulus = std::abs(d);
        const dcomplex phase = std::conj(d) / modulus;
        const int count = n - j;
        zscal_(&count, &phase, row, &ld);
        *row = modulus;
    }
}
