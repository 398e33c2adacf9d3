// Data of ordinary size goes through the complex path unscaled. For an upper
// triangular A the Schur reduction is exact (Q = I, T = A) and so is the
// back-transformation, so the module's factor equals, bit for bit, that of
// the factor solver called directly on A and B, up to the edges of the range
// in which nothing is scaled.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "complex/factor_solvers.h"
#include "tests/support/harness.h"

namespace {

Matrix scaled(Matrix m, double factor) {
    for (double& x : m.real) x *= factor;
    for (double& x : m.imag) x *= factor;
    return m;
}

std::vector<dcomplex> directFactor(char domain, const Matrix& t, const Matrix& b) {
    const int n = t.rows, p = b.rows;
    std::vector<dcomplex> tz = interleaved(t);  // the solver writes T and restores it
    std::vector<dcomplex> bz = interleaved(b), u(static_cast<size_t>(n) * n),
                          work(static_cast<size_t>(factorSolverWorkLength(n, p, domain)));
    int status = -1;
    if (domain == 'C') {
        solveContinuousFactor(n, p, tz.data(), bz.data(), u.data(), work.data(), &status);
    } else {
        solveDiscreteFactor(n, p, tz.data(), bz.data(), u.data(), work.data(), &status);
    }
    EXPECT_EQ(status, 0);
    return u;
}

TEST(UnscaledData, GivesTheFactorSolversOwnFactorBitForBit) {
    const double edge = std::ldexp(1.0, 79);
    struct Scales {
        const char* name;
        double a, b;
    };
    // A's largest elements lie between 1 and 2 (about), B's below 1; the
    // discrete-time A may only shrink.
    const Scales cases[] = {{"ordinary", 1.0, 1.0},      {"largeB", 1.0, edge},
                            {"smallB", 1.0, 1.0 / edge}, {"smallA", 1.0 / edge, 1.0},
                            {"largeA", edge, 1.0},       {"smallAlargeB", 1.0 / edge, edge}};
    const int32_t n = 9;
    for (const char domain : {'C', 'D'}) {
        for (const Scales& s : cases) {
            if (domain == 'D' && s.a > 1.0) continue;
            SCOPED_TRACE(std::string(1, domain) + " " + s.name);
            const Matrix t = scaled(stableTriangular(domain, n, 91), s.a / 2.0);
            const Matrix b = scaled(randomMatrix(2, n, 92, true), s.b / 4.0);
            const char text[2] = {domain, '\0'};
            const CallResult result = solve(text, t, nullptr, b);
            ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
            const std::vector<dcomplex> u = interleaved(result.output);
            EXPECT_EQ(u, directFactor(domain, t, b));
        }
    }
}

}  // namespace
