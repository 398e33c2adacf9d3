// The one matrix type of the front ends and the tests: a dense column-major
// matrix as a host value holds it, with separate real and imaginary parts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/fortran.h"

// imag has the size of real for complex data and is empty otherwise.
struct Matrix {
    int32_t rows = 0;
    int32_t columns = 0;
    bool complex = false;
    std::vector<double> real;
    std::vector<double> imag;

    // The real part of element (r, c), counted from 0.
    double& operator()(int32_t r, int32_t c) { return real[index(r, c)]; }
    double operator()(int32_t r, int32_t c) const { return real[index(r, c)]; }
    size_t index(int32_t r, int32_t c) const {
        return static_cast<size_t>(c) * static_cast<size_t>(rows) + static_cast<size_t>(r);
    }
};

// A rows x columns matrix of zeros, real or complex.
Matrix zeros(int32_t rows, int32_t columns, bool complex = false);
// A real matrix from its elements listed row by row.
Matrix fromRows(int32_t rows, int32_t columns, const std::vector<double>& rowMajor);
// m^H (m^T for real data).
Matrix conjugateTransposed(const Matrix& m);

// The elements as complex numbers, column-major.
std::vector<dcomplex> interleaved(const Matrix& m);
// A complex rows x columns matrix holding z (column-major).
Matrix fromInterleaved(int32_t rows, int32_t columns, const std::vector<dcomplex>& z);
