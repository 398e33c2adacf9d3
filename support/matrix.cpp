/*
 * Builds the dense matrices of the tools and tests and converts between their split storage and
 * other layouts. The other functions that return a Matrix start from zeros, which sizes both
 * parts.
 */
#include "support/matrix.h"

Matrix zeros(int32_t rows, int32_t columns, bool complex) {
    Matrix m;
    m.rows = rows;
    m.columns = columns;
    m.complex = complex;
    m.real.assign(static_cast<size_t>(rows) * static_cast<size_t>(columns), 0.0);
    if (complex) m.imag.assign(m.real.size(), 0.0);
    return m;
}

Matrix fromRows(int32_t rows, int32_t columns, const std::vector<double>& rowMajor) {
    Matrix m = zeros(rows, columns);
    // For 2 x 3 data, element (0, 1) comes from rowMajor[1] and goes to real[2].
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            m(r, c) = rowMajor[static_cast<size_t>(r) * columns + c];
    return m;
}

Matrix conjugateTransposed(const Matrix& m) {
    Matrix t = zeros(m.columns, m.rows, m.complex);
    for (int32_t c = 0; c < m.columns; ++c) {
        for (int32_t r = 0; r < m.rows; ++r) {
            t(c, r) = m(r, c);
            if (m.complex) t.imag[t.index(c, r)] = -m.imag[m.index(r, c)];
        }
    }
    return t;
}

std::vector<dcomplex> interleaved(const Matrix& m) {
    std::vector<dcomplex> z(m.real.size());
    for (size_t i = 0; i < z.size(); ++i) z[i] = {m.real[i], m.complex ? m.imag[i] : 0.0};
    return z;
}

Matrix fromInterleaved(int32_t rows, int32_t columns, const std::vector<dcomplex>& z) {
    Matrix m = zeros(rows, columns, true);
    // Runs over z, so z must not hold more than rows * columns elements; missing ones would stay
    // zero.
    for (size_t i = 0; i < z.size(); ++i) {
        m.real[i] = z[i].real();
        m.imag[i] = z[i].imag();
    }
    return m;
}
