// The complex path end to end through the host.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "common/fortran.h"
#include "tests/support/harness.h"

namespace {

// Random problems of order up to 200; a backward stable route leaves a few
// units of scaled residual.
constexpr double residualBound = 100.0;

void expectComplexFactor(const CallResult& result, int32_t n) {
    ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
    EXPECT_TRUE(result.inputsUnchanged);
    ASSERT_TRUE(result.outputComplex);
    ASSERT_EQ(result.output.rows, n);
    ASSERT_EQ(result.output.cols, n);
    EXPECT_EQ(largestBelowDiagonal(result.output), 0.0);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(result.output.im[static_cast<size_t>(i) * n + i], 0.0) << "diagonal " << i;
}

double relativeDifference(const std::vector<std::complex<double>>& x,
                          const std::vector<std::complex<double>>& y) {
    double largest = 0.0, difference = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        largest = std::max(largest, std::abs(x[i]));
        difference = std::max(difference, std::abs(x[i] - y[i]));
    }
    return difference / largest;
}

struct ResidualCase {
    char domain;
    int32_t n, p;
};

void PrintTo(const ResidualCase& c, std::ostream* out) {
    *out << c.domain << " n = " << c.n << " p = " << c.p;
}

class ComplexPathResidual : public ::testing::TestWithParam<ResidualCase> {};

TEST_P(ComplexPathResidual, SolvesTheEquation) {
    const ResidualCase& c = GetParam();
    const char domain[2] = {c.domain, '\0'};
    const uint32_t seed = static_cast<uint32_t>(c.n * 977 + c.p * 13 + c.domain);
    const Matrix a = randomStable(c.domain, c.n, seed, true);
    const Matrix b = randomMatrix(c.p, c.n, seed + 1, true);
    const CallResult result = solve(domain, a, nullptr, b);
    expectComplexFactor(result, c.n);
    EXPECT_LT(residualOf(domain, a, nullptr, b, result.output), residualBound);
    EXPECT_EQ(result.report.blocksTaken, 3);
    EXPECT_EQ(result.report.blocksReclaimed, 0);
}

std::vector<ResidualCase> residualCases() {
    std::vector<ResidualCase> cases;
    for (char domain : {'C', 'D'})
        for (int32_t n : {1, 2, 3, 24, 200})
            for (int32_t p : std::set<int32_t>{std::max(1, n / 3), n, n + 4})
                cases.push_back({domain, n, p});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ComplexPathResidual, ::testing::ValuesIn(residualCases()),
                         [](const auto& info) {
                             const ResidualCase& c = info.param;
                             return std::string(1, c.domain) + "_n" + std::to_string(c.n) + "_p" +
                                    std::to_string(c.p);
                         });

// A random unitary matrix from the QR factorisation of a random matrix.
std::vector<std::complex<double>> randomUnitary(int n, uint32_t seed) {
    std::vector<std::complex<double>> v = randomMatrix(n, n, seed, true).interleaved(), tau(n);
    int lwork = 64 * n, info = 0;
    std::vector<std::complex<double>> work(lwork);
    zgeqrf_(&n, &n, v.data(), &n, tau.data(), work.data(), &lwork, &info);
    zungqr_(&n, &n, &n, v.data(), &n, tau.data(), work.data(), &lwork, &info);
    return v;
}

Matrix fromInterleaved(int32_t rows, int32_t cols, const std::vector<std::complex<double>>& z) {
    Matrix m = zeros(rows, cols, true);
    for (size_t i = 0; i < z.size(); ++i) {
        m.re[i] = z[i].real();
        m.im[i] = z[i].imag();
    }
    return m;
}

// c = op(x) * op(y) for n x n (or p x n times n x n) matrices.
std::vector<std::complex<double>> product(const char* tx, const char* ty, int m, int n, int k,
                                          const std::vector<std::complex<double>>& x, int ldx,
                                          const std::vector<std::complex<double>>& y, int ldy) {
    std::vector<std::complex<double>> c(static_cast<size_t>(m) * n);
    const std::complex<double> one = 1.0, zero = 0.0;
    zgemm_(tx, ty, &m, &n, &k, &one, x.data(), &ldx, y.data(), &ldy, &zero, c.data(), &m, 1, 1);
    return c;
}

