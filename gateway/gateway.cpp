// The module's entry point: checks the four inputs, derives the sizes both
// paths share and hands the call to the real or the complex path.
#include <cstdint>
#include <cstring>

#include "complex/complex_driver.h"
#include "gateway/errors.h"
#include "gateway/sizes.h"
#include "host/tv.h"
#include "real/real_driver.h"

namespace {

bool isDouble(const TvValue* value) { return tvClassOf(value) == TV_CLASS_DOUBLE; }

}  // namespace

extern "C" __attribute__((visibility("default"))) void tvGateway(int32_t outputCount,
                                                                 TvValue** outputs,
                                                                 int32_t inputCount,
                                                                 const TvValue* const* inputs) {
    if (inputCount != 4) tvRaise(errors::inputArguments, errors::fourInputs);
    if (outputCount > 1) tvRaise(errors::outputArguments, errors::oneOutput);
    const TvValue* domainValue = inputs[0];
    const TvValue* a = inputs[1];
    const TvValue* e = inputs[2];
    const TvValue* b = inputs[3];

    if (tvClassOf(domainValue) != TV_CLASS_TEXT) {
        tvRaise(errors::inputArguments, errors::domainNotText);
    }
    // The host writes the empty text for a text that does not fit, so only
    // a text of exactly "C" or "D" is accepted.
    char domain[2] = {'C', '\0'};
    tvReadText(domainValue, domain, sizeof domain);
    if (std::strcmp(domain, "C") != 0 && std::strcmp(domain, "D") != 0) {
        tvRaise(errors::inputArguments, errors::domainUnknown);
    }

    const int32_t n = tvColumnCount(a);
    if (tvShape(a)[0] != n) tvRaise(errors::notSquare, errors::aNotSquare);

    const int32_t eColumns = tvColumnCount(e);
    const bool ePresent = eColumns > 0;
    if (ePresent && (tvShape(e)[0] != eColumns || eColumns != n)) {
        tvRaise(errors::eMismatch, errors::eNotMatching);
    }

    const int32_t p = tvShape(b)[0];
    if (tvColumnCount(b) != n) tvRaise(errors::bMismatch, errors::bNotMatching);

    // Only double data is ever read; an absent E is never read at all.
    if (!isDouble(a) || !isDouble(b) || (ePresent && !isDouble(e))) {
        tvRaise(errors::inputArguments, errors::notDouble);
    }

    const bool isComplex = tvIsComplex(a) || tvIsComplex(b) || (ePresent && tvIsComplex(e));
    if (isComplex && ePresent) tvRaise(errors::inputArguments, errors::complexWithE);
    if (!sizesFit(n, p, ePresent, isComplex)) tvRaise(errors::inputArguments, errors::tooLarge);

    const int32_t ldb = n > p ? n : p;
    const auto lwork = static_cast<int32_t>(workspaceLength(n, p));
    if (isComplex) {
        complexDriver(outputs, domain, a, b, n, p, lwork);
    } else {
        realDriver(outputs, domain, a, ePresent ? e : nullptr, b, n, p, ePresent, ldb, lwork);
    }
}
