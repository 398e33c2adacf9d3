// What the factor solvers of both data types share: element access to
// column-major matrices, and the last step of a discrete-time block step,
// which makes the trailing right-hand-side factor triangular again.
#pragma once

#include <cstddef>

#include "common/fortran.h"

// Element (i, j), counted from 0, of a column-major matrix with leading
// dimension ld; the offset is formed in 64 bits.
template <typename T>
inline T* at(T* matrix, int ld, int i, int j) {
    return matrix + i + static_cast<std::ptrdiff_t>(j) * ld;
}

// Block size of the structured QR step below (and of the solvers' other
// QR steps on the right-hand side).
constexpr int kTrailingQrBlockSize = 32;

// The trailing factor after a discrete-time block step of k columns: the
// rows r (r x m, upper trapezoidal, the factor's rows q..q+r-1 from the
// step's columns on, row i counting from column i) of b (leading dimension
// ldb, holding the current factor in its first q + r rows) and the q new
// rows f (q x m, leading dimension ldf) are stacked as [R22; F] in b's first
// r + q rows and made upper trapezoidal by a structured QR factorisation
// (xTPQRT, and xGEQRF beyond R22's triangle), which keeps their Gram
// matrix. reflectors and qrWork hold kTrailingQrBlockSize n elements, tau q;
// n bounds m.
void restackTrailingFactor(int q, int r, int m, double* b, int ldb, const double* f, int ldf, int n,
                           double* reflectors, double* qrWork, double* tau);
void restackTrailingFactor(int q, int r, int m, dcomplex* b, int ldb, const dcomplex* f, int ldf,
                           int n, dcomplex* reflectors, dcomplex* qrWork, dcomplex* tau);