// A lower Hessenberg A has its unknowns reversed; the solution must be the
// same as that of the unitarily similar full problem V^H A V, B V, whose
// solution is V^H X V.
TEST(ComplexPathReversal, MatchesAUnitarilySimilarFullProblem) {
    const int n = 7, p = 2;
    for (const char* domain : {"C", "D"}) {
        Matrix a = randomStable(domain[0], n, 71, true);
        for (int32_t c = 0; c < n; ++c)
            for (int32_t r = 0; r + 1 < c; ++r) {
                a(r, c) = 0.0;
                a.im[static_cast<size_t>(c) * n + r] = 0.0;
            }
        a.re[static_cast<size_t>(0) * n + 3] += 0.1;  // not upper Hessenberg
        const Matrix b = randomMatrix(p, n, 72, true);
        const auto v = randomUnitary(n, 73);
        const auto az = a.interleaved(), bz = b.interleaved();
        const Matrix similar = fromInterleaved(
            n, n, product("C", "N", n, n, n, v, n, product("N", "N", n, n, n, az, n, v, n), n));
        const Matrix bSimilar = fromInterleaved(p, n, product("N", "N", p, n, n, bz, p, v, n));

        const CallResult reversed = solve(domain, a, nullptr, b);
        const CallResult full = solve(domain, similar, nullptr, bSimilar);
        expectComplexFactor(reversed, n);
        expectComplexFactor(full, n);
        EXPECT_LT(residualOf(domain, a, nullptr, b, reversed.output), residualBound);
        const auto x = gramOf(reversed.output);
        const auto transformed =
            product("C", "N", n, n, n, v, n, product("N", "N", n, n, n, x, n, v, n), n);
        EXPECT_LT(relativeDifference(transformed, gramOf(full.output)), 1e-12) << domain;
    }
}

TEST(ComplexPathReversal, SolvesTridiagonalData) {
    const int n = 9;
    Matrix a = randomStable('D', n, 81, true);
    for (int32_t c = 0; c < n; ++c)
        for (int32_t r = 0; r < n; ++r)
            if (std::abs(r - c) > 1) {
                a(r, c) = 0.0;
                a.im[static_cast<size_t>(c) * n + r] = 0.0;
            }
    const Matrix b = randomMatrix(3, n, 82, true);
    const CallResult result = solve("D", a, nullptr, b);
    expectComplexFactor(result, n);
    EXPECT_LT(residualOf("D", a, nullptr, b, result.output), residualBound);
}

TEST(ComplexPathMixed, RealAWithComplexBAndComplexAWithRealB) {
    const int n = 12;
    for (const char* domain : {"C", "D"}) {
        const Matrix realA = randomStable(domain[0], n, 91),
                     complexB = randomMatrix(2, n, 92, true);
        const CallResult first = solve(domain, realA, nullptr, complexB);
        expectComplexFactor(first, n);
        EXPECT_LT(residualOf(domain, realA, nullptr, complexB, first.output), residualBound);

        const Matrix complexA = randomStable(domain[0], n, 93, true),
                     realB = randomMatrix(2, n, 94);
        const CallResult second = solve(domain, complexA, nullptr, realB);
        expectComplexFactor(second, n);
        EXPECT_LT(residualOf(domain, complexA, nullptr, realB, second.output), residualBound);
    }
}

// Real data flagged complex takes the complex path; both paths must give the
// same X.
TEST(ComplexPathAgreement, MatchesTheRealPathOnRealData) {
    for (const char* domain : {"C", "D"}) {
        for (int32_t n : {5, 40}) {
            const Matrix a = randomStable(domain[0], n, 101 + n), b = randomMatrix(3, n, 102 + n);
            Matrix flagged = a;
            flagged.im.assign(a.re.size(), 0.0);
            const CallResult realPath = solve(domain, a, nullptr, b);
            const CallResult complexPath = solve(domain, flagged, nullptr, b);
            ASSERT_EQ(realPath.status, 0);
            ASSERT_FALSE(realPath.outputComplex);
            expectComplexFactor(complexPath, n);
            EXPECT_LT(relativeDifference(gramOf(realPath.output), gramOf(complexPath.output)),
                      1e-11)
                << domain << " n = " << n;
        }
    }
}

TEST(ComplexPathHost, GivesIdenticalResultsFromEightThreads) {
    const int32_t n = 20;
    // Eigenvalues in the disc of radius 0.45 about -0.5: stable in both domains.
    Matrix a = randomStable('D', n, 141, true);
    for (double& x : a.re) x *= 0.5;
    for (double& x : a.im) x *= 0.5;
    for (int32_t i = 0; i < n; ++i) a(i, i) -= 0.5;
    const Matrix b = randomMatrix(3, n, 142, true);
    const CallResult continuous = solve("C", a, nullptr, b), discrete = solve("D", a, nullptr, b);
    ASSERT_EQ(continuous.status, 0);
    ASSERT_EQ(discrete.status, 0);
    const int mismatches = countMismatchesFromThreads([&](int thread, int call) {
        const bool isContinuous = (call + thread) % 2 == 0;
        const CallResult result = solve(isContinuous ? "C" : "D", a, nullptr, b);
        const CallResult& expected = isContinuous ? continuous : discrete;
        return result.status == 0 && result.report.blocksReclaimed == 0 &&
               result.output.re == expected.output.re && result.output.im == expected.output.im;
    });
    EXPECT_EQ(mismatches, 0);
}

