// The one stability verdict: eigenvalues on, near and off the boundary, its
// invariance under scaling and ordering, and the same verdict on every
// route for the same equation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/stability.h"
#include "tests/support/harness.h"

namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();

struct EigenvalueCase {
    const char* name;
    bool continuous;
    dcomplex alpha;
    double beta;
    double normA, normE;  // normE = 0: no E
    Verdict expected;
};

void PrintTo(const EigenvalueCase& c, std::ostream* out) { *out << c.name; }

class JudgeEigenvalue : public ::testing::TestWithParam<EigenvalueCase> {};

// Order 4: the margin is 4 eps times 2 (|beta| ||A|| + |alpha| ||E||) ("C")
// or 2 (|alpha| ||A|| + |beta| ||E||) ("D"), 1.8e-15 for the unit cases.
TEST_P(JudgeEigenvalue, DecidesBySideAndMargin) {
    const EigenvalueCase& c = GetParam();
    EXPECT_EQ(judgeEigenvalue(c.continuous, 4, c.alpha, c.beta, c.normA, c.normE), c.expected);
    // Scaling A, E and the eigenvalue's numerator and denominator together
    // changes nothing.
    for (const double s : {0x1p-400, 0x1p400}) {
        const bool withE = c.normE > 0.0;
        const double t = withE ? s : 1.0;  // without E only "C" scales with A
        if (!withE && !c.continuous) continue;
        EXPECT_EQ(
            judgeEigenvalue(c.continuous, 4, c.alpha * s, c.beta * t, c.normA * s, c.normE * s),
            c.expected)
            << "scaled by " << s;
    }
}

