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
// homogeneity ties to it exactly.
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
    std::vector<double> b;  // one row
    double bScale = 1.0;    // B times this
};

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

class NearRealPairs : public ::testing::TestWithParam<PairCase> {};

TEST_P(NearRealPairs, SolveTheEquation) {
    const PairCase& c = GetParam();
    const Matrix a = fromRows(c.n, c.n, c.a);
    const Matrix e = c.e.empty() ? zeros(0, 0) : fromRows(c.n, c.n, c.e);
    Matrix b = fromRows(1, c.n, c.b);
    const Matrix* ePointer = c.e.empty() ? nullptr : &e;
    const char domain[2] = {c.domain, '\0'};
    for (const bool complexPath : {false, true}) {
        if (complexPath && ePointer != nullptr) continue;
        Matrix bCall = b;
        for (double& x : bCall.real) x *= c.bScale;
        if (complexPath) bCall.imag.assign(bCall.real.size(), 0.0), bCall.complex = true;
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

// The real route's own factor, before the certificate: the route without E
// or the pencil route.
TEST_P(NearRealPairs, TheRealRouteSolvesItWithoutASecondRoute) {
    const PairCase& c = GetParam();
    const Matrix a = fromRows(c.n, c.n, c.a);
    const Matrix e = c.e.empty() ? zeros(0, 0) : fromRows(c.n, c.n, c.e);
    const Matrix* ePointer = c.e.empty() ? nullptr : &e;
    Matrix b = fromRows(1, c.n, c.b);
    for (double& x : b.real) x *= c.bScale;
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
                 {0.58, 1.5e-16, 0.88}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
