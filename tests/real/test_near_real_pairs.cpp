// Pairs of eigenvalues that are real, or a double real eigenvalue, to
// rounding: a 2 x 2 block whose imaginary part is tiny beside its real part
// (with a zero column of B), one whose superdiagonal element is below
// rounding of the block, nearly defective pencils, and double eigenvalues
// of a symmetric A. Each equation is well conditioned; the module must
// return a factor that solves it, on the real and complex paths, with and
// without E, and the factor must agree with a Kronecker solve; so must the
// real routes' own factor, before the certificate could hand the problem
// to a second route. The rows of data near overflow are checked on the
// factor of the data scaled down by a power of two, which the equation's
// homogeneity ties to it exactly. A row with a complex B takes the complex
// path alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/real/route_calls.h"
#include "tests/support/harness.h"
#include "tests/support/oracles.h"

namespace {

struct PairCase {
    const char* name;
    char domain;
    int32_t n;
    std::vector<double> a;  // row by row
    std::vector<double> e;  // row by row; empty: no E
    std::vector<double> b;  // row by row, bRows rows
    double bScale = 1.0;    // B times this
    int32_t bRows = 1;
    std::vector<double> bImag = {};  // row by row; empty: a real B
};

Matrix rightHandSide(const PairCase& c) {
    Matrix b = fromRows(c.bRows, c.n, c.b);
    if (!c.bImag.empty()) {
        const Matrix imaginary = fromRows(c.bRows, c.n, c.bImag);
        b.imag = imaginary.real;
        b.complex = true;
    }
    for (double& x : b.real) x *= c.bScale;
    for (double& x : b.imag) x *= c.bScale;
    return b;
}

void PrintTo(const PairCase& c, std::ostream* out) { *out << c.name; }

// A 4 x 4 symmetric A with the double eigenvalues -0.0207 and -0.0640:
// V diag(...) V^T for the Householder reflection V = I - 2 v v^T / v^T v,
// v = (1, 2, 3, 4).
std::vector<double> doubleEigenvalues() {
    const double v[4] = {1.0, 2.0, 3.0, 4.0}, vv = 30.0;
    const double lambda[4] = {-0.0207, -0.0207, -0.0640, -0.0640};
    std::vector<double> a(16, 0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) {
                const double vik = (i == k ? 1.0 : 0.0) - 2.0 * v[i] * v[k] / vv;
                const double vjk = (j == k ? 1.0 : 0.0) - 2.0 * v[j] * v[k] / vv;
                a[4 * i + j] += vik * lambda[k] * vjk;
            }
    return a;
}

const std::vector<double> kIdentity2 = {1.0, 0.0, 0.0, 1.0};
const std::vector<double> kIdentity4 = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const double kHuge = std::ldexp(1.5, 1023);

// The module on the real and the complex path (real data flagged complex
// there), or on the complex path alone for a complex B.
void expectTheModuleSolvesIt(const PairCase& c) {
    const Matrix a = fromRows(c.n, c.n, c.a);
    const Matrix e = c.e.empty() ? zeros(0, 0) : fromRows(c.n, c.n, c.e);
    const Matrix* ePointer = c.e.empty() ? nullptr : &e;
    const char domain[2] = {c.domain, '\0'};
    for (const bool complexPath : {false, true}) {
        if (complexPath && ePointer != nullptr) continue;
        if (!complexPath && !c.bImag.empty()) continue;
        Matrix bCall = rightHandSide(c);
        if (complexPath && !bCall.complex)
            bCall.imag.assign(bCall.real.size(), 0.0), bCall.complex = true;
        const CallResult result = solve(domain, a, ePointer, bCall);
        ASSERT_EQ(result.status, 0)
            << c.name << (complexPath ? " complex: " : ": ") << result.message;
        Matrix u = result.output;
        // Near overflow, the factor scaled down with B.
        const int shift = c.bScale == 1.0 ? 0 : -std::ilogb(c.bScale);
        for (double& x : u.real) x = std::ldexp(x, shift);
        for (double& x : u.imag) x = std::ldexp(x, shift);
        for (double& x : bCall.real) x = std::ldexp(x, shift);
        for (double& x : bCall.imag) x = std::ldexp(x, shift);
        EXPECT_LT(scaledResidual(c.domain, a, ePointer, bCall, u), residualThreshold)
            << (complexPath ? "complex path" : "real path");
        const OracleSolution oracle = kroneckerSolve(c.domain, a, ePointer, bCall);
        EXPECT_LT(oracleDistance(oracle, u), residualThreshold)
            << (complexPath ? "complex path" : "real path");
    }
}

class NearRealPairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(NearRealPairs, SolveTheEquation) { expectTheModuleSolvesIt(GetParam()); }

// The real route's own factor, before the certificate: the route without E
// or the pencil route.
TEST_P(NearRealPairs, TheRealRouteSolvesItWithoutASecondRoute) {
    const PairCase& c = GetParam();
    const Matrix a = fromRows(c.n, c.n, c.a);
    const Matrix e = c.e.empty() ? zeros(0, 0) : fromRows(c.n, c.n, c.e);
    const Matrix* ePointer = c.e.empty() ? nullptr : &e;
    Matrix b = rightHandSide(c);
    const HostProblem host(c.domain, a, ePointer, b);
    int exponent = 0;
    std::string raised;
    Matrix u = firstRouteFactor(host.problem(), &exponent, &raised);
    ASSERT_EQ(raised, "") << c.name;
    // Near overflow, the factor and B scaled down.
    const int shift = c.bScale == 1.0 ? 0 : -std::ilogb(c.bScale);
    for (double& x : u.real) x = std::ldexp(x, exponent + shift);
    for (double& x : b.real) x = std::ldexp(x, shift);
    EXPECT_LT(scaledResidual(c.domain, a, ePointer, b, u), residualThreshold);
    EXPECT_LT(oracleDistance(kroneckerSolve(c.domain, a, ePointer, b), u), residualThreshold);
}

// A pair whose superdiagonal element lies far below rounding of the block
// (4e-32 beside 0.22): A = S T^-1 for S = [-0.481 -5.03e-32; 0.138 -0.936]
// and T = diag(0.633, 1.23), as a pencil's 2 x 2 block reduces to it, with
// its second column of B zero. The Schur form's rotation leaves 1.5e-16
// in that column, and the pair's formulas lost the factor (NaN).
const std::vector<double> kLowerTriangularPair = {-0.75942923706302989,
                                                  -4.0802831561898415e-32,
                                                  0.0,  //
                                                  0.21882301742620461,
                                                  -0.75942923706303,
                                                  0.0,  //
                                                  0.0,
                                                  0.0,
                                                  -1.6183757133875436};
const std::vector<double> kLowerTriangularPairB = {0.5769911687249426, 0.0, 0.8793347649870749};
const std::vector<double> kIdentity3 = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Found by the fuzzer (an order-132 block-diagonal A with nearly real and
// nearly defective pairs, B's columns graded to 1e-300), cut down to the
// blocks that keep the fault: a pair, a nearly defective block and a
// nearly real pair of A, and a complex B whose columns fall from 1e-3 to
// 1e-300. The discrete recursion's steps leave subnormal elements on the
// diagonal of its right-hand-side factor, whose rows carry elements of
// 1e-3; the row's phase taken as d / |d| with |d| rounded to the subnormal
// grid scaled the row by 1 + 4e-10 and more, and the complex path's factor
// failed its certificate (scaled residual 1e10 on the order-132 problem).
const std::vector<double> kGradedPairs = {
    0.83, 0.0,   0.0,  0.0,    0.0,       0.0,   0.0,      0.0,     //
    0.0,  0.65,  0.17, 0.0,    0.0,       0.0,   0.0,      0.0,     //
    0.0,  -0.19, 0.29, 0.0,    0.0,       0.0,   0.0,      0.0,     //
    0.0,  0.0,   0.0,  -0.252, 0.0,       0.0,   0.0,      0.0,     //
    0.0,  0.0,   0.0,  0.0,    0.523,     5.68,  0.0,      0.0,     //
    0.0,  0.0,   0.0,  0.0,    -1.12e-31, 0.523, 0.0,      0.0,     //
    0.0,  0.0,   0.0,  0.0,    0.0,       0.0,   0.0827,   -0.665,  //
    0.0,  0.0,   0.0,  0.0,    0.0,       0.0,   1.98e-23, 0.0827};
const std::vector<double> kGradedPairsB = {
    0.0045,  -1e-282,   0.0, 2e-287,    2.5e-300,  0.0, 0.0, 0.0,  //
    0.001,   -3.7e-283, 0.0, -1.9e-288, -5.3e-302, 0.0, 0.0, 0.0,  //
    0.0024,  -9.3e-283, 0.0, -2.1e-287, 1.4e-300,  0.0, 0.0, 0.0,  //
    -0.0011, -1.7e-282, 0.0, 1.9e-288,  8.9e-301,  0.0, 0.0, 0.0};
const std::vector<double> kGradedPairsBImag = {
    0.0014,  -1.5e-282, 0.0, 1.1e-287,  -3.4e-300, 0.0, 0.0, 0.0,  //
    0.00086, -1.3e-282, 0.0, -4.1e-288, 3.9e-301,  0.0, 0.0, 0.0,  //
    0.0063,  -2.4e-283, 0.0, -2.2e-288, 3.3e-300,  0.0, 0.0, 0.0,  //
    -0.002,  -2.5e-282, 0.0, -1.1e-287, 1.8e-301,  0.0, 0.0, 0.0};

// The same blocks in continuous time (A - I).
std::vector<double> shiftedByMinusOne(std::vector<double> a, int32_t n) {
    for (int32_t i = 0; i < n; ++i) a[static_cast<size_t>(i) * n + i] -= 1.0;
    return a;
}

const std::vector<double> kIdentity8 = [] {
    std::vector<double> e(64, 0.0);
    for (int i = 0; i < 8; ++i) e[static_cast<size_t>(i) * 9] = 1.0;
    return e;
}();

INSTANTIATE_TEST_SUITE_P(
    Reproducers, NearRealPairs,
    ::testing::Values(
        // Imaginary parts 9e-15 and 9.3e-15 beside real parts 0.5 and 0.085,
        // B missing the first column.
        PairCase{"nearlyRealPairD", 'D', 2, {0.5, 2e-14, -4e-15, 0.5}, {}, {0.0, 1.0}},
        PairCase{"nearlyRealPairC", 'C', 2, {-0.0854, 3.6e-15, -2.4e-14, -0.0854}, {}, {0.0, 1.0}},
        PairCase{"nearlyRealPairD_withE",
                 'D',
                 2,
                 {1.0, 4e-14, -8e-15, 1.0},
                 {2.0, 0.0, 0.0, 2.0},
                 {0.0, 1.0}},
        PairCase{"nearlyRealPairC_withE",
                 'C',
                 2,
                 {-0.0854, 3.6e-15, -2.4e-14, -0.0854},
                 kIdentity2,
                 {0.0, 1.0}},
        // Nearly defective pencils: eigenvalues -0.9 +- 3.8e-9 i, and a
        // double eigenvalue 0.5 of E^-1 A that rounding makes a pair.
        PairCase{
            "nearlyDefectiveC_withE", 'C', 2, {-1.0, 0.5, -0.02, -0.8}, kIdentity2, {1.0, 1.0}},
        PairCase{"nearlyDefectiveD_withE",
                 'D',
                 2,
                 {1.4, 0.5, -0.16, 0.3},
                 {2.0, 0.0, 0.0, 1.0},
                 {1.0, 1.0}},
        PairCase{"nearlyDefectiveC", 'C', 2, {-1.0, 0.5, -0.02, -0.8}, {}, {1.0, 1.0}},
        // Two double eigenvalues of a symmetric A.
        PairCase{"doubleEigenvaluesC_withE",
                 'C',
                 4,
                 doubleEigenvalues(),
                 kIdentity4,
                 {1.0, -0.5, 0.25, 2.0}},
        PairCase{"doubleEigenvaluesC", 'C', 4, doubleEigenvalues(), {}, {1.0, -0.5, 0.25, 2.0}},
        // B = 1.5 2^1023 [1 1]: U is representable, and so must be what
        // the route computes on the way.
        PairCase{"hugeRightHandSideC_withE",
                 'C',
                 2,
                 {-1.0, 0.5, -0.02, -0.8},
                 kIdentity2,
                 {1.0, 1.0},
                 kHuge},
        PairCase{"hugeRightHandSideD_withE",
                 'D',
                 2,
                 {0.5, 0.1, 0.0, 0.25},
                 kIdentity2,
                 {1.0, 1.0},
                 kHuge},
        PairCase{"hugeRightHandSideC", 'C', 2, {-1.0, 0.5, -0.02, -0.8}, {}, {1.0, 1.0}, kHuge},
        PairCase{"hugeRightHandSideD", 'D', 2, {0.5, 0.1, 0.0, 0.25}, {}, {1.0, 1.0}, kHuge},
        // Superdiagonal elements below rounding of their blocks.
        PairCase{"lowerTriangularPairC", 'C', 3, kLowerTriangularPair, {}, kLowerTriangularPairB},
        PairCase{"lowerTriangularPairC_withE", 'C', 3, kLowerTriangularPair, kIdentity3,
                 kLowerTriangularPairB},
        // The pencil whose block reduces to it: A = S, E = T.
        PairCase{"lowerTriangularPencilC",
                 'C',
                 3,
                 {-0.48065934997114207, -5.0275466842021869e-32, 0.0, 0.1384978667947622,
                  -0.93573553514058905, 0.0, 0.0, 0.0, -0.5543351735253389},
                 {0.63292183986754913, 0.0, 0.0, 0.0, 1.2321563214492441, 0.0, 0.0, 0.0,
                  0.34252563786008527},
                 {0.36519031209671815, 0.0, 0.30119470126974601}},
        PairCase{"lowerTriangularPairD",
                 'D',
                 3,
                 {0.5, -4e-32, 0.0, 0.22, 0.5, 0.0, 0.0, 0.0, 0.3},
                 {},
                 {0.58, 1.5e-16, 0.88}},
        PairCase{"lowerTriangularPairD_withE",
                 'D',
                 3,
                 {0.5, -4e-32, 0.0, 0.22, 0.5, 0.0, 0.0, 0.0, 0.3},
                 kIdentity3,
                 {0.58, 1.5e-16, 0.88}},
        // Graded columns of B: the real part of the complex B below, on
        // the real routes.
        PairCase{"gradedColumnsD", 'D', 8, kGradedPairs, {}, kGradedPairsB, 1.0, 4},
        PairCase{"gradedColumnsD_withE", 'D', 8, kGradedPairs, kIdentity8, kGradedPairsB, 1.0, 4},
        PairCase{"gradedColumnsC_withE", 'C', 8, shiftedByMinusOne(kGradedPairs, 8), kIdentity8,
                 kGradedPairsB, 1.0, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows with a complex B, which only the complex path takes.
class NearRealPairsWithComplexB : public ::testing::TestWithParam<PairCase> {};

TEST_P(NearRealPairsWithComplexB, SolveTheEquation) { expectTheModuleSolvesIt(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Reproducers, NearRealPairsWithComplexB,
    ::testing::Values(
        PairCase{
            "gradedColumnsD", 'D', 8, kGradedPairs, {}, kGradedPairsB, 1.0, 4, kGradedPairsBImag},
        PairCase{"gradedColumnsC",
                 'C',
                 8,
                 shiftedByMinusOne(kGradedPairs, 8),
                 {},
                 kGradedPairsB,
                 1.0,
                 4,
                 kGradedPairsBImag}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
