// The real path with E through the host, against routes and solvers that
// share none of its code: the route without E when E = I (decoupled modes,
// a nearly double real eigenvalue), SG03BD called directly on pencils where
// it is right, and the scaled residual on an ill-conditioned E.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/fortran.h"
#include "core/workspace.h"
#include "tests/support/harness.h"

namespace {

Matrix identity(int32_t n) {
    Matrix e = zeros(n, n);
    for (int32_t i = 0; i < n; ++i) e(i, i) = 1.0;
    return e;
}

// With E = I the route with E solves the equation and agrees with the route
// without E.
void expectAgreementWithTheRouteWithoutE(const char* domain, const Matrix& a, const Matrix& b,
                                         const std::string& label) {
    const Matrix e = identity(a.rows);
    const CallResult withE = solve(domain, a, &e, b);
    const CallResult withoutE = solve(domain, a, nullptr, b);
    ASSERT_EQ(withE.status, 0) << label << ": " << withE.message;
    ASSERT_EQ(withoutE.status, 0) << label << ": " << withoutE.message;
    EXPECT_LT(scaledResidual(domain[0], a, &e, b, withE.output), residualThreshold) << label;
    EXPECT_LT(solutionDistance(withE.output, withoutE.output), agreementThreshold) << label;
}

// Diagonal A with B's columns zero for about 40 % of the modes and p = 2 n:
// with E = I the route with E must agree with the route without it.
TEST(PencilRoute, DecoupledModesWithTheIdentityAgreeWithTheRouteWithoutE) {
    for (const char* domain : {"C", "D"}) {
        for (int32_t n : {50, 80, 120, 200}) {
            const Matrix draws = randomMatrix(3, n, static_cast<uint32_t>(700 + n));
            Matrix a = zeros(n, n);
            Matrix b = randomMatrix(2 * n, n, static_cast<uint32_t>(800 + n));
            for (int32_t j = 0; j < n; ++j) {
                const double x = std::tanh(draws(0, j));  // in (-1, 1)
                a(j, j) = domain[0] == 'C' ? -1.15 + 0.85 * x : 0.9 * x;
                if (draws(1, j) < -0.25)
                    for (int32_t r = 0; r < 2 * n; ++r) b(r, j) = 0.0;
            }
            expectAgreementWithTheRouteWithoutE(domain, a, b,
                                                std::string(domain) + " n = " + std::to_string(n));
        }
    }
}

// A = [0.5 -s 0; s 0.5 0; 0 0 0.3] (shifted by -1 in continuous time): a
// pair of eigenvalues 0.5 +- s i that nears a double real one, with one row
// of B; a well-conditioned equation.
TEST(PencilRoute, NearlyDoubleRealEigenvalue) {
    for (const char* domain : {"C", "D"}) {
        for (double s : {1e-4, 1e-6, 1e-8, 1e-10, 1e-12}) {
            const double shift = domain[0] == 'C' ? -1.0 : 0.0;
            const Matrix a = fromRows(3, 3,
                                      {0.5 + shift, -s, 0.0, s, 0.5 + shift, 0.0,  //
                                       0.0, 0.0, 0.3 + shift});
            const Matrix b = fromRows(1, 3, {-1.15, -3.67, -1.48});
            expectAgreementWithTheRouteWithoutE(domain, a, b,
                                                std::string(domain) + " s = " + std::to_string(s));
        }
    }
}

// Found by the fuzzer: decoupled modes, a nearly real pair whose columns of
// B hold only subnormal elements, and subnormal couplings in A. The pair's
// rows of U have a subnormal diagonal and ordinary elements beside it; its
// right-hand side must keep its direction for the rest to come out right.
TEST(PencilRoute, SubnormalRightHandSideOfAPair) {
    const double d = std::numeric_limits<double>::denorm_min();
    const Matrix a = fromRows(5, 5,
                              {-0.6323154017489006,
                               0.0021925193712962377,
                               0.0,
                               d,
                               -d,  //
                               -0.0021925193712962377,
                               -0.6323154017489006,
                               -d,
                               0.0,
                               d,  //
                               0.0,
                               0.0,
                               -0.7252913055904194,
                               -0.3428229189888455,
                               0.0,  //
                               0.0,
                               0.0,
                               0.3428229189888455,
                               -0.7252913055904194,
                               0.0,  //
                               0.0,
                               d,
                               0.0,
                               0.0,
                               -0.6398054247407663});
    const Matrix b = fromRows(3, 5,
                              {-d, -d, 0.0, 0.00018608042782111605, 0.0,  //
                               -d, 0.0, 0.0, -0.11704532443899751, 0.0,   //
                               0.0, 0.0, -d, 0.0456160312857534, 0.0});
    Matrix e = zeros(5, 5);
    const double diagonal[] = {0.4316280192802204, 0.42034131841683714, 0.41568949268906,
                               0.45036550967475125, 0.4171057880137587};
    for (int32_t i = 0; i < 5; ++i) e(i, i) = diagonal[i];
    const CallResult result = solve("C", a, &e, b);
    ASSERT_EQ(result.status, 0) << result.message;
    EXPECT_LT(scaledResidual('C', a, &e, b, result.output), residualThreshold);
}

// SG03BD's factor, called directly (plain form, its own QZ), divided by its
// scale.
Matrix sg03bdFactor(char domain, Matrix a, Matrix e, const Matrix& b) {
    const int n = a.rows, p = b.rows, ldb = std::max(n, p);
    const auto lwork = static_cast<int>(workspaceLength(n, p));
    std::vector<double> factor(static_cast<size_t>(ldb) * n, 0.0), q(static_cast<size_t>(n) * n),
        z(q.size()), alphar(n), alphai(n), beta(n), dwork(lwork);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < p; ++r) factor[static_cast<size_t>(c) * ldb + r] = b(r, c);
    const char dico[2] = {domain, '\0'};
    double scale = 1.0;
    int info = 0;
    sg03bd(dico, "N", "N", &n, &p, a.real.data(), &n, e.real.data(), &n, q.data(), &n, z.data(), &n,
           factor.data(), &ldb, &scale, alphar.data(), alphai.data(), beta.data(), dwork.data(),
           &lwork, &info);
    EXPECT_EQ(info, 0);
    Matrix u = zeros(n, n);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) u(r, c) = factor[static_cast<size_t>(c) * ldb + r] / scale;
    return u;
}

