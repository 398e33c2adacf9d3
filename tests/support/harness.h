// Test harness: plays the host for the plug-in, as an outside program would.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/tvhost.h"

// A column-major matrix as the tests build it; im is empty for real data.
struct Matrix {
    int32_t rows = 0, cols = 0;
    std::vector<double> re, im;

    bool isComplex() const { return !im.empty() || complexFlag; }
    bool complexFlag = false;  // complex value even with no imaginary data given
    double& operator()(int32_t r, int32_t c) { return re[static_cast<size_t>(c) * rows + r]; }
    double operator()(int32_t r, int32_t c) const { return re[static_cast<size_t>(c) * rows + r]; }
    std::vector<std::complex<double>> interleaved() const;
};

Matrix zeros(int32_t rows, int32_t cols, bool complex = false);
Matrix fromRows(int32_t rows, int32_t cols, const std::vector<double>& rowMajor);
Matrix transposed(const Matrix& m);

// A host value holding m (double class).
TvValue* makeValue(const Matrix& m);
Matrix readValue(const TvValue* value);

struct CallResult {
    int32_t status = -1;  // tvCall's: 0 returned, 1 raised
    std::string identifier, message;
    Matrix output;
    bool outputComplex = false;
    TvCallReport report{};
    bool inputsUnchanged = true;  // set by solve: A, E and B read back bit for bit
};

// The plug-in built with the tests, loaded once for the process.
TvModule* gramcholModule();

// Calls the plug-in with the given inputs (ownership stays with the caller).
CallResult callModule(const std::vector<TvValue*>& inputs, int32_t outputCount = 1);

// Calls gramchol(domain, A, E, B); E null means a 0 x 0 E. Checks that the
// host's copies of A, E and B are unchanged afterwards.
CallResult solve(const char* domain, const Matrix& a, const Matrix* e, const Matrix& b);

// Runs callMatches(thread, call) for 50 calls on each of 8 threads at once
// and returns how many of them reported a mismatch.
int countMismatchesFromThreads(const std::function<bool(int thread, int call)>& callMatches);

// Random test data from a fixed-seed generator.
Matrix randomMatrix(int32_t rows, int32_t cols, uint32_t seed, bool complex = false);
// Scales m to Frobenius norm target (m not all zero).
void scaleToNorm(Matrix& m, double target);
// A random matrix whose eigenvalues lie in the open left half plane ('C') or
// inside the unit circle ('D'), with margin.
Matrix randomStable(char domain, int32_t n, uint32_t seed, bool complex = false);

// The scaled residual of the output as a factor for the call's equation.
double residualOf(const char* domain, const Matrix& a, const Matrix* e, const Matrix& b,
                  const Matrix& u);
// Largest modulus below the diagonal (exact zeros give 0).
double largestBelowDiagonal(const Matrix& u);
// X = U^H U.
std::vector<std::complex<double>> gramOf(const Matrix& u);