TEST(ComplexPathEmpty, ReturnsComplexZeros) {
    Matrix unstable = randomStable('C', 4, 111, true);
    for (int32_t i = 0; i < 4; ++i) unstable(i, i) += 5.0;
    for (const char* domain : {"C", "D"}) {
        const CallResult noRows = solve(domain, unstable, nullptr, zeros(0, 4));
        ASSERT_EQ(noRows.status, 0) << noRows.message;
        ASSERT_TRUE(noRows.outputComplex);
        EXPECT_EQ(noRows.output.re, std::vector<double>(16, 0.0));
        EXPECT_EQ(noRows.output.im, std::vector<double>(16, 0.0));
        EXPECT_EQ(noRows.report.blocksReclaimed, 0);
        const CallResult noOrder = solve(domain, zeros(0, 0, true), nullptr, zeros(2, 0));
        ASSERT_EQ(noOrder.status, 0) << noOrder.message;
        EXPECT_TRUE(noOrder.outputComplex);
        EXPECT_EQ(noOrder.output.rows, 0);
        EXPECT_EQ(noOrder.output.cols, 0);
    }
}

struct FailureCase {
    const char* name;
    const char* domain;
    std::complex<double> eigenvalue;  // placed on the diagonal of a diagonal A
    const char* identifier;
    const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class ComplexPathFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ComplexPathFailure, RaisesAndReclaimsItsBlocks) {
    const FailureCase& c = GetParam();
    const int32_t n = 3;
    Matrix a = zeros(n, n, true);
    a(0, 0) = c.domain[0] == 'C' ? -1.0 : 0.5;
    a(1, 1) = c.eigenvalue.real();
    a.im[static_cast<size_t>(1) * n + 1] = c.eigenvalue.imag();
    a(2, 2) = c.domain[0] == 'C' ? -2.0 : 0.25;
    const Matrix b = randomMatrix(2, n, 121, true);
    std::vector<TvValue*> inputs = {tvNewText(c.domain), makeValue(a), makeValue(zeros(0, 0)),
                                    makeValue(b)};
    const CallResult result = callModule(inputs);
    EXPECT_EQ(readValue(inputs[1]).re, a.re);
    EXPECT_EQ(readValue(inputs[1]).im, a.im);
    EXPECT_EQ(readValue(inputs[3]).im, b.im);
    for (TvValue* input : inputs) tvDestroy(input);
    ASSERT_EQ(result.status, 1);
    EXPECT_EQ(result.identifier, c.identifier);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.report.blocksTaken, 3);
    EXPECT_EQ(result.report.blocksReclaimed, 3);
}

const char* const singularId = "Quellor:foundation:SingularLyapChol";
const char* const singularText = "Lyapunov equation is nearly singular.";
const char* const unstableId = "Quellor:foundation:gramchol4";
const char* const unstableText = "A or (A,E) must have stable eigenvalues.";

INSTANTIATE_TEST_SUITE_P(
    Cases, ComplexPathFailure,
    ::testing::Values(
        FailureCase{"continuousImaginaryAxis", "C", {0.0, 2.0}, singularId, singularText},
        FailureCase{"continuousNegativeZero", "C", {-0.0, -1.0}, singularId, singularText},
        FailureCase{"continuousRightHalfPlane", "C", {0.25, 1.0}, unstableId, unstableText},
        FailureCase{"discreteUnitCircle", "D", {0.0, 1.0}, singularId, singularText},
        FailureCase{"discreteOne", "D", {-1.0, 0.0}, singularId, singularText},
        FailureCase{"discreteOutside", "D", {0.8, 0.8}, unstableId, unstableText}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComplexPathFailure, ReportsAFailedSchurReduction) {
    Matrix a = randomStable('C', 5, 131, true);
    a(3, 1) = std::numeric_limits<double>::quiet_NaN();
    const CallResult result = solve("C", a, nullptr, randomMatrix(2, 5, 132, true));
    ASSERT_EQ(result.status, 1);
    EXPECT_EQ(result.identifier, "quellor:UnexpectedFailure");
    EXPECT_EQ(result.message, "Schur decomposition of A matrix failed.");
    EXPECT_EQ(result.report.blocksReclaimed, 3);
}

}  // namespace
