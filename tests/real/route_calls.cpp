/*
 * Converts test matrices to host values that live as long as their problem object, and runs one
 * real route on such a problem inside a host frame.
 */
#include "tests/real/route_calls.h"

#include <string>

#include "core/band.h"
#include "host/tvframe.h"
#include "real/pencil_driver.h"
#include "real/standard_route.h"
#include "support/host_call.h"

HostProblem::HostProblem(char domain, const Matrix& a, const Matrix* e, const Matrix& b)
    : a_(toHostValue(a)), e_(e != nullptr ? toHostValue(*e) : nullptr), b_(toHostValue(b)) {
    problem_.domain[0] = domain;
    // The problem only borrows these pointers; the destructor frees them, so a copy of the problem
    // must not outlive this object.
    problem_.a = a_;
    problem_.e = e_;
    problem_.b = b_;
    problem_.n = a.rows;
    problem_.p = b.rows;
}

HostProblem::~HostProblem() {
    tvDestroy(a_);
    tvDestroy(e_);
    tvDestroy(b_);
}

Matrix firstRouteFactor(const Problem& problem, int* exponent, std::string* raised) {
    // Starts as zeros, so a refusal raised before the route writes anything returns a zero factor
    // with exponent 0.
    Matrix u = zeros(problem.n, problem.n);
    *exponent = 0;
    raised->clear();
    tvFrameEnter();
    try {
        if (problem.hasE()) {
            double reciprocalCondition = 0.0;
            *exponent = solvePencilRoute(problem, u.real.data(), &reciprocalCondition);
        } else {
            *exponent = solveStandardReal(
                problem.isContinuous(), problem.n, problem.p, tvRealData(problem.a),
                prefersReversedForm(problem.a, nullptr), tvRealData(problem.b), u.real.data());
        }
    } catch (const TvHostError& error) {
        *raised = error.message();
    }
    // Reached after a caught refusal as well as after success, so the frame entered above is
    // closed either way.
    tvFrameLeave(nullptr, 0);
    return u;
}
