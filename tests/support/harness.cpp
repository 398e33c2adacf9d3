#include "tests/support/harness.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include "common/fortran.h"
#include "support/residual.h"

std::vector<std::complex<double>> Matrix::interleaved() const {
    std::vector<std::complex<double>> z(re.size());
    for (size_t i = 0; i < re.size(); ++i) z[i] = {re[i], im.empty() ? 0.0 : im[i]};
    return z;
}

Matrix zeros(int32_t rows, int32_t cols, bool complex) {
    Matrix m;
    m.rows = rows;
    m.cols = cols;
    m.re.assign(static_cast<size_t>(rows) * cols, 0.0);
    if (complex) m.im.assign(m.re.size(), 0.0);
    m.complexFlag = complex;
    return m;
}

Matrix fromRows(int32_t rows, int32_t cols, const std::vector<double>& rowMajor) {
    Matrix m = zeros(rows, cols);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) m(r, c) = rowMajor[static_cast<size_t>(r) * cols + c];
    return m;
}

Matrix transposed(const Matrix& m) {
    Matrix t = zeros(m.cols, m.rows, m.isComplex());
    for (int32_t r = 0; r < m.rows; ++r)
        for (int32_t c = 0; c < m.cols; ++c) {
            const size_t from = static_cast<size_t>(c) * m.rows + r;
            const size_t to = static_cast<size_t>(r) * m.cols + c;
            t.re[to] = m.re[from];
            if (!m.im.empty()) t.im[to] = m.im[from];
        }
    return t;
}

TvValue* makeValue(const Matrix& m) {
    TvValue* value = tvNewArray(TV_CLASS_DOUBLE, m.rows, m.cols, m.isComplex() ? 1 : 0);
    if (!m.re.empty()) std::memcpy(tvRealData(value), m.re.data(), m.re.size() * sizeof(double));
    if (!m.im.empty()) std::memcpy(tvImagData(value), m.im.data(), m.im.size() * sizeof(double));
    return value;
}

Matrix readValue(const TvValue* value) {
    const int32_t* shape = tvShape(value);
    Matrix m = zeros(shape[0], shape[1], tvIsComplex(value));
    if (!m.re.empty()) {
        std::memcpy(m.re.data(), tvRealData(value), m.re.size() * sizeof(double));
        if (tvIsComplex(value))
            std::memcpy(m.im.data(), tvImagData(value), m.im.size() * sizeof(double));
    }
    return m;
}

TvModule* gramcholModule() {
    static TvModule* module = [] {
        TvModule* loaded = tvLoadModule(GRAMCHOL_MODULE_PATH);
        if (loaded == nullptr) throw std::runtime_error(tvLoadError());
        return loaded;
    }();
    return module;
}

CallResult callModule(const std::vector<TvValue*>& inputs, int32_t outputCount) {
    CallResult result;
    std::vector<TvValue*> outputs(std::max(outputCount, 1), nullptr);
    result.status = tvCall(gramcholModule(), outputCount, outputs.data(),
                           static_cast<int32_t>(inputs.size()), inputs.data(), &result.report);
    result.identifier = result.report.identifier;
    result.message = result.report.message;
    if (result.status == 0 && outputs[0] != nullptr) {
        result.output = readValue(outputs[0]);
        result.outputComplex = tvIsComplex(outputs[0]);
    }
    for (TvValue* output : outputs) tvDestroy(output);
    return result;
}

CallResult solve(const char* domain, const Matrix& a, const Matrix* e, const Matrix& b) {
    std::vector<TvValue*> inputs = {tvNewText(domain), makeValue(a),
                                    e != nullptr ? makeValue(*e) : makeValue(zeros(0, 0)),
                                    makeValue(b)};
    CallResult result = callModule(inputs);
    const Matrix none = zeros(0, 0);
    const Matrix* sources[] = {&a, e != nullptr ? e : &none, &b};
    for (int i = 0; i < 3; ++i) {
        const Matrix after = readValue(inputs[i + 1]);
        const Matrix& before = *sources[i];
        const auto sameBits = [](const std::vector<double>& x, const std::vector<double>& y) {
            return x.size() == y.size() &&
                   (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
        };
        if (!sameBits(after.re, before.re) ||
            (!before.im.empty() && !sameBits(after.im, before.im)))
            result.inputsUnchanged = false;
    }
    for (TvValue* input : inputs) tvDestroy(input);
    return result;
}

int countMismatchesFromThreads(const std::function<bool(int thread, int call)>& callMatches) {
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int call = 0; call < 50; ++call)
                if (!callMatches(t, call)) ++mismatches;
        });
    }
    for (std::thread& thread : threads) thread.join();
    return mismatches.load();
}

Matrix randomMatrix(int32_t rows, int32_t cols, uint32_t seed, bool complex) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal;
    Matrix m = zeros(rows, cols, complex);
    for (double& x : m.re) x = normal(generator);
    for (double& x : m.im) x = normal(generator);
    return m;
}

void scaleToNorm(Matrix& m, double target) {
    if (m.re.empty()) return;
    const std::vector<std::complex<double>> z = m.interleaved();
    int rows = m.rows, cols = m.cols;
    const double factor = target / zlange_("F", &rows, &cols, z.data(), &rows, nullptr, 1);
    for (double& x : m.re) x *= factor;
    for (double& x : m.im) x *= factor;
}

Matrix randomStable(char domain, int32_t n, uint32_t seed, bool complex) {
    // A random matrix scaled to spectral radius below 0.9 (through its
    // Frobenius norm, an upper bound), then shifted for continuous time.
    Matrix m = randomMatrix(n, n, seed, complex);
    scaleToNorm(m, 0.9);
    if (domain == 'C')
        for (int32_t i = 0; i < n; ++i) m(i, i) -= 1.0;
    return m;
}

double residualOf(const char* domain, const Matrix& a, const Matrix* e, const Matrix& b,
                  const Matrix& u) {
    const auto az = a.interleaved(), bz = b.interleaved(), uz = u.interleaved();
    std::vector<std::complex<double>> ez;
    if (e != nullptr && e->cols > 0) ez = e->interleaved();
    return scaledResidual(domain[0], a.rows, b.rows, az.data(), ez.empty() ? nullptr : ez.data(),
                          bz.data(), uz.data());
}

double largestBelowDiagonal(const Matrix& u) {
    double largest = 0.0;
    for (int32_t c = 0; c < u.cols; ++c)
        for (int32_t r = c + 1; r < u.rows; ++r) {
            const size_t i = static_cast<size_t>(c) * u.rows + r;
            largest = std::max(
                largest, std::abs(std::complex<double>(u.re[i], u.im.empty() ? 0.0 : u.im[i])));
        }
    return largest;
}

std::vector<std::complex<double>> gramOf(const Matrix& u) {
    const int n = u.cols;
    std::vector<std::complex<double>> x(static_cast<size_t>(n) * n), uz = u.interleaved();
    if (n == 0) return x;
    const std::complex<double> one = 1.0, zero = 0.0;
    zgemm_("C", "N", &n, &n, &n, &one, uz.data(), &n, uz.data(), &n, &zero, x.data(), &n, 1, 1);
    return x;
}
