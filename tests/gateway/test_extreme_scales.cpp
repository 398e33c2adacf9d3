// Data whose scale alone is extreme: every path returns the factor of the
// scaled equation, or raises the overflow error when that factor cannot be
// represented. The equations are homogeneous:
//   U(A, E, s B) = s U(A, E, B),   U(s A, s E, B) = U(A, E, B) / s,
//   and without E in continuous time U(s A, B) = U(A, B) / sqrt(s).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "tests/support/harness.h"

namespace {

const char* const overflowId = errors::factorOverflow.identifier;
const char* const overflowText = errors::factorOverflow.message;

struct ScalePath {
    const char* name;
    char domain;
    bool withE, isComplex;
    Structure structure;  // lower Hessenberg: transposed (real) or reversed (complex) form
};

void PrintTo(const ScalePath& path, std::ostream* out) { *out << path.name; }

struct BaseProblem {
    Matrix a, e, b;
    Matrix u;  // the factor of the unscaled problem
};

BaseProblem baseProblem(const ScalePath& path) {
    const int32_t n = 6;
    const uint32_t seed = 500 + static_cast<uint32_t>(path.domain) * 7 + (path.withE ? 1 : 0) +
                          (path.isComplex ? 2 : 0);
    BaseProblem base;
    base.a = structuredStable(path.domain, n, seed, path.structure);
    if (path.isComplex) {
        base.a.complex = true;
        base.a.imag.assign(base.a.real.size(), 0.0);
        const Matrix perturbation = randomMatrix(n, n, seed + 1);
        for (int32_t c = 0; c < n; ++c)
            for (int32_t r = 0; r < n; ++r)
                if (base.a(r, c) != 0.0)
                    base.a.imag[static_cast<size_t>(c) * n + r] = 0.05 * perturbation(r, c);
    }
    base.e = nearIdentity(n, seed + 2, path.structure);
    base.b = randomMatrix(2, n, seed + 3, path.isComplex);
    const char domain[2] = {path.domain, '\0'};
    const CallResult result = solve(domain, base.a, path.withE ? &base.e : nullptr, base.b);
    EXPECT_EQ(result.status, 0) << result.identifier << ": " << result.message;
    base.u = result.output;
    return base;
}

Matrix scaled(Matrix m, double factor) {
    for (double& x : m.real) x *= factor;
    for (double& x : m.imag) x *= factor;
    return m;
}

// Calls the module on (sA A, sA E, sB B) and checks the result against
// uFactor U(A, E, B), computed in extended range: a representable factor must
// come back to a relative 1e-12, one that overflows must raise the error.
void expectScaledFactor(const ScalePath& path, const BaseProblem& base, double sA, double sB,
                        long double uFactor) {
    const char domain[2] = {path.domain, '\0'};
    const Matrix a = scaled(base.a, sA), e = scaled(base.e, sA), b = scaled(base.b, sB);
    const CallResult result = solve(domain, a, path.withE ? &e : nullptr, b);
    const auto expectedU = interleaved(base.u);
    long double largest = 0.0L;
    for (const auto& x : expectedU) largest = std::max(largest, std::abs(x) * uFactor);
    if (largest > static_cast<long double>(DBL_MAX)) {
        ASSERT_EQ(result.status, 1) << "a factor of size " << static_cast<double>(largest / 1e300L)
                                    << "e300 must not come back";
        EXPECT_EQ(result.identifier, overflowId);
        EXPECT_EQ(result.message, overflowText);
        return;
    }
    ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
    EXPECT_TRUE(result.inputsUnchanged);
    EXPECT_EQ(largestBelowDiagonal(result.output), 0.0);
    const auto u = interleaved(result.output);
    long double difference = 0.0L;
    for (size_t i = 0; i < u.size(); ++i) {
        const long double re = u[i].real() - expectedU[i].real() * uFactor;
        const long double im = u[i].imag() - expectedU[i].imag() * uFactor;
        difference = std::max(difference, std::sqrt(re * re + im * im));
    }
    // Entries that underflow to subnormal numbers keep an absolute accuracy
    // of a few of the smallest subnormals.
    const long double tolerance =
        1e-12L * largest + 4.0L * std::numeric_limits<double>::denorm_min();
    EXPECT_LE(difference, tolerance)
        << "relative difference " << static_cast<double>(difference / largest);
}

const ScalePath paths[] = {
    {"realContinuous", 'C', false, false, Structure::full},
    {"realContinuousTransposed", 'C', false, false, Structure::lowerHessenberg},
    {"realDiscrete", 'D', false, false, Structure::full},
    {"realDiscreteTransposed", 'D', false, false, Structure::lowerHessenberg},
    {"pencilContinuous", 'C', true, false, Structure::full},
    {"pencilDiscrete", 'D', true, false, Structure::full},
    {"pencilDiscreteTransposed", 'D', true, false, Structure::lowerHessenberg},
    {"complexContinuous", 'C', false, true, Structure::full},
    {"complexDiscrete", 'D', false, true, Structure::full},
    {"complexContinuousReversed", 'C', false, true, Structure::lowerHessenberg},
};

const int exponents[] = {-300, -280, -250, -200, -160, -155, -150, -100, -40, -20, 0,
                         20,   40,   100,  150,  155,  160,  200,  250,  280, 300};

class ExtremeScales : public ::testing::TestWithParam<ScalePath> {};

TEST_P(ExtremeScales, OfBScaleTheFactor) {
    const ScalePath& path = GetParam();
    const BaseProblem base = baseProblem(path);
    for (int k : exponents) {
        SCOPED_TRACE("B scaled by 1e" + std::to_string(k));
        const double s = std::pow(10.0, k);
        expectScaledFactor(path, base, 1.0, s, static_cast<long double>(s));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ExtremeScales, ::testing::ValuesIn(paths),
                         [](const auto& info) { return std::string(info.param.name); });

// In discrete time without E the spectrum of A decides stability, so A
// cannot be scaled; every other path can scale A (and E).
std::vector<ScalePath> pathsScalingA() {
    std::vector<ScalePath> scalable;
    for (const ScalePath& path : paths)
        if (path.domain == 'C' || path.withE) scalable.push_back(path);
    return scalable;
}

class ExtremeScalesOfA : public ::testing::TestWithParam<ScalePath> {};

TEST_P(ExtremeScalesOfA, AndEScaleTheFactor) {
    const ScalePath& path = GetParam();
    const BaseProblem base = baseProblem(path);
    for (int k : exponents) {
        SCOPED_TRACE("A (and E) scaled by 1e" + std::to_string(k));
        const double s = std::pow(10.0, k);
        const long double factor = path.withE ? 1.0L / s : 1.0L / std::sqrt((long double)s);
        expectScaledFactor(path, base, s, 1.0, factor);
    }
}

// Both scales at once, in opposite directions: the factor may overflow
// (raised) or underflow to zero (returned).
TEST_P(ExtremeScalesOfA, AndOfBScaleTheFactorOrOverflow) {
    const ScalePath& path = GetParam();
    const BaseProblem base = baseProblem(path);
    const std::pair<int, int> pairs[] = {{-300, 300}, {300, -300}, {-150, 150},
                                         {150, -150}, {-200, 100}, {200, 100}};
    for (const auto& [kA, kB] : pairs) {
        SCOPED_TRACE("A (and E) scaled by 1e" + std::to_string(kA) + ", B by 1e" +
                     std::to_string(kB));
        const double sA = std::pow(10.0, kA), sB = std::pow(10.0, kB);
        const long double factor = sB / (path.withE ? (long double)sA : std::sqrt((long double)sA));
        expectScaledFactor(path, base, sA, sB, factor);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ExtremeScalesOfA, ::testing::ValuesIn(pathsScalingA()),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs call with the process's standard output sent to a temporary file and
// returns what was written there.
template <typename Call>
std::string standardOutputOf(Call call) {
    std::fflush(stdout);
    FILE* capture = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(capture), STDOUT_FILENO);
    call();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string written;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) written.push_back(static_cast<char>(c));
    std::fclose(capture);
    return written;
}

// A pencil with E = s E0 and A = M E0 (eigenvalues diag(M) / s): SG03BD
// handed LAPACK's DSTEBZ an illegal argument for s = 1e300, which printed
// a message on standard output and returned NaN (and stops the process
// with reference LAPACK). The factor is U(M E0 / s, E0, B) / s.
TEST(ExtremeScalesReproducer, HugeEInDiscreteTime) {
    const int32_t n = 4;
    Matrix m = zeros(n, n);
    const double eigenvalues[] = {0.5, 0.4, 0.3, 0.2};
    const Matrix upper = randomMatrix(n, n, 601);
    for (int32_t c = 0; c < n; ++c) {
        m(c, c) = eigenvalues[c];
        for (int32_t r = 0; r < c; ++r) m(r, c) = 0.1 * upper(r, c);
    }
    const Matrix e0 = nearIdentity(n, 602, Structure::full);
    Matrix a = zeros(n, n);
    for (int32_t c = 0; c < n; ++c)
        for (int32_t r = 0; r < n; ++r)
            for (int32_t k = 0; k < n; ++k) a(r, c) += m(r, k) * e0(k, c);
    const Matrix b = randomMatrix(1, n, 603);
    for (double s : {1e200, 1e300}) {
        SCOPED_TRACE(s);
        const Matrix e = scaled(e0, s);
        CallResult result;
        const std::string printed = standardOutputOf([&] { result = solve("D", a, &e, b); });
        EXPECT_EQ(printed, "");
        ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
        EXPECT_EQ(largestBelowDiagonal(result.output), 0.0);
        EXPECT_LT(scaledResidual('D', scaled(a, 1.0 / s), &e0, b, scaled(result.output, s)),
                  residualThreshold);
    }
}

}  // namespace
