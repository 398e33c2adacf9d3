// The scaled residual is a ratio that does not change when B and U are
// multiplied by the same power of two, nor, with E, when A and E are
// multiplied by one and U divided by it; so it must give the same value for
// data of extreme scale as for the same data near 1, instead of NaN from an
// X = U^H U that underflows or overflows.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/harness.h"

namespace {

struct ScaleCase {
    const char* name;
    char domain;
    bool hasE;
    int exponentOfB;   // B and U times 2^exponentOfB
    int exponentOfAE;  // with E: A and E times 2^exponentOfAE, U divided by it
};

void PrintTo(const ScaleCase& c, std::ostream* out) { *out << c.name; }

class ResidualScale : public ::testing::TestWithParam<ScaleCase> {};

Matrix scaled(Matrix m, double factor) {
    for (double& x : m.real) x *= factor;
    for (double& x : m.imag) x *= factor;
    return m;
}

TEST_P(ResidualScale, GivesTheValueOfTheUnscaledData) {
    const ScaleCase c = GetParam();
    const char domain[2] = {c.domain, '\0'};
    const Matrix a = structuredStable(c.domain, 12, 7, Structure::full);
    const Matrix e = nearIdentity(12, 8);
    const Matrix b = randomMatrix(2, 12, 9);
    const CallResult result = solve(domain, a, c.hasE ? &e : nullptr, b);
    ASSERT_EQ(result.status, 0) << result.message;
    const double reference = scaledResidual(c.domain, a, c.hasE ? &e : nullptr, b, result.output);
    ASSERT_LT(reference, residualThreshold);

    const double t = std::ldexp(1.0, c.exponentOfB), s = std::ldexp(1.0, c.exponentOfAE);
    const Matrix as = scaled(a, s), es = scaled(e, s), bs = scaled(b, t);
    const Matrix us = scaled(result.output, t / s);
    EXPECT_EQ(scaledResidual(c.domain, as, c.hasE ? &es : nullptr, bs, us), reference);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResidualScale,
                         ::testing::Values(ScaleCase{"C_tinyB", 'C', false, -990, 0},
                                           ScaleCase{"D_hugeB", 'D', false, 990, 0},
                                           ScaleCase{"C_E_tinyB", 'C', true, -990, 0},
                                           ScaleCase{"D_E_hugeAE", 'D', true, 0, 900},
                                           ScaleCase{"C_E_tinyAE_tinyB", 'C', true, -500, -400}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The unit of both metrics: A = -I/2 ("C") or A = 0 ("D") with B = I has the
// solution X = I; U = (1 + 2^-40) I gives X = (1 + 2^-39) I and the residual
// -2^-39 I, of norm 2^-39 sqrt(n). The terms' norms give the denominators:
//   "C":  eps (2 ||A|| ||E|| ||X|| + ||B||^2) = eps (n ||E|| + n)
//   "D":  eps ((||A||^2 + ||E||^2) ||X|| + ||B||^2) = eps (||E||^2 sqrt(n) + n)
// with ||E|| = 1 without E and sqrt(n) for an E = I given as data.
struct UnitCase {
    const char* name;
    char domain;
    int32_t n;
    bool identityAsE;
    double expected;
};

void PrintTo(const UnitCase& c, std::ostream* out) { *out << c.name; }

class ResidualUnit : public ::testing::TestWithParam<UnitCase> {};

Matrix scaledIdentity(int32_t n, double s) {
    Matrix m = zeros(n, n);
    for (int32_t i = 0; i < n; ++i) m(i, i) = s;
    return m;
}

TEST_P(ResidualUnit, CountsRoundingErrorsOfTheTerms) {
    const UnitCase c = GetParam();
    const Matrix a = scaledIdentity(c.n, c.domain == 'C' ? -0.5 : 0.0);
    const Matrix e = scaledIdentity(c.n, 1.0), b = scaledIdentity(c.n, 1.0);
    const Matrix u = scaledIdentity(c.n, 1.0 + std::ldexp(1.0, -40));
    const double value = scaledResidual(c.domain, a, c.identityAsE ? &e : nullptr, b, u);
    EXPECT_NEAR(value, c.expected, 1e-9 * c.expected);
}

// 2^-39 sqrt(n) / (2^-52 denominator) = 2^13 sqrt(n) / denominator.
constexpr double k4 = 8192.0 * 2.0;  // 2^13 sqrt(4)
INSTANTIATE_TEST_SUITE_P(Cases, ResidualUnit,
                         ::testing::Values(UnitCase{"C_noE_n4", 'C', 4, false, k4 / 8.0},
                                           UnitCase{"C_noE_n16", 'C', 16, false,
                                                    8192.0 * 4.0 / 32.0},
                                           UnitCase{"C_identityE_n4", 'C', 4, true, k4 / 12.0},
                                           UnitCase{"D_noE_n4", 'D', 4, false, k4 / 6.0},
                                           UnitCase{"D_identityE_n4", 'D', 4, true, k4 / 12.0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SolutionDistance, ComparesSolutionsInUnitsOfEps) {
    const Matrix one = scaledIdentity(3, 1.0);
    const Matrix near = scaledIdentity(3, 1.0 + std::ldexp(1.0, -40));
    EXPECT_NEAR(solutionDistance(one, near), 8192.0, 1e-6);  // 2^-39 / 2^-52
    EXPECT_EQ(solutionDistance(one, one), 0.0);

    // Different factors of the same semidefinite X: a row's sign or phase.
    Matrix u = fromRows(2, 2, {1.0, 2.0, 0.0, 0.0}), v = u;
    v(0, 0) = -1.0;
    v(0, 1) = -2.0;
    EXPECT_EQ(solutionDistance(u, v), 0.0);
    Matrix w = u;
    w.complex = true;
    w.imag = w.real;  // row times (1 + i) / sqrt(2)
    for (double& x : w.real) x /= std::sqrt(2.0);
    for (double& x : w.imag) x /= std::sqrt(2.0);
    EXPECT_LT(solutionDistance(u, w), 4.0);

    // Factors of 2^-600 or 2^600 give the same distance, not 0 / 0 or Inf.
    Matrix tiny = near, huge = near, tinyOne = one, hugeOne = one;
    for (double& x : tiny.real) x = std::ldexp(x, -600);
    for (double& x : tinyOne.real) x = std::ldexp(x, -600);
    for (double& x : huge.real) x = std::ldexp(x, 600);
    for (double& x : hugeOne.real) x = std::ldexp(x, 600);
    EXPECT_EQ(solutionDistance(tinyOne, tiny), solutionDistance(one, near));
    EXPECT_EQ(solutionDistance(hugeOne, huge), solutionDistance(one, near));

    Matrix notANumber = one;
    notANumber(1, 2) = std::nan("");
    EXPECT_TRUE(std::isnan(solutionDistance(one, notANumber)));
}

}  // namespace
