// The real routes called one at a time, as the drivers call them, on a
// problem held as host values: for the tests that judge a route's own
// factor before the drivers' certificate and second routes.
#pragma once

#include <string>

#include "core/problem.h"
#include "support/matrix.h"

// A problem's host values, held for the object's lifetime.
class HostProblem {
  public:
    HostProblem(char domain, const Matrix& a, const Matrix* e, const Matrix& b);
    ~HostProblem();
    HostProblem(const HostProblem&) = delete;
    HostProblem& operator=(const HostProblem&) = delete;
    const Problem& problem() const { return problem_; }

  private:
    TvValue *a_, *e_, *b_;
    Problem problem_;
};

// The first route's factor U and *exponent (2^exponent U is the factor), in
// a host frame: the route without E (real/standard_route.h) or the pencil
// route (real/pencil_driver.h), before the certificate. raised receives
// the message of a refusal, or stays empty.
Matrix firstRouteFactor(const Problem& problem, int* exponent, std::string* raised);
