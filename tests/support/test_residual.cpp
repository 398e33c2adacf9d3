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
