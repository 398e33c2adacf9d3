// The oracles against published and closed-form solutions, and the two
// oracles against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/residual.h"
#include "tests/support/oracles.h"
#include "tests/support/random_problems.h"

namespace {

double relativeDistance(const std::vector<dcomplex>& x, const std::vector<dcomplex>& y) {
    double difference = 0.0, size = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        difference += std::norm(x[i] - y[i]);
        size += std::norm(y[i]);
    }
    return std::sqrt(difference / size);
}

// SLICOT's SB03OD example program: A^T X + X A = -B^T B with an integer
// solution, printed in SB03OD.res.
TEST(KroneckerSolve, GivesSb03odsPublishedSolution) {
    const Matrix a = fromRows(4, 4,
                              {-1.0, 37.0, -12.0, -12.0, -1.0, -10.0, 0.0, 4.0, 2.0, -4.0, 7.0,
                               -6.0, 2.0, 2.0, 7.0, -9.0});
    const Matrix b = fromRows(5, 4, {1.0,  2.5,  1.0, 3.5, 0.0, 1.0,  0.0,  1.0,  -1.0, -2.5,
                                     -1.0, -1.5, 1.0, 2.5, 4.0, -5.5, -1.0, -2.5, -4.0, 3.5});
    const Matrix x = fromRows(
        4, 4,
        {1.0, 3.0, 2.0, -1.0, 3.0, 10.0, 5.0, -2.0, 2.0, 5.0, 6.0, -5.0, -1.0, -2.0, -5.0, 7.0});

    const OracleSolution oracle = kroneckerSolve('C', a, nullptr, b);

    EXPECT_LT(relativeDistance(oracle.x, interleaved(x)), 1e-12);
    EXPECT_GE(oracle.condition, 1.0);
}

// SLICOT's SG03BD example program: A^T X E + E^T X A = -B^T B, whose factor
// SG03BD.res prints to four decimals.
TEST(KroneckerSolve, GivesSg03bdsPublishedFactor) {
    const Matrix a = fromRows(3, 3, {-1.0, 3.0, -4.0, 0.0, 5.0, -2.0, -4.0, 4.0, 1.0});
    const Matrix e = fromRows(3, 3, {2.0, 1.0, 3.0, 2.0, 0.0, 1.0, 4.0, 5.0, 1.0});
    const Matrix b = fromRows(1, 3, {2.0, -1.0, 7.0});
    const Matrix u =
        fromRows(3, 3, {1.6003, -0.4418, -0.1523, 0.0, 0.6795, -0.2499, 0.0, 0.0, 0.2041});

    const OracleSolution oracle = kroneckerSolve('C', a, &e, b);

    // X = U^T U; the printed U carries an error of 5e-5 per element.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            double expected = 0.0;
            for (int k = 0; k < 3; ++k) expected += u(k, i) * u(k, j);
            EXPECT_NEAR(oracle.x[static_cast<size_t>(j) * 3 + i].real(), expected, 5e-4)
                << "X(" << i + 1 << "," << j + 1 << ")";
            EXPECT_NEAR(oracle.x[static_cast<size_t>(j) * 3 + i].imag(), 0.0, 1e-15);
        }
}

// n = 1: X = |b|^2 / (-2 Re(conj(a) e)) ("C"), |b|^2 / (|e|^2 - |a|^2) ("D").
struct ScalarCase {
    char domain;
    dcomplex a, e, b;
    bool withE;
};

class ScalarEquation : public testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarEquation, HasTheClosedFormSolution) {
    const ScalarCase& c = GetParam();
    const dcomplex e = c.withE ? c.e : dcomplex(1.0, 0.0);
    const double expected = std::norm(c.b) / (c.domain == 'C' ? -2.0 * (std::conj(c.a) * e).real()
                                                              : std::norm(e) - std::norm(c.a));

    const OracleSolution oracle =
        kroneckerSolve(c.domain, 1, 1, &c.a, c.withE ? &c.e : nullptr, &c.b);