const dcomplex i1(0.0, 1.0);
using V = Verdict;
INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeEigenvalue,
    ::testing::Values(
        EigenvalueCase{"C_stable", true, -1.0, 1.0, 1.0, 0.0, V::stable},
        EigenvalueCase{"C_onTheAxis", true, 3.0 * i1, 1.0, 3.0, 0.0, V::nearlySingular},
        EigenvalueCase{"C_insideTheMargin", true, -1e-16 + i1, 1.0, 1.0, 0.0, V::nearlySingular},
        EigenvalueCase{"C_justBeyondTheMargin", true, -4e-15, 1.0, 1.0, 0.0, V::stable},
        EigenvalueCase{"C_unstableInsideTheMargin", true, 1e-16, 1.0, 1.0, 0.0, V::nearlySingular},
        EigenvalueCase{"C_unstable", true, 4e-15, 1.0, 1.0, 0.0, V::unstable},
        EigenvalueCase{"C_tinyBesideA", true, -1e-300, 1.0, 1.0, 0.0, V::nearlySingular},
        EigenvalueCase{"C_pencilStable", true, -2.0, 2.0, 1.0, 1.0, V::stable},
        EigenvalueCase{"C_pencilNegativeBeta", true, 2.0, -2.0, 1.0, 1.0, V::stable},
        EigenvalueCase{"C_pencilInfinite", true, -1.0, 0.0, 1.0, 1.0, V::nearlySingular},
        EigenvalueCase{"D_stable", false, 0.5 * i1, 1.0, 1.0, 0.0, V::stable},
        EigenvalueCase{"D_onTheCircle", false, std::polar(1.0, 0.5), 1.0, 1.0, 0.0,
                       V::nearlySingular},
        EigenvalueCase{"D_insideTheMargin", false, std::polar(1.0 - 1.1e-16, 0.5), 1.0, 1.0, 0.0,
                       V::nearlySingular},
        EigenvalueCase{"D_justBeyondTheMargin", false, 1.0 - 2e-15, 1.0, 1.0, 0.0, V::stable},
        EigenvalueCase{"D_unstable", false, -(1.0 + 2e-15), 1.0, 1.0, 0.0, V::unstable},
        EigenvalueCase{"D_zero", false, 0.0, 1.0, 1.0, 0.0, V::stable},
        EigenvalueCase{"D_pencilOnTheCircle", false, 3.0 * i1, 3.0, 2.0, 2.0, V::nearlySingular},
        EigenvalueCase{"D_pencilInfinite", false, 1.0, 0.0, 1.0, 1.0, V::unstable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JudgeEigenvalues, DoNotDependOnTheOrderAndUnstableBeatsNearlySingular) {
    const std::vector<double> wr = {-1.0, 0.0, 0.5, -2.0}, wi = {0.0, 1.0, 0.0, 0.0};
    std::vector<double> wrReversed(wr.rbegin(), wr.rend()), wiReversed(wi.rbegin(), wi.rend());
    EXPECT_EQ(judgeEigenvalues(true, 4, wr.data(), wi.data(), 3.0), Verdict::unstable);
    EXPECT_EQ(judgeEigenvalues(true, 4, wrReversed.data(), wiReversed.data(), 3.0),
              Verdict::unstable);
    const std::vector<double> wrMarginal = {-1.0, 0.0, -0.5, -2.0};
    EXPECT_EQ(judgeEigenvalues(true, 4, wrMarginal.data(), wi.data(), 3.0),
              Verdict::nearlySingular);
    const std::vector<double> alphar = {-1.0, 0.0}, alphai = {0.0, 2.0}, beta = {1.0, 2.0};
    EXPECT_EQ(judgePencilEigenvalues(true, 2, alphar.data(), alphai.data(), beta.data(), 1.0, 1.0),
              Verdict::nearlySingular);
    const std::vector<dcomplex> t = {-1.0, 0.0, 5.0, -0.5};  // 2 x 2 upper triangular
    EXPECT_EQ(judgeTriangularDiagonal(true, 2, t.data(), 2, 5.0), Verdict::stable);
    EXPECT_EQ(judgeTriangularDiagonal(false, 2, t.data(), 2, 5.0), Verdict::nearlySingular);
}

// ---- the same verdict on every route --------------------------------------

struct RouteCase {
    const char* name;
    char domain;
    std::vector<double> a;   // 2 x 2, row by row
    const char* identifier;  // empty: a factor
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

class VerdictOnEveryRoute : public ::testing::TestWithParam<RouteCase> {};

Matrix flaggedComplex(Matrix m) {
    m.complex = true;
    m.imag.assign(m.real.size(), 0.0);
    return m;
}

// The real route, real data flagged complex through the complex route, and
// the route with E = I give the same verdict, whether the call layer takes
// the Schur route or the level-3 route first; a factor they return solves
// the equation.
TEST_P(VerdictOnEveryRoute, IsTheSame) {
    const RouteCase& c = GetParam();
    const char domain[2] = {c.domain, '\0'};
    const Matrix a = fromRows(2, 2, c.a), b = fromRows(1, 2, {1.0, 0.3});
    const Matrix identity = fromRows(2, 2, {1.0, 0.0, 0.0, 1.0});
    for (const char* callRoute : {"schur", "sign"}) {
        SCOPED_TRACE(callRoute);
        const CallResult results[] = {
            solveOnRoute(callRoute, domain, a, nullptr, b),
            solveOnRoute(callRoute, domain, flaggedComplex(a), nullptr, flaggedComplex(b)),
            solveOnRoute(callRoute, domain, a, &identity, b)};
        const char* const routes[] = {"real", "complex", "with E"};
        for (int r = 0; r < 3; ++r) {
            SCOPED_TRACE(routes[r]);
            EXPECT_EQ(results[r].identifier, c.identifier) << results[r].message;
            if (results[r].returned) {
                EXPECT_LT(
                    scaledResidual(c.domain, a, r == 2 ? &identity : nullptr, b, results[r].output),
                    residualThreshold);
            }
        }
    }
}

const char* const singular = errors::nearlySingular.identifier;
const char* const unstable = errors::notStable.identifier;
const double c5 = std::cos(0.5) * (1.0 - 1.1e-16), s5 = std::sin(0.5) * (1.0 - 1.1e-16);

INSTANTIATE_TEST_SUITE_P(
    Cases, VerdictOnEveryRoute,
    ::testing::Values(
        // Eigenvalues +-i, -1e-17 +- i, and -1e-300 beside -1: on the
        // boundary or within rounding of it.
        RouteCase{"C_rotation", 'C', {0.0, 1.0, -1.0, 0.0}, singular},
        RouteCase{"C_rotationNearlyOnTheAxis", 'C', {-1e-17, 1.0, -1.0, -1e-17}, singular},
        RouteCase{"C_tinyEigenvalue", 'C', {-1e-300, 0.5, 0.0, -1.0}, singular},
        RouteCase{"C_unstable", 'C', {0.5, 1.0, 0.0, -1.0}, unstable},
        RouteCase{"C_stable", 'C', {-1e-3, 1.0, -1.0, -1e-3}, ""},
        // A rotation by 0.5 whose eigenvalues have modulus 1 - 1.1e-16.
        RouteCase{"D_rotationOnTheCircle", 'D', {c5, -s5, s5, c5}, singular},
        RouteCase{"D_unstable", 'D', {1.5, 0.0, 0.0, 0.2}, unstable},
        RouteCase{"D_stable", 'D', {0.999 * c5, -0.999 * s5, 0.999 * s5, 0.999 * c5}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
