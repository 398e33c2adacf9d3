// The last step of the real routes (keepCertifiedFactor): a first factor
// that fails its certificate is replaced by the second route's (without E
// the complex route, its factor made real; with E the standard form), which
// must solve the equation; when there is no second route, or its factor
// fails too, the call is refused. No input is known to make a first route
// fail, so the tests hand in deliberately wrong first factors, and wrong
// second routes, on ordinary problems.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/problem.h"
#include "host/tvframe.h"
#include "real/pencil_driver.h"
#include "real/standard_route.h"
#include "tests/real/route_calls.h"
#include "tests/support/harness.h"
#include "tests/support/oracles.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

// What keepCertifiedFactor left: the factor, or the message it raised.
struct Outcome {
    bool raised = false;
    std::string message;
    Matrix u;
};

// Runs keepCertifiedFactor in a host frame, as a module call does, on the
// first factor 2^exponent U.
Outcome keep(const Problem& problem, const Matrix& first, int exponent, SecondRoute secondRoute) {
    Outcome outcome;
    outcome.u = first;
    tvFrameEnter();
    try {
        keepCertifiedFactor(problem, outcome.u.real.data(), exponent, secondRoute);
    } catch (const TvHostError& error) {
        outcome.raised = true;
        outcome.message = error.message();
    }
    tvFrameLeave(nullptr, 0);
    return outcome;
}

// A route's own factor and exponent, before its certificate.
Matrix routeFactor(const Problem& problem, int* exponent) {
    std::string raised;
    const Matrix u = firstRouteFactor(problem, exponent, &raised);
    EXPECT_EQ(raised, "");
    return u;
}

// A kept factor solves the equation, agrees with a Kronecker solve, and is
// upper triangular with a real non-negative diagonal.
void expectSolves(char domain, const Matrix& a, const Matrix* e, const Matrix& b,
                  const Outcome& outcome, const std::string& label) {
    ASSERT_FALSE(outcome.raised) << label << ": " << outcome.message;
    const Matrix& u = outcome.u;
    EXPECT_LT(scaledResidual(domain, a, e, b, u), residualThreshold) << label;
    EXPECT_LT(oracleDistance(kroneckerSolve(domain, a, e, b), u), residualThreshold) << label;
    EXPECT_EQ(largestBelowDiagonal(u), 0.0) << label;
    for (int32_t i = 0; i < u.rows; ++i) EXPECT_GE(u(i, i), 0.0) << label << " row " << i;
}

// Deliberately wrong first factors of an n x n problem: the route's own
// factor handed in with the wrong power of two, the zero factor, the
// identity, and the route's factor with a NaN.
struct WrongFirst {
    const char* name;
    Matrix u;
    int exponent;
};

std::vector<WrongFirst> wrongFirstFactors(const Problem& problem) {
    int exponent = 0;
    const Matrix right = routeFactor(problem, &exponent);
    Matrix identity = zeros(problem.n, problem.n);
    for (int32_t i = 0; i < problem.n; ++i) identity(i, i) = 1.0;
    Matrix withNan = right;
    withNan(0, problem.n - 1) = nan;
    return {{"doubled", right, exponent + 1},
            {"zero", zeros(problem.n, problem.n), 0},
            {"identity", identity, 0},
            {"withNan", withNan, exponent}};
}