// Random stable pencils with B of full rank, where SG03BD is right.
TEST(PencilRoute, AgreesWithSG03BD) {
    for (char domain : {'C', 'D'}) {
        for (int32_t n : {7, 40, 110}) {
            for (int32_t p : {2, n + 3}) {
                const uint32_t seed = static_cast<uint32_t>(900 + 7 * n + p);
                const Matrix a = structuredStable(domain, n, seed, Structure::full);
                const Matrix e = nearIdentity(n, seed + 1);
                const Matrix b = randomMatrix(p, n, seed + 2);
                const char text[2] = {domain, '\0'};
                const CallResult result = solve(text, a, &e, b);
                ASSERT_EQ(result.status, 0) << result.message;
                EXPECT_LT(solutionDistance(result.output, sg03bdFactor(domain, a, e, b)),
                          agreementThreshold)
                    << domain << " n " << n << " p " << p;
            }
        }
    }
}

// E = Q D with D spread over eight decades (Q orthogonal), A = F E for a
// stable F: the pencil's spectrum is F's whatever E's conditioning.
TEST(PencilRoute, IllConditionedE) {
    for (char domain : {'C', 'D'}) {
        for (int32_t n : {20, 130}) {
            const uint32_t seed = static_cast<uint32_t>(1000 + n);
            int order = n;
            Matrix q = randomMatrix(n, n, seed);
            std::vector<double> tau(n), work(static_cast<size_t>(64) * n);
            int info = 0, lwork = 64 * n;
            dgeqrf_(&order, &order, q.real.data(), &order, tau.data(), work.data(), &lwork, &info);
            dorgqr_(&order, &order, &order, q.real.data(), &order, tau.data(), work.data(), &lwork,
                    &info);
            Matrix e = q;
            for (int32_t j = 0; j < n; ++j)
                for (int32_t i = 0; i < n; ++i) e(i, j) *= std::pow(10.0, -8.0 * j / (n - 1));
            const Matrix f = structuredStable(domain, n, seed + 1, Structure::full);
            Matrix a = zeros(n, n);
            const double one = 1.0, zero = 0.0;
            dgemm("N", "N", &order, &order, &order, &one, f.real.data(), &order, e.real.data(),
                  &order, &zero, a.real.data(), &order);
            const Matrix b = randomMatrix(3, n, seed + 2);
            const char text[2] = {domain, '\0'};
            const CallResult result = solve(text, a, &e, b);
            ASSERT_EQ(result.status, 0) << result.message;
            EXPECT_LT(scaledResidual(domain, a, &e, b, result.output), residualThreshold)
                << domain << " " << n;
        }
    }
}

}  // namespace
