// The level-3 route on its own: its factors solve the equation (the tests'
// scaled residual, which shares no code with the route), are upper
// triangular with a real non-negative diagonal, and agree with the Schur
// route's; equations it must not answer (unstable, on or near the stability
// boundary) get no factor from it, whatever the iteration does.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/errors.h"
#include "level3/sign_route.h"
#include "tests/support/harness.h"

namespace {

using level3::DiscreteMethod;
using level3::RouteOptions;
using level3::RouteResult;

struct Solved {
    RouteResult result;
    Matrix u;
};

// The route on the data of the matrices; E without columns is no E.
Solved bySign(char domain, const Matrix& a, const Matrix* e, const Matrix& b,
              RouteOptions options = {}) {
    Solved out;
    const int32_t n = a.rows;
    const bool complex = a.complex || b.complex;
    out.u = zeros(n, n, complex);
    if (complex) {
        const std::vector<dcomplex> az = interleaved(a), bz = interleaved(b);
        level3::Equation<dcomplex> q{domain == 'C', n, b.rows, az.data(), nullptr, bz.data()};
        std::vector<dcomplex> u(static_cast<size_t>(n) * n);
        out.result = level3::solveBySign(q, u.data(), options);
        if (out.result.solved) out.u = fromInterleaved(n, n, u);
    } else {
        level3::Equation<double> q{
            domain == 'C', n, b.rows, a.real.data(), e ? e->real.data() : nullptr, b.real.data()};
        out.result = level3::solveBySign(q, out.u.real.data(), options);
    }
    return out;
}

// A strongly non-normal stable A: Q T Q^T for a random orthogonal Q and an
// upper triangular T with a graded stable diagonal and a large part above
// (smaller in "D", where powers of A grow as the part above does).
Matrix nonNormal(char domain, int32_t n, uint32_t seed) {
    Matrix t = randomMatrix(n, n, seed);
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            if (i > j) t(i, j) = 0.0;
            if (i < j) t(i, j) *= (domain == 'C' ? 3.0 : 1.0) / std::sqrt(static_cast<double>(n));
        }
    for (int32_t i = 0; i < n; ++i)
        t(i, i) = domain == 'C' ? -0.5 - static_cast<double>(i) / n : 0.3 + 0.5 * i / n;
    Matrix q = randomMatrix(n, n, seed + 1);
    std::vector<double> tau(n), work(64 * static_cast<size_t>(n));
    int info = 0, lwork = static_cast<int>(work.size());
    dgeqrf_(&n, &n, q.real.data(), &n, tau.data(), work.data(), &lwork, &info);
    dorgqr_(&n, &n, &n, q.real.data(), &n, tau.data(), work.data(), &lwork, &info);
    Matrix qt = zeros(n, n), a = zeros(n, n);
    const double one = 1.0, zero = 0.0;
    dgemm("N", "N", &n, &n, &n, &one, q.real.data(), &n, t.real.data(), &n, &zero, qt.real.data(),
          &n);
    dgemm("N", "T", &n, &n, &n, &one, qt.real.data(), &n, q.real.data(), &n, &zero, a.real.data(),
          &n);
    return a;
}

