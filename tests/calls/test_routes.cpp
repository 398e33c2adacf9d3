// The call layer's routes: the level-3 route, when forced, answers with a
// certified factor written into the caller's layout, and hands every call
// it does not answer to the module, whose errors are the call's; the
// automatic choice keeps the Schur route where the level-3 route cannot
// win; an unknown route is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "calls/gramchol_calls.h"
#include "common/gramchol_errors.h"
#include "tests/support/harness.h"

namespace {

struct RoutedCall {
    int32_t status = -1;
    TvCallReport report{};
    GramcholRouteReport routes{};
    Matrix u;
};

// gramcholCallRoute with the factor written by rows (the transpose of the
// module's layout), read back into a Matrix.
RoutedCall callOnRoute(const char* route, const char* domain, const Matrix& a, const Matrix* e,
                       const Matrix& b) {
    const Matrix none;
    GramcholProblem problem{viewOf(a), viewOf(e ? *e : none), viewOf(b), {}, 0, 0};
    const int32_t n = a.rows;
    const bool complex = a.complex || b.complex;
    std::vector<double> real(static_cast<size_t>(n) * n, -7.0), imag(real.size(), -7.0);
    problem.u = {real.data(), complex ? imag.data() : nullptr, n, 1};
    RoutedCall call;
    call.status =
        gramcholCallRoute(gramcholModule(), domain, route, &problem, &call.report, &call.routes);
    call.u = zeros(n, n, complex);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            call.u(i, j) = real[static_cast<size_t>(i) * n + j];
            if (complex) call.u.imag[call.u.index(i, j)] = imag[static_cast<size_t>(i) * n + j];
        }
    return call;
}

struct RouteCase {
    const char* name;
    char domain;
    bool complex, withE;
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

class ForcedLevel3Route : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ForcedLevel3Route, AnswersWithACertifiedFactor) {
    const RouteCase& c = GetParam();
    const char domain[2] = {c.domain, '\0'};
    const int32_t n = 60;
    const Matrix a = randomStable(c.domain, n, 31, c.complex);
    const Matrix e = nearIdentity(n, 32);
    const Matrix b = randomMatrix(3, n, 33, c.complex);
    const Matrix* ePointer = c.withE ? &e : nullptr;
    const RoutedCall sign = callOnRoute("sign", domain, a, ePointer, b);
    ASSERT_EQ(sign.status, 0) << sign.report.message;
    EXPECT_EQ(sign.routes.route, GRAMCHOL_ROUTE_SIGN) << sign.routes.signOutcome;
    EXPECT_STREQ(sign.routes.signOutcome, "solved");
    EXPECT_GT(sign.routes.signSteps, 0);
    EXPECT_LT(sign.routes.signResidual, residualThreshold);
    EXPECT_LT(scaledResidual(c.domain, a, ePointer, b, sign.u), residualThreshold);
    EXPECT_EQ(largestBelowDiagonal(sign.u), 0.0);

    const CallResult schur = solveOnRoute("schur", domain, a, ePointer, b);
    ASSERT_TRUE(schur.returned) << schur.message;
    EXPECT_EQ(schur.routes.route, GRAMCHOL_ROUTE_SCHUR);
    EXPECT_STREQ(schur.routes.signOutcome, "");
    EXPECT_LT(solutionDistance(sign.u, schur.output), agreementThreshold);
    // The host-value form of the same call gives the same factor.
    const CallResult value = solveOnRoute("sign", domain, a, ePointer, b);
    ASSERT_TRUE(value.returned) << value.message;
    EXPECT_EQ(value.routes.route, GRAMCHOL_ROUTE_SIGN);
    EXPECT_LT(solutionDistance(value.output, sign.u), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForcedLevel3Route,
                         ::testing::Values(RouteCase{"C_real", 'C', false, false},
                                           RouteCase{"C_realWithE", 'C', false, true},
                                           RouteCase{"C_complex", 'C', true, false},
                                           RouteCase{"D_real", 'D', false, false},
                                           RouteCase{"D_realWithE", 'D', false, true},
                                           RouteCase{"D_complex", 'D', true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HandedOverCase {
    const char* name;
    const char* domain;
    Matrix a, e, b;
};

void PrintTo(const HandedOverCase& c, std::ostream* out) { *out << c.name; }

class HandedOver : public ::testing::TestWithParam<HandedOverCase> {};

// What the level-3 route does not answer ends as the module's call: the
// same error, or the same factor, as the Schur route's.
TEST_P(HandedOver, EndsAsTheModulesCall) {
    const HandedOverCase& c = GetParam();
    const Matrix* e = c.e.columns > 0 ? &c.e : nullptr;
    const CallResult schur = solveOnRoute("schur", c.domain, c.a, e, c.b);
    const CallResult sign = solveOnRoute("sign", c.domain, c.a, e, c.b);
    EXPECT_EQ(sign.identifier, schur.identifier) << sign.message;
    EXPECT_EQ(sign.message, schur.message);
    EXPECT_EQ(sign.routes.route, GRAMCHOL_ROUTE_SCHUR) << sign.routes.signOutcome;
    EXPECT_EQ(sign.returned, schur.returned);
    if (schur.returned) {
        EXPECT_EQ(sign.output.real, schur.output.real);
    }
}

Matrix withElement(Matrix m, int32_t i, int32_t j, double x) {
    m(i, j) = x;
    return m;
}

std::vector<HandedOverCase> handedOverCases() {
    const Matrix a = randomStable('C', 20, 41), b = randomMatrix(2, 20, 42);
    Matrix complexE = zeros(20, 20, true);
    for (int32_t i = 0; i < 20; ++i) complexE(i, i) = 1.0;
    Matrix unstable = a;
    unstable(3, 3) = 5.0;
    return {
        {"unstable", "C", unstable, zeros(0, 0), b},
        {"badDomain", "c", a, zeros(0, 0), b},
        {"bNotMatching", "C", a, zeros(0, 0), randomMatrix(2, 19, 43)},
        {"complexE", "C", a, complexE, b},
        {"notFinite", "C", withElement(a, 2, 5, std::numeric_limits<double>::quiet_NaN()),
         zeros(0, 0), b},
        {"extremeB", "D", randomStable('D', 20, 44), zeros(0, 0), withElement(b, 0, 0, 1e300)},
        {"noRows", "C", unstable, zeros(0, 0), zeros(0, 20)},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, HandedOver, ::testing::ValuesIn(handedOverCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CallRoutes, AnUnknownRouteIsRefused) {
    const Matrix a = randomStable('C', 4, 51), b = randomMatrix(1, 4, 52);
    const RoutedCall call = callOnRoute("Sign", "C", a, nullptr, b);
    EXPECT_EQ(call.status, 1);
    EXPECT_STREQ(call.report.identifier, ownErrors::invalidRoute.identifier);
    EXPECT_STREQ(call.report.message, "The route must be 'auto', 'schur' or 'sign'.");
}

// Below the order from which the level-3 route can pay for its steps, the
// automatic choice does not try it, at any thread count.
TEST(CallRoutes, TheAutomaticChoiceKeepsSmallOrdersOnTheSchurRoute) {
    const Matrix a = randomStable('C', 100, 61), b = randomMatrix(2, 100, 62);
    const RoutedCall call = callOnRoute("auto", "C", a, nullptr, b);
    ASSERT_EQ(call.status, 0) << call.report.message;
    EXPECT_EQ(call.routes.route, GRAMCHOL_ROUTE_SCHUR);
    EXPECT_STREQ(call.routes.signOutcome, "");
    EXPECT_EQ(call.routes.signSteps, 0);
}

}  // namespace
