// The C++ side of the call layer (calls/gramchol_calls.h): a caller that
// keeps its host values from call to call, and the plain call with host
// values that every route ends in.
#pragma once

#include <cstdint>
#include <string>

#include "calls/gramchol_calls.h"

namespace calls {

// One call of the module through the host with inputs the caller made:
// tvCall's status (0 returned, 1 raised), the value in output slot 0 when
// it returned (the caller's to destroy; the other slots' values are
// destroyed), and the time tvCall took.
struct ValueCall {
    int32_t status = 1;
    TvValue* output = nullptr;
    double seconds = 0.0;
};
GRAMCHOL_CALLS_API ValueCall callWithValues(TvModule* module, int32_t outputCount,
                                            TvValue* const* inputs, int32_t inputCount,
                                            TvCallReport& report);

// One input of the module as a host value. The value is kept from call to
// call while the shape and complexity stay the same (the module never
// writes its inputs), so that a run of equal problems allocates once.
class GRAMCHOL_CALLS_API InputSlot {
  public:
    InputSlot() = default;
    InputSlot(const InputSlot&) = delete;
    InputSlot& operator=(const InputSlot&) = delete;
    ~InputSlot();

    // The host value holding a copy of m, or null when the host refuses it.
    TvValue* hold(const GramcholMatrixView& m);
    const TvValue* value() const { return value_; }

  private:
    TvValue* value_ = nullptr;
    int32_t rows_ = 0, columns_ = 0;
    bool complex_ = false;
};

// The routes of gramcholCallRoute (calls/gramchol_calls.h).
enum class Route { automatic, schur, sign };
// The route named "auto", "schur" or "sign"; false for any other name, with
// the refusal (gramchol:InvalidRoute) in report.
GRAMCHOL_CALLS_API bool routeFromName(const char* name, Route* route, TvCallReport& report);

// Calls the module with problems given as views, one after another on the
// thread that owns it, on its route (automatic unless set); each call
// fills report when it fails.
class GRAMCHOL_CALLS_API Caller {
  public:
    explicit Caller(TvModule* module);
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;
    ~Caller();

    // gramchol(domain, A, E, B): true when solved, with the factor in
    // problem.u.
    bool solve(const char* domain, const GramcholProblem& problem, TvCallReport& report);
    // The same, leaving problem.u alone: the value in the module's output
    // slot (the caller's to destroy, and to read with copyFactor), or null
    // when the call failed. For a caller that makes room for the factor only
    // once there is one.
    TvValue* solveToValue(const char* domain, const GramcholProblem& problem, TvCallReport& report);

    void setRoute(Route route) { route_ = route; }
    Route route() const { return route_; }
    // What the routes of the last call did.
    const GramcholRouteReport& routeReport() const { return routeReport_; }

    // The host values of the last call that reached the module: 0 the
    // domain, 1 A, 2 E, 3 B.
    const TvValue* input(int position) const;
    // The time of the last call: tvCall's when it reached the module (with
    // the level-3 route's before it, when that ran and handed the call
    // over), the level-3 route's when that answered.
    double seconds() const { return seconds_; }

  private:
    TvValue* hold(InputSlot& slot, const GramcholMatrixView& m, const char* name,
                  TvCallReport& report);
    TvValue* textDomain(const char* domain, TvCallReport& report);
    TvValue* call(TvValue* domain, const GramcholProblem& problem, TvCallReport& report);
    // The level-3 route where the route asks for it: true when it gave the
    // factor, into problem.u, or into *value as a new host value when value
    // is not null.
    bool trySign(const char* domain, const GramcholProblem& problem, TvValue** value);

    TvModule* module_;
    bool blasThreadSafe_;      // asked once: the calls hold a lock where it is not
    TvValue* text_ = nullptr;  // the domain text, kept while it stays the same
    std::string heldText_;
    InputSlot a_, e_, b_;
    TvValue* domain_ = nullptr;  // the domain of the last call
    double seconds_ = 0.0;
    Route route_ = Route::automatic;
    GramcholRouteReport routeReport_{};
};

// Fills a report's identifier and message (truncated to fit) and zeroes its
// block counts.
GRAMCHOL_CALLS_API void setReport(TvCallReport& report, const char* identifier,
                                  const char* message);

// Copies a valid view into the host's layout: by columns, the real and
// imaginary parts apart (imag is written only for a complex view).
GRAMCHOL_CALLS_API void copyToHost(const GramcholMatrixView& m, double* real, double* imag);

// Copies an n x n matrix in the host's layout into the caller's layout u
// (imag null for a real one). Signed zeros come back as +0.0.
GRAMCHOL_CALLS_API void copyFromHost(const double* real, const double* imag, int64_t n,
                                     const GramcholFactorView& u);

// Copies the module's output value into problem.u when it is the n x n
// factor the problem asks for (n = problem.a.rows, complex when A or B is),
// signed zeros as +0.0; otherwise fills report and returns false.
GRAMCHOL_CALLS_API bool copyFactor(const TvValue* output, const GramcholProblem& problem,
                                   TvCallReport& report);

}  // namespace calls