struct RouteCase {
    const char* name;
    char domain;
    bool complex, withE;
    DiscreteMethod method;
    int32_t n, p;
    int kind;  // 0 random stable, 1 non-normal, 2 spring chain
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

class SignRoute : public ::testing::TestWithParam<RouteCase> {};

TEST_P(SignRoute, SolvesTheEquationAsTheSchurRouteDoes) {
    const RouteCase& c = GetParam();
    const Matrix a = c.kind == 1   ? nonNormal(c.domain, c.n, 11)
                     : c.kind == 2 ? springChain(c.n, 0.05)
                                   : randomStable(c.domain, c.n, 12, c.complex);
    const Matrix e = nearIdentity(c.n, 13);
    const Matrix b = randomMatrix(c.p, c.n, 14, c.complex);
    const Matrix* ePointer = c.withE ? &e : nullptr;
    RouteOptions options;
    options.discrete = c.method;
    options.certify = false;
    const Solved sign = bySign(c.domain, a, ePointer, b, options);
    ASSERT_TRUE(sign.result.solved) << sign.result.reason << " after " << sign.result.steps
                                    << " steps, probe " << sign.result.probeStatistic;
    EXPECT_LT(scaledResidual(c.domain, a, ePointer, b, sign.u), residualThreshold);
    EXPECT_EQ(largestBelowDiagonal(sign.u), 0.0);
    for (int32_t i = 0; i < c.n; ++i) {
        EXPECT_GE(sign.u(i, i), 0.0);
        if (sign.u.complex) {
            EXPECT_EQ(sign.u.imag[sign.u.index(i, i)], 0.0);
        }
    }
    const char domain[2] = {c.domain, '\0'};
    const CallResult schur = solveOnRoute("schur", domain, a, ePointer, b);
    ASSERT_TRUE(schur.returned) << schur.message;
    EXPECT_LT(solutionDistance(sign.u, schur.output), agreementThreshold);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignRoute,
    ::testing::Values(
        RouteCase{"C_real", 'C', false, false, DiscreteMethod::smith, 60, 3, 0},
        RouteCase{"C_realWithE", 'C', false, true, DiscreteMethod::smith, 60, 3, 0},
        RouteCase{"C_complex", 'C', true, false, DiscreteMethod::smith, 50, 2, 0},
        RouteCase{"C_nonNormal", 'C', false, false, DiscreteMethod::smith, 80, 3, 1},
        RouteCase{"C_springChain", 'C', false, false, DiscreteMethod::smith, 80, 2, 2},
        // More rows than the order: the factor starts as a triangle.
        RouteCase{"C_tallB", 'C', false, false, DiscreteMethod::smith, 30, 70, 0},
        RouteCase{"D_realSmith", 'D', false, false, DiscreteMethod::smith, 60, 3, 0},
        RouteCase{"D_realWithESmith", 'D', false, true, DiscreteMethod::smith, 60, 3, 0},
        RouteCase{"D_complexSmith", 'D', true, false, DiscreteMethod::smith, 50, 2, 0},
        RouteCase{"D_realCayley", 'D', false, false, DiscreteMethod::cayley, 60, 3, 0},
        RouteCase{"D_realWithECayley", 'D', false, true, DiscreteMethod::cayley, 60, 3, 0},
        RouteCase{"D_complexCayley", 'D', true, false, DiscreteMethod::cayley, 50, 2, 0},
        RouteCase{"D_nonNormal", 'D', false, false, DiscreteMethod::smith, 80, 3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

struct BoundaryCase {
    std::string name;
    char domain;
    std::vector<double> block;  // 2 x 2, row by row
    bool decoupled;             // the block sits beside a stable part that B alone excites
    bool withE;
    const char* identifier;  // the Schur route's: empty for a factor
};

void PrintTo(const BoundaryCase& c, std::ostream* out) { *out << c.name; }

class SignRouteAtTheBoundary : public ::testing::TestWithParam<BoundaryCase> {};

// The 2 x 2 block alone (B = [1 0.3]), or as the first block of an order-40
// A whose other part is stable and well separated, with B zero on the
// block's two columns, so that the solution does not see the block.
void makeBoundaryCase(const BoundaryCase& c, Matrix& a, Matrix& b) {
    if (!c.decoupled) {
        a = fromRows(2, 2, c.block);
        b = fromRows(1, 2, {1.0, 0.3});
        return;
    }
    const int32_t n = 40;
    const Matrix rest = randomStable(c.domain, n - 2, 21);
    a = zeros(n, n);
    for (int32_t j = 0; j < n - 2; ++j)
        for (int32_t i = 0; i < n - 2; ++i) a(i + 2, j + 2) = rest(i, j);
    a(0, 0) = c.block[0];
    a(0, 1) = c.block[1];
    a(1, 0) = c.block[2];
    a(1, 1) = c.block[3];
    b = randomMatrix(3, n, 22);
    for (int32_t i = 0; i < 3; ++i) b(i, 0) = b(i, 1) = 0.0;
}

// Where the Schur route refuses, the level-3 route gives no factor, even
// where its iteration converges (a pair just off the axis converges in two
// steps) and even where B does not see the offending part; where the
// Schur route solves, so does the level-3 route.
TEST_P(SignRouteAtTheBoundary, AnswersOnlyWhereTheSchurRouteSolves) {
    const BoundaryCase& c = GetParam();
    Matrix a, b;
    makeBoundaryCase(c, a, b);
    Matrix identity = zeros(a.rows, a.rows);
    for (int32_t i = 0; i < a.rows; ++i) identity(i, i) = 1.0;
    const Matrix* e = c.withE ? &identity : nullptr;
    const char domain[2] = {c.domain, '\0'};
    const CallResult schur = solveOnRoute("schur", domain, a, e, b);
    ASSERT_EQ(schur.identifier, c.identifier) << schur.message;
    RouteOptions options;
    options.certify = false;
    for (const DiscreteMethod method : {DiscreteMethod::smith, DiscreteMethod::cayley}) {
        options.discrete = method;
        const Solved sign = bySign(c.domain, a, e, b, options);
        EXPECT_EQ(sign.result.solved, schur.returned)
            << sign.result.reason << " after " << sign.result.steps << " steps, probe "
            << sign.result.probeStatistic;
        if (sign.result.solved) {
            EXPECT_LT(scaledResidual(c.domain, a, e, b, sign.u), residualThreshold);
        }
        if (c.domain == 'C') break;
    }
}

const char* const singular = errors::nearlySingular.identifier;
const char* const unstable = errors::notStable.identifier;
const double c5 = std::cos(0.5) * (1.0 - 1.1e-16), s5 = std::sin(0.5) * (1.0 - 1.1e-16);

std::vector<BoundaryCase> boundaryCases() {
    const struct {
        const char* name;
        char domain;
        std::vector<double> block;
        const char* identifier;
    } blocks[] = {
        {"C_rotation", 'C', {0.0, 1.0, -1.0, 0.0}, singular},
        {"C_rotationNearlyOnTheAxis", 'C', {-1e-17, 1.0, -1.0, -1e-17}, singular},
        {"C_tinyEigenvalue", 'C', {-1e-300, 0.5, 0.0, -1.0}, singular},
        {"C_unstable", 'C', {0.5, 1.0, 0.0, -1.0}, unstable},
        {"C_stable", 'C', {-1e-3, 1.0, -1.0, -1e-3}, ""},
        {"D_rotationOnTheCircle", 'D', {c5, -s5, s5, c5}, singular},
        {"D_unstable", 'D', {1.5, 0.0, 0.0, 0.2}, unstable},
        {"D_stable", 'D', {0.999 * c5, -0.999 * s5, 0.999 * s5, 0.999 * c5}, ""},
    };
    std::vector<BoundaryCase> cases;
    for (const auto& block : blocks)
        for (const bool decoupled : {false, true})
            for (const bool withE : {false, true})
                cases.push_back({std::string(block.name) + (decoupled ? "_decoupled" : "") +
                                     (withE ? "_withE" : ""),
                                 block.domain, block.block, decoupled, withE, block.identifier});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, SignRouteAtTheBoundary, ::testing::ValuesIn(boundaryCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