    EXPECT_NEAR(oracle.x[0].real(), expected, 4e-16 * expected);
    EXPECT_EQ(oracle.x[0].imag(), 0.0);
    EXPECT_NEAR(oracle.condition, 1.0, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(BothDomains, ScalarEquation,
                         testing::Values(ScalarCase{'C', {-0.5, 3.0}, {}, {2.0, -1.0}, false},
                                         ScalarCase{'C', {-1e-6, 0.0}, {}, {1.0, 0.0}, false},
                                         ScalarCase{'C', {-3.0, 0.0}, {1.5, 0.0}, {0.5, 0.0}, true},
                                         ScalarCase{'D', {0.3, -0.9}, {}, {1.0, 1.0}, false},
                                         ScalarCase{'D', {0.999, 0.0}, {}, {1.0, 0.0}, false},
                                         ScalarCase{
                                             'D', {2.0, 0.0}, {-4.0, 0.0}, {3.0, 0.0}, true}));

// The two oracles reach X by unrelated routes; on the same triangular
// problem they agree, and so do their condition numbers (ZGECON on K and the
// norm estimator on solves, both within a small factor of the truth).
class TriangularAgainstKronecker : public testing::TestWithParam<char> {};

TEST_P(TriangularAgainstKronecker, AgreeOnX) {
    const char domain = GetParam();
    for (const auto& [n, p] : {std::pair{1, 1}, std::pair{5, 2}, std::pair{17, 3}}) {
        SCOPED_TRACE("n = " + std::to_string(n) + ", p = " + std::to_string(p));
        const std::vector<dcomplex> t = interleaved(stableTriangular(domain, n, 40 + n));
        const std::vector<dcomplex> b = interleaved(randomMatrix(p, n, 50 + n, true));

        const OracleSolution dense = kroneckerSolve(domain, n, p, t.data(), nullptr, b.data());
        const OracleSolution triangular = triangularSolve(domain, n, p, t.data(), b.data());

        EXPECT_LT(relativeDistance(triangular.x, dense.x),
                  residualThreshold * std::numeric_limits<double>::epsilon() * dense.condition);
        EXPECT_GT(triangular.condition, dense.condition / 4.0);
        EXPECT_LT(triangular.condition, dense.condition * 4.0);
    }
}

INSTANTIATE_TEST_SUITE_P(BothDomains, TriangularAgainstKronecker, testing::Values('C', 'D'));

// The distance of a factor: 0 for the exact Cholesky factor of a diagonal X,
// large for a factor wrong in the eighth digit, on a well-conditioned problem.
TEST(OracleDistance, SeparatesAnExactFactorFromAWrongOne) {
    // A = diag(-1, -2), B = I: X = diag(1/2, 1/4), U = diag(sqrt(1/2), 1/2).
    const Matrix a = fromRows(2, 2, {-1.0, 0.0, 0.0, -2.0});
    const Matrix b = fromRows(2, 2, {1.0, 0.0, 0.0, 1.0});
    const OracleSolution oracle = kroneckerSolve('C', a, nullptr, b);
    Matrix u = fromRows(2, 2, {std::sqrt(0.5), 0.0, 0.0, 0.5});

    EXPECT_LT(oracleDistance(oracle, u), 1.0);
    u(0, 1) = 1e-8;
    EXPECT_GT(oracleDistance(oracle, u), 1e6);
}

TEST(OracleDistance, ZeroRightHandSide) {
    const Matrix a = fromRows(2, 2, {-1.0, 0.5, 0.0, -2.0});
    const Matrix b = zeros(1, 2);
    const OracleSolution oracle = kroneckerSolve('C', a, nullptr, b);
    Matrix u = zeros(2, 2);

    EXPECT_EQ(oracleDistance(oracle, u), 0.0);
    u(1, 1) = 1e-100;
    EXPECT_EQ(oracleDistance(oracle, u), std::numeric_limits<double>::infinity());
}

TEST(KroneckerSolve, RefusesOrdersBeyondItsLimitAndUnknownDomains) {
    const Matrix a = zeros(kroneckerMaxOrder + 1, kroneckerMaxOrder + 1);
    const Matrix b = zeros(1, kroneckerMaxOrder + 1);
    EXPECT_THROW(kroneckerSolve('C', a, nullptr, b), std::invalid_argument);
    const Matrix one = fromRows(1, 1, {-1.0});
    EXPECT_THROW(kroneckerSolve('c', one, nullptr, one), std::invalid_argument);
}

}  // namespace
