/*
 * Predicts which refusal a call should get and looks refusals up in errorTable. firstFailedCheck
 * takes the inputs through a fixed sequence of tests and returns at the first failure, so the
 * order of its statements decides the answer when a call has several faults. The functions at the
 * end give access to the table by position.
 */
#include "tests/fuzz/fuzz_oracle.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace fuzz {

bool is(const Refusal& refusal, const std::string& identifier, const std::string& message) {
    return identifier == refusal.identifier && message == refusal.message;
}

std::pair<std::string, std::string> firstFailedCheck(const CallSpec& call,
                                                     const FuzzOptions& options) {
    const auto& in = call.inputs;
    // Nulls are looked for before the inputs are counted, so three inputs with a null third one
    // give tv:InvalidCall and "Input 2".
    for (size_t i = 0; i < in.size(); ++i)
        if (in[i].null)
            return {"tv:InvalidCall", "Input " + std::to_string(i) + " is a null value."};
    const auto pair = [](const Refusal& error) {
        return std::pair<std::string, std::string>(error.identifier, error.message);
    };
    if (in.size() != 4) return pair(fourInputs);
    if (call.outputCount > 1) return pair(oneOutput);
    const InputSpec &domain = in[0], &a = in[1], &e = in[2], &b = in[3];
    if (domain.classId != TV_CLASS_TEXT) return pair(domainNotText);
    if (domain.real.size() != 1 || (domain.real[0] != 'C' && domain.real[0] != 'D'))
        return pair(domainUnknown);
    if (a.rows != a.cols) return pair(aNotSquare);
    const int32_t n = a.cols;
    // Columns alone decide: a 3 x 0 E is absent, while a 0 x 3 one is present and fails the next
    // test.
    const bool ePresent = e.cols > 0;
    if (ePresent && (e.rows != e.cols || e.cols != n)) return pair(eNotMatching);
    if (b.cols != n) return pair(bNotMatching);
    if (a.classId != TV_CLASS_DOUBLE || b.classId != TV_CLASS_DOUBLE ||
        (ePresent && e.classId != TV_CLASS_DOUBLE))
        return pair(notDouble);
    if ((a.complex || b.complex || (ePresent && e.complex)) && ePresent) return pair(complexWithE);
    if (options.nonFinite) {
        const auto finite = [](const std::vector<unsigned char>& bytes) {
            for (size_t i = 0; i + sizeof(double) <= bytes.size(); i += sizeof(double)) {
                double x;
                // A byte buffer need not be aligned for double, so each value is copied out.
                std::memcpy(&x, &bytes[i], sizeof x);
                if (!std::isfinite(x)) return false;
            }
            return true;
        };
        if (!finite(a.real) || !finite(a.imag) || !finite(b.real) || !finite(b.imag) ||
            (ePresent && (!finite(e.real) || !finite(e.imag))))
            return pair(notFinite);
    }
    return {};
}

}  // namespace fuzz

using fuzz::errorTable;

int fuzzErrorCount() { return static_cast<int>(std::size(errorTable)); }
const char* fuzzErrorIdentifier(int k) { return errorTable[k].identifier; }
const char* fuzzErrorMessage(int k) { return errorTable[k].message; }
// Both strings must match because several entries share an identifier; -1 means the pair is not in
// the table, as for tv:InvalidCall.
int fuzzErrorIndex(const std::string& identifier, const std::string& message) {
    for (int k = 0; k < fuzzErrorCount(); ++k)
        if (identifier == errorTable[k].identifier && message == errorTable[k].message) return k;
    return -1;
}
