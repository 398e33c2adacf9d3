// Data of ordinary size goes to SB03OD exactly as given: the module's
// factor equals, bit for bit, that of SB03OD called directly on the same
// data, up to the edges of the range in which nothing is scaled. (With E the
// module solves with solvers of its own; the extreme-scale tests cover its
// scaling.)
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "common/fortran.h"
#include "core/workspace.h"
#include "tests/support/harness.h"

namespace {

// The factor of SB03OD called directly in the plain form, divided by the
// solver's scale, with the module's workspace length.
Matrix directFactor(char domain, Matrix a, const Matrix& b) {
    const int n = a.rows, p = b.rows, ldb = std::max(n, p);
    const auto lwork = static_cast<int>(workspaceLength(n, p));
    std::vector<double> factor(static_cast<size_t>(ldb) * n, 0.0), q(static_cast<size_t>(n) * n),
        wr(n), wi(n), dwork(lwork);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < p; ++r) factor[static_cast<size_t>(c) * ldb + r] = b(r, c);
    const char dico[2] = {domain, '\0'};
    double scale = 1.0;
    int info = 0;
    sb03od(dico, "N", "N", &n, &p, a.real.data(), &n, q.data(), &n, factor.data(), &ldb, &scale,
           wr.data(), wi.data(), dwork.data(), &lwork, &info);
    EXPECT_EQ(info, 0);
    Matrix u = zeros(n, n);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) u(r, c) = factor[static_cast<size_t>(c) * ldb + r] / scale;
    return u;
}

Matrix scaled(Matrix m, double factor) {
    for (double& x : m.real) x *= factor;
    return m;
}

// Largest magnitudes just inside 2^-80 and 2^80, and ordinary ones.
TEST(UnscaledData, GivesTheSolversOwnFactorBitForBit) {
    const double edge = std::ldexp(1.0, 79);
    struct Scales {
        const char* name;
        double a, b;
    };
    const Scales cases[] = {{"ordinary", 1.0, 1.0},
                            {"largeB", 1.0, edge},
                            {"smallB", 1.0, 1.0 / edge},
                            {"largeA", edge, 1.0},
                            {"smallA", 1.0 / edge, 1.0},
                            {"largeAsmallB", edge, 1.0 / edge},
                            {"smallAlargeB", 1.0 / edge, edge}};
    const int32_t n = 7;
    for (const char* domain : {"C", "D"}) {
        for (const Scales& s : cases) {
            // In discrete time A's scale changes the equation.
            if (domain[0] == 'D' && s.a != 1.0) continue;
            SCOPED_TRACE(std::string(domain) + " " + s.name);
            const Matrix a0 = structuredStable(domain[0], n, 81, Structure::full);
            // Largest elements between 1 and 2, then the case's scale.
            const Matrix a = scaled(a0, s.a), b = scaled(randomMatrix(3, n, 83), s.b / 4.0);
            const CallResult result = solve(domain, a, nullptr, b);
            ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
            EXPECT_EQ(result.output.real, directFactor(domain[0], a, b).real);
        }
    }
}

}  // namespace