struct RouteCase {
    const char* name;
    char domain;
    Matrix a, e, b;  // e without columns: no E
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

std::vector<RouteCase> routeCases() {
    std::vector<RouteCase> cases;
    for (const char domain : {'C', 'D'}) {
        const uint32_t seed = domain == 'C' ? 41 : 43;
        const Matrix a = structuredStable(domain, 9, seed, Structure::full);
        cases.push_back({domain == 'C' ? "randomC" : "randomD", domain, a, zeros(0, 0),
                         randomMatrix(2, 9, seed + 1)});
        cases.push_back({domain == 'C' ? "randomC_withE" : "randomD_withE", domain, a,
                         nearIdentity(9, seed + 2), randomMatrix(2, 9, seed + 3)});
    }
    // B beyond the solvers' range: the factors come with an exponent.
    for (RouteCase c : {cases[0], cases[3]}) {
        for (double& x : c.b.real) x = std::ldexp(x, 300);
        c.name = c.domain == 'C' ? "largeBC" : "largeBD_withE";
        cases.push_back(c);
    }
    // A nearly real pair with a zero column of B, where the route without E
    // once returned a wrong factor.
    cases.push_back({"nearlyRealPairD", 'D', fromRows(2, 2, {0.5, 2e-14, -4e-15, 0.5}), zeros(0, 0),
                     fromRows(1, 2, {0.0, 1.0})});
    return cases;
}

class SecondRoutes : public ::testing::TestWithParam<RouteCase> {};

// A first factor that fails its certificate is replaced by the second
// route's, which solves the equation.
TEST_P(SecondRoutes, ReplaceAFailingFirstFactor) {
    const RouteCase& c = GetParam();
    const Matrix* e = c.e.columns > 0 ? &c.e : nullptr;
    const HostProblem host(c.domain, c.a, e, c.b);
    const SecondRoute second = e != nullptr ? solveInStandardForm : solveThroughTheComplexRoute;
    for (const WrongFirst& wrong : wrongFirstFactors(host.problem())) {
        const Outcome outcome = keep(host.problem(), wrong.u, wrong.exponent, second);
        expectSolves(c.domain, c.a, e, c.b, outcome, wrong.name);
    }
}

bool noFactor(const Problem&, double*, int*) { return false; }

// A route's own certified factor is kept, scaled back, and no second
// route is asked.
TEST_P(SecondRoutes, KeepACertifiedFirstFactor) {
    const RouteCase& c = GetParam();
    const Matrix* e = c.e.columns > 0 ? &c.e : nullptr;
    const HostProblem host(c.domain, c.a, e, c.b);
    int exponent = 0;
    const Matrix first = routeFactor(host.problem(), &exponent);
    const Outcome outcome = keep(host.problem(), first, exponent, noFactor);
    expectSolves(c.domain, c.a, e, c.b, outcome, "own factor");
}

// Second routes that fail: none at all (E ill conditioned), one that finds
// no factor, one whose factor is wrong, one whose factor is not finite. Each
// refusal is the module's one message.
bool wrongFactor(const Problem& problem, double* u, int* exponent) {
    for (int32_t i = 0; i < problem.n; ++i) u[static_cast<size_t>(i) * problem.n + i] = 3.0;
    *exponent = 0;
    return true;
}
bool overflowingFactor(const Problem&, double* u, int* exponent) {
    u[0] = std::numeric_limits<double>::infinity();
    *exponent = 0;
    return true;
}

TEST_P(SecondRoutes, ARefusalWhenBothFactorsFail) {
    const RouteCase& c = GetParam();
    const Matrix* e = c.e.columns > 0 ? &c.e : nullptr;
    const HostProblem host(c.domain, c.a, e, c.b);
    const Matrix zero = zeros(c.a.rows, c.a.rows);
    const struct {
        const char* name;
        SecondRoute route;
    } seconds[] = {{"none", nullptr},
                   {"noFactor", noFactor},
                   {"wrongFactor", wrongFactor},
                   {"overflowingFactor", overflowingFactor}};
    for (const auto& second : seconds) {
        const Outcome outcome = keep(host.problem(), zero, 0, second.route);
        EXPECT_TRUE(outcome.raised) << second.name;
        EXPECT_EQ(outcome.message, "The computed factor U does not solve the equation accurately.")
            << second.name;
        EXPECT_EQ(outcome.message, errors::inaccurateFactor.message) << second.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Problems, SecondRoutes, ::testing::ValuesIn(routeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
