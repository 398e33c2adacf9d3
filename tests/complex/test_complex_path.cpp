// The complex path end to end through the host.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "common/fortran.h"
#include "core/errors.h"
#include "tests/support/blocks.h"
#include "tests/support/harness.h"

namespace {

void expectComplexFactor(const CallResult& result, int32_t n) {
    ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
    EXPECT_TRUE(result.inputsUnchanged);
    ASSERT_TRUE(result.output.complex);
    ASSERT_EQ(result.output.rows, n);
    ASSERT_EQ(result.output.columns, n);
    EXPECT_EQ(largestBelowDiagonal(result.output), 0.0);
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(result.output.imag[static_cast<size_t>(i) * n + i], 0.0) << "diagonal " << i;
}

struct ResidualCase {
    char domain;
    int32_t n, p;
    bool complexA = true, complexB = true;
    Structure structure = Structure::full;  // of A
    const char* variant = "";               // names the cases beyond the size table
};

std::string residualCaseName(const ResidualCase& c) {
    return std::string(1, c.domain) + "_n" + std::to_string(c.n) + "_p" + std::to_string(c.p) +
           c.variant;
}

void PrintTo(const ResidualCase& c, std::ostream* out) { *out << residualCaseName(c); }

class ComplexPathResidual : public ::testing::TestWithParam<ResidualCase> {};

TEST_P(ComplexPathResidual, SolvesTheEquation) {
    const ResidualCase& c = GetParam();
    const char domain[2] = {c.domain, '\0'};
    const uint32_t seed = static_cast<uint32_t>(c.n * 977 + c.p * 13 + c.domain);
    const Matrix a = randomStable(c.domain, c.n, seed, c.complexA, c.structure);
    const Matrix b = randomMatrix(c.p, c.n, seed + 1, c.complexB);
    const CallResult result = solve(domain, a, nullptr, b);
    expectComplexFactor(result, c.n);
    EXPECT_LT(scaledResidual(domain[0], a, nullptr, b, result.output), residualThreshold);
    EXPECT_TRUE(releasedEveryBlock(result.report));
}

std::vector<ResidualCase> residualCases() {
    std::vector<ResidualCase> cases;
    for (char domain : {'C', 'D'}) {
        for (int32_t n : {1, 2, 3, 24, 129, 200})
            for (int32_t p : std::set<int32_t>{std::max(1, n / 3), n, n + 4})
                cases.push_back({domain, n, p});
        // Real A with complex B and complex A with real B take the complex path.
        cases.push_back({domain, 12, 2, false, true, Structure::full, "_realA"});
        cases.push_back({domain, 12, 2, true, false, Structure::full, "_realB"});
    }
    // Tridiagonal data is both upper and lower Hessenberg: not reversed.
    cases.push_back({'D', 9, 3, true, true, Structure::tridiagonal, "_tridiagonal"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ComplexPathResidual, ::testing::ValuesIn(residualCases()),
                         [](const auto& info) { return residualCaseName(info.param); });

// A random unitary matrix from the QR factorisation of a random matrix.
std::vector<std::complex<double>> randomUnitary(int n, uint32_t seed) {
    std::vector<std::complex<double>> v = interleaved(randomMatrix(n, n, seed, true)), tau(n);
    int lwork = 64 * n, info = 0;
    std::vector<std::complex<double>> work(lwork);
    zgeqrf_(&n, &n, v.data(), &n, tau.data(), work.data(), &lwork, &info);
    zungqr_(&n, &n, &n, v.data(), &n, tau.data(), work.data(), &lwork, &info);
    return v;
}

// c = op(x) * op(y) for n x n (or p x n times n x n) matrices.
std::vector<std::complex<double>> product(const char* tx, const char* ty, int m, int n, int k,
                                          const std::vector<std::complex<double>>& x, int ldx,
                                          const std::vector<std::complex<double>>& y, int ldy) {
    std::vector<std::complex<double>> c(static_cast<size_t>(m) * n);
    const std::complex<double> one = 1.0, zero = 0.0;
    zgemm(tx, ty, &m, &n, &k, &one, x.data(), &ldx, y.data(), &ldy, &zero, c.data(), &m);
    return c;
}

// A lower Hessenberg A has its unknowns reversed; the solution must be the
// same as that of the unitarily similar full problem V^H A V, B V, whose
// solution is V^H X V.
TEST(ComplexPathReversal, MatchesAUnitarilySimilarFullProblem) {
    const int n = 7, p = 2;
    for (const char* domain : {"C", "D"}) {
        Matrix a = randomStable(domain[0], n, 71, true, Structure::lowerHessenberg);
        a(3, 0) += 0.1;  // not upper Hessenberg
        const Matrix b = randomMatrix(p, n, 72, true);
        const auto v = randomUnitary(n, 73);
        const auto az = interleaved(a), bz = interleaved(b);
        const Matrix similar = fromInterleaved(
            n, n, product("C", "N", n, n, n, v, n, product("N", "N", n, n, n, az, n, v, n), n));
        const Matrix bSimilar = fromInterleaved(p, n, product("N", "N", p, n, n, bz, p, v, n));

        const CallResult reversed = solve(domain, a, nullptr, b);
        const CallResult full = solve(domain, similar, nullptr, bSimilar);
        expectComplexFactor(reversed, n);
        expectComplexFactor(full, n);
        EXPECT_LT(scaledResidual(domain[0], a, nullptr, b, reversed.output), residualThreshold);
        // U V is a factor of V^H X V, the solution for the similar data.
        const Matrix moved = fromInterleaved(
            n, n, product("N", "N", n, n, n, interleaved(reversed.output), n, v, n));
        EXPECT_LT(solutionDistance(moved, full.output), agreementThreshold) << domain;
    }
}

// Real data flagged complex takes the complex path; both paths must give the
// same X.
TEST(ComplexPathAgreement, MatchesTheRealPathOnRealData) {
    for (const char* domain : {"C", "D"}) {
        for (int32_t n : {5, 40}) {
            const Matrix a = randomStable(domain[0], n, 101 + n), b = randomMatrix(3, n, 102 + n);
            Matrix flagged = a;
            flagged.complex = true;
            flagged.imag.assign(a.real.size(), 0.0);
            const CallResult realPath = solve(domain, a, nullptr, b);
            const CallResult complexPath = solve(domain, flagged, nullptr, b);
            ASSERT_EQ(realPath.status, 0);
            ASSERT_FALSE(realPath.output.complex);
            expectComplexFactor(complexPath, n);
            EXPECT_LT(solutionDistance(realPath.output, complexPath.output), agreementThreshold)
                << domain << " n = " << n;
        }
    }
}

TEST(ComplexPathHost, GivesIdenticalResultsFromEightThreads) {
    const int32_t n = 20;
    // Eigenvalues in the disc of radius 0.45 about -0.5: stable in both domains.
    Matrix a = randomStable('D', n, 141, true);
    for (double& x : a.real) x *= 0.5;
    for (double& x : a.imag) x *= 0.5;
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
               result.output.real == expected.output.real &&
               result.output.imag == expected.output.imag;
    });
    EXPECT_EQ(mismatches, 0);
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
    a.imag[static_cast<size_t>(1) * n + 1] = c.eigenvalue.imag();
    a(2, 2) = c.domain[0] == 'C' ? -2.0 : 0.25;
    const Matrix b = randomMatrix(2, n, 121, true);
    std::vector<TvValue*> inputs = {tvNewText(c.domain), toHostValue(a), toHostValue(zeros(0, 0)),
                                    toHostValue(b)};
    const CallResult result = callModule(inputs);
    EXPECT_EQ(fromHostValue(inputs[1]).real, a.real);
    EXPECT_EQ(fromHostValue(inputs[1]).imag, a.imag);
    EXPECT_EQ(fromHostValue(inputs[3]).imag, b.imag);
    for (TvValue* input : inputs) tvDestroy(input);
    ASSERT_EQ(result.status, 1);
    EXPECT_EQ(result.identifier, c.identifier);
    EXPECT_EQ(result.message, c.message);
    EXPECT_TRUE(leftEveryBlockToTheHost(result.report));
}

const char* const singularId = errors::nearlySingular.identifier;
const char* const singularText = errors::nearlySingular.message;
const char* const unstableId = errors::notStable.identifier;
const char* const unstableText = errors::notStable.message;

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

// A NaN in A made ZGEES fail ("Schur decomposition of A matrix failed.");
// the entry point now refuses such data before the path takes any block.
TEST(ComplexPathFailure, NeverHandsNaNToTheSchurReduction) {
    Matrix a = randomStable('C', 5, 131, true);
    a(3, 1) = std::numeric_limits<double>::quiet_NaN();
    const CallResult result = solve("C", a, nullptr, randomMatrix(2, 5, 132, true));
    ASSERT_EQ(result.status, 1);
    EXPECT_EQ(result.identifier, errors::inputArguments);
    EXPECT_EQ(result.message, errors::notFinite.message);
    EXPECT_EQ(result.report.blocksTaken, 0);
}

// B without rows: the zero factor at once, whatever A, as on the real path;
// no Schur form is computed, so no scratch block is taken.
TEST(ComplexPath, GivesTheZeroFactorAtOnceForNoRows) {
    const Matrix a = randomMatrix(40, 40, 133, true);  // not stable: nothing is judged
    for (const char* domain : {"C", "D"}) {
        const CallResult result = solve(domain, a, nullptr, zeros(0, 40, true));
        ASSERT_EQ(result.status, 0) << result.message;
        EXPECT_TRUE(result.output.complex);
        EXPECT_EQ(result.output.rows, 40);
        for (size_t i = 0; i < result.output.real.size(); ++i) {
            EXPECT_EQ(result.output.real[i], 0.0);
            EXPECT_EQ(result.output.imag[i], 0.0);
        }
        EXPECT_EQ(result.report.blocksTaken, 0);
    }
}

// A row of B whose elements span hundreds of decades. A = a I with B = b
// (one row) has X = b^H b / (-2 a) ("C") or b^H b / (1 - a^2) ("D"), of rank
// one: the factor's first row is b times the conjugate phase of b(1) over
// sqrt(-2 a) or sqrt(1 - a^2), and the rest is zero. The complex path once
// formed B's elements times 1/U(k,k) ("C"), which lost their digits in
// subnormal products (U(2,2) 8.4e-27 instead of rounding) or overflowed (a
// false "overflows" error), and took rho / U(k,k) from subnormal numbers of
// few digits ("D"), which made its steps non-unitary. The real path on the
// same data must agree.
struct ExtremeRowCase {
    const char* name;
    char domain;
    double diagonal;
    std::vector<double> row;
};

void PrintTo(const ExtremeRowCase& c, std::ostream* out) { *out << c.name; }

class ExtremeRowOfB : public ::testing::TestWithParam<ExtremeRowCase> {};

TEST_P(ExtremeRowOfB, GivesTheRankOneFactor) {
    const ExtremeRowCase& c = GetParam();
    const char domain[2] = {c.domain, '\0'};
    const auto n = static_cast<int32_t>(c.row.size());
    Matrix a = zeros(n, n), b = fromRows(1, n, c.row), exact = zeros(n, n);
    for (int32_t i = 0; i < n; ++i) a(i, i) = c.diagonal;
    const double size =
        c.domain == 'C' ? std::sqrt(-2.0 * c.diagonal) : std::sqrt(1.0 - c.diagonal * c.diagonal);
    const double sign = c.row[0] < 0.0 ? -1.0 : 1.0;
    for (int32_t j = 0; j < n; ++j) exact(0, j) = sign * c.row[static_cast<size_t>(j)] / size;
    Matrix aComplex = a, bComplex = b;
    for (Matrix* m : {&aComplex, &bComplex}) {
        m->complex = true;
        m->imag.assign(m->real.size(), 0.0);
    }
    for (const bool complexPath : {true, false}) {
        SCOPED_TRACE(complexPath ? "complex path" : "real path");
        const CallResult result =
            complexPath ? solve(domain, aComplex, nullptr, bComplex) : solve(domain, a, nullptr, b);
        ASSERT_EQ(result.status, 0) << result.message;
        EXPECT_LT(solutionDistance(result.output, exact), agreementThreshold);
        EXPECT_LT(scaledResidual(c.domain, a, nullptr, b, result.output), residualThreshold);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtremeRowOfB,
    ::testing::Values(ExtremeRowCase{"C_tinyLead", 'C', -1.0, {1e-298, 1e-24}},
                      ExtremeRowCase{"C_tinyTail", 'C', -1.0, {1.0, 1e-300, 1e-150}},
                      ExtremeRowCase{"C_subnormalLead", 'C', -0.5, {3e-310, -2e-20, 1e-5}},
                      ExtremeRowCase{"D_tinyLead", 'D', 0.5, {1e-298, 1e-24}},
                      ExtremeRowCase{"D_tinyTail", 'D', -0.3, {1.0, 1e-300, 1e-150}},
                      ExtremeRowCase{"D_subnormalLead", 'D', 0.9, {3e-310, -2e-20, 1e-5}}),
    [](const auto& info) { return std::string(info.param.name); });

// Found by the fuzzer: a diagonal complex A with elements of 1e-300 off the
// diagonal, whose Schur form and B Q carry subnormal elements; the discrete
// recursion met a subnormal rho at its third step.
TEST(ExtremeRowOfB, SubnormalStepOfTheDiscreteRecursion) {
    const int32_t n = 6;
    Matrix a = zeros(n, n, true);
    const dcomplex diagonal[] = {
        {-0.07083186096553014, -0.0383156253885072},  {-0.1604067119981118, -0.031511617937855604},
        {-0.08096463498030257, -0.05632447703594474}, {-0.14027020281894226, 0.09421813794341367},
        {0.05718172186586741, -0.004995187033398193}, {-0.07519366391069317, 0.013992463309058394}};
    for (int32_t i = 0; i < n; ++i) {
        a.real[a.index(i, i)] = diagonal[i].real();
        a.imag[a.index(i, i)] = diagonal[i].imag();
    }
    const int offDiagonal[][2] = {{0, 1}, {1, 0}, {1, 4}, {2, 1}, {2, 5},
                                  {3, 1}, {3, 4}, {4, 0}, {4, 3}};
    for (const auto& at : offDiagonal) a.real[a.index(at[0], at[1])] = 1e-300;
    a.real[a.index(4, 3)] = -1e-300;
    Matrix b = zeros(1, n, true);
    b.real = {0.0, -1e-300, 1e-300, 1e-300, 0.44779456133671658, 0.0};
    b.imag[4] = -0.78581127930384198;
    const CallResult result = solve("D", a, nullptr, b);
    ASSERT_EQ(result.status, 0) << result.message;
    EXPECT_LT(scaledResidual('D', a, nullptr, b, result.output), residualThreshold);
}

}  // namespace
