// Data of ordinary size goes through the real path without E unscaled. For
// an A already in real Schur form (upper quasi-triangular in canonical
// form) DGEES returns T = A and Q = I exactly, and the back-transformation
// of a triangular factor is exact, so the module's factor equals, bit for
// bit, that of the factor solver called directly on A and B, up to the
// edges of the range in which nothing is scaled. (With E the extreme-scale
// tests cover the pencil route's scaling.)
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "real/factor_solvers.h"
#include "tests/support/harness.h"

namespace {

Matrix directFactor(char domain, const Matrix& t, Matrix b) {
    const int n = t.rows, p = b.rows;
    std::vector<double> work(static_cast<size_t>(realFactorSolverWorkLength(n, p, domain)));
    Matrix u = zeros(n, n);
    int status = -1;
    if (domain == 'C') {
        solveContinuousFactor(n, p, t.real.data(), b.real.data(), u.real.data(), work.data(),
                              &status);
    } else {
        solveDiscreteFactor(n, p, t.real.data(), b.real.data(), u.real.data(), work.data(),
                            &status);
    }
    EXPECT_EQ(status, 0);
    return u;
}

Matrix scaled(Matrix m, double factor) {
    for (double& x : m.real) x *= factor;
    return m;
}

// Largest magnitudes just inside 2^-80 and 2^80, and ordinary ones.
TEST(UnscaledData, GivesTheFactorSolversOwnFactorBitForBit) {
    const double edge = std::ldexp(1.0, 79);
    struct Scales {
        const char* name;
        double a, b;
    };
    // A's largest elements lie between 1 and 2 (about), B's below 1; the
    // discrete-time A may only shrink.
    const Scales cases[] = {{"ordinary", 1.0, 1.0},
                            {"largeB", 1.0, edge},
                            {"smallB", 1.0, 1.0 / edge},
                            {"largeA", edge, 1.0},
                            {"smallA", 1.0 / edge, 1.0},
                            {"largeAsmallB", edge, 1.0 / edge},
                            {"smallAlargeB", 1.0 / edge, edge}};
    for (const char domain : {'C', 'D'}) {
        for (const Scales& s : cases) {
            if (domain == 'D' && s.a > 1.0) continue;
            SCOPED_TRACE(std::string(1, domain) + " " + s.name);
            const Matrix t = scaled(stableQuasiTriangular(domain, {2, 1, 2, 2, 1, 1}, 81), s.a);
            const Matrix b = scaled(randomMatrix(3, t.rows, 83), s.b / 4.0);
            const char text[2] = {domain, '\0'};
            const CallResult result = solve(text, t, nullptr, b);
            ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
            EXPECT_EQ(result.output.real, directFactor(domain, t, b).real);
        }
    }
}

}  // namespace
