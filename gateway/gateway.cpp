// The module's entry point: checks the four inputs and hands the checked
// problem to the real or the complex path.
#include <cstdint>
#include <cstring>

#include "complex/complex_driver.h"
#include "complex/factor_solvers.h"
#include "core/errors.h"
#include "core/problem.h"
#include "core/scaling.h"
#include "core/workspace.h"
#include "host/tv.h"
#include "real/pencil_driver.h"
#include "real/real_driver.h"
#include "real/standard_route.h"

namespace {

bool isDouble(const TvValue* value) { return tvClassOf(value) == TV_CLASS_DOUBLE; }

// True when neither the real nor the imaginary data of the matrix holds Inf
// or NaN.
bool isFinite(const TvValue* value) {
    const int64_t count = static_cast<int64_t>(tvShape(value)[0]) * tvColumnCount(value);
    const double* imag = tvImagData(value);
    return allFinite(tvRealData(value), count) && (imag == nullptr || allFinite(imag, count));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void tvGateway(int32_t outputCount,
                                                                 TvValue** outputs,
                                                                 int32_t inputCount,
                                                                 const TvValue* const* inputs) {
    if (inputCount != 4) raise(errors::fourInputs);
    if (outputCount > 1) raise(errors::oneOutput);
    const TvValue* domainValue = inputs[0];
    const TvValue* a = inputs[1];
    const TvValue* e = inputs[2];
    const TvValue* b = inputs[3];

    Problem problem;
    if (tvClassOf(domainValue) != TV_CLASS_TEXT) raise(errors::domainNotText);
    // The host writes the empty text for a text that does not fit, so only
    // a text of exactly "C" or "D" is accepted.
    tvReadText(domainValue, problem.domain, sizeof problem.domain);
    if (std::strcmp(problem.domain, "C") != 0 && std::strcmp(problem.domain, "D") != 0) {
        raise(errors::domainUnknown);
    }

    const int32_t n = tvColumnCount(a);
    if (tvShape(a)[0] != n) raise(errors::aNotSquare);

    const int32_t eColumns = tvColumnCount(e);
    const bool hasE = eColumns > 0;
    if (hasE && (tvShape(e)[0] != eColumns || eColumns != n)) raise(errors::eNotMatching);

    const int32_t p = tvShape(b)[0];
    if (tvColumnCount(b) != n) raise(errors::bNotMatching);

    // Only double data is ever read; an absent E is never read at all.
    if (!isDouble(a) || !isDouble(b) || (hasE && !isDouble(e))) raise(errors::notDouble);

    const bool isComplex = tvIsComplex(a) || tvIsComplex(b) || (hasE && tvIsComplex(e));
    if (isComplex && hasE) raise(errors::complexWithE);
    int64_t solverWork = 0;
    if (isComplex && n > 0) solverWork = factorSolverWorkLength(n, p, problem.domain[0]);
    if (!isComplex && hasE) solverWork = pencilWorkLength(n, p);
    if (!isComplex && !hasE && n > 0) solverWork = realWorkLength(n, p, problem.domain[0]);
    if (!sizesFit(n, p, hasE, isComplex, solverWork)) raise(errors::tooLarge);
    // The solvers have no defined result for non-finite data (SB03OD even
    // crashed on it), so it is refused before any path runs.
    if (!isFinite(a) || !isFinite(b) || (hasE && !isFinite(e))) raise(errors::notFinite);

    problem.a = a;
    problem.e = hasE ? e : nullptr;
    problem.b = b;
    problem.n = n;
    problem.p = p;
    problem.isComplex = isComplex;
    if (isComplex) {
        complexDriver(outputs, problem);
    } else {
        realDriver(outputs, problem);
    }
}
