// The judge: makes a generated call through the host stand-in and checks
// what it came to against what the generator and the oracle expect.
#include "tests/fuzz/fuzz_call.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "calls/caller.h"
#include "cli/matrix_market.h"
#include "common/fortran.h"
#include "support/host_call.h"
#include "support/matrix.h"
#include "support/residual.h"
#include "tests/fuzz/fuzz_generators.h"
#include "tests/fuzz/fuzz_oracle.h"

namespace {

using namespace fuzz;

struct Returned {
    int32_t status = -1;
    TvCallReport report{};
    bool hasOutput = false;
    int32_t classId = 0, rows = 0, cols = 0;
    bool complex = false;
    Matrix u;
    bool inputsUnchanged = true;
    // On a route other than the Schur route's: the Schur route's stability
    // verdict on the same call where it differs, or empty.
    std::string otherVerdict;
};

// The problem that inputs which pass the module's checks make: A, E when it
// has columns, and B, of the double class.
void problemOfInputs(CallSpec& call) {
    // The inputs are in the order domain, A, E, B. The generator's defects change only these
    // inputs, not call.a, call.e and call.b, so the problem has to be read back from them. This
    // relies on all checks having passed: there are four inputs and the domain text is not empty.
    const auto& in = call.inputs;
    call.domain = static_cast<char>(in[0].real[0]);
    call.a = matrixOf(in[1]);
    // Columns alone decide whether E is present, so a 3 x 0 value counts as absent.
    call.hasE = in[2].cols > 0;
    call.e = call.hasE ? matrixOf(in[2]) : Matrix();
    call.b = matrixOf(in[3]);
    // E has no say here, since an absent E may carry a complex flag that is not looked at.
    call.isComplex = call.a.complex || call.b.complex;
}

// Whether the call layer can make the call: four double matrices behind the
// text "C" or "D", and one output.
bool callLayerCanMake(const CallSpec& call) {
    const auto& in = call.inputs;
    if (in.size() != 4 || call.outputCount != 1 || in[0].null || in[0].classId != TV_CLASS_TEXT ||
        in[0].real.size() != 1 || (in[0].real[0] != 'C' && in[0].real[0] != 'D'))
        return false;
    for (size_t i = 1; i < in.size(); ++i)
        if (in[i].null || in[i].classId != TV_CLASS_DOUBLE) return false;
    return true;
}

// The stability verdict of a call: "stable" for a factor, the refusal's
// message for an unstable or nearly singular equation, and "other" for any
// other refusal.
std::string verdictOf(const CallResult& result) {
    if (result.returned) return "stable";
    if (is(notStable, result.identifier, result.message) ||
        is(nearlySingular, result.identifier, result.message))
        return result.message;
    return "other";
}

// The call through the call layer on the route; on another route than the
// Schur route, the same call on the Schur route too, whose stability
// verdict must be the same (a certified factor from the level-3 route where
// the Schur route fails otherwise, say its own certificate, is not another
// verdict).
Returned callOnRoute(TvModule* module, const CallSpec& call, const std::string& route) {
    const auto& in = call.inputs;
    const Matrix a = matrixOf(in[1]), e = matrixOf(in[2]), b = matrixOf(in[3]);
    const std::string domain(1, static_cast<char>(in[0].real[0]));
    const CallResult made = solve(module, domain, a, &e, b, true, route.c_str());
    Returned result;
    if (route != "schur") {
        const CallResult schur = solve(module, domain, a, &e, b, false, "schur");
        const std::string verdict = verdictOf(made), schurVerdict = verdictOf(schur);
        if (verdict != schurVerdict && verdict != "other" && schurVerdict != "other")
            result.otherVerdict = "the Schur route's verdict is \"" + schurVerdict + "\"";
    }
    result.status = made.status;
    result.report = made.report;
    result.inputsUnchanged = made.inputsUnchanged;
    if (made.returned) {
        result.hasOutput = true;
        result.classId = TV_CLASS_DOUBLE;
        result.rows = made.output.rows;
        result.cols = made.output.columns;
        result.complex = made.output.complex;
        result.u = made.output;
    }
    return result;
}

Returned callWith(TvModule* module, const CallSpec& call, const FuzzOptions& options) {
    if (!options.route.empty() && callLayerCanMake(call))
        return callOnRoute(module, call, options.route);
    std::vector<TvValue*> inputs;
    for (const InputSpec& described : call.inputs) inputs.push_back(makeHostValue(described));
    Returned result;
    const calls::ValueCall made =
        calls::callWithValues(module, call.outputCount, inputs.data(),
                              static_cast<int32_t>(inputs.size()), result.report);
    result.status = made.status;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!unchanged(call.inputs[i], inputs[i])) result.inputsUnchanged = false;
    if (const TvValue* u = made.output) {
        result.hasOutput = true;
        result.classId = tvClassOf(u);
        result.rows = tvShape(u)[0];
        result.cols = tvColumnCount(u);
        result.complex = tvIsComplex(u);
        if (result.classId == TV_CLASS_DOUBLE) {
            result.u = fromHostValue(u);
        }
    }
    tvDestroy(made.output);
    for (TvValue* input : inputs) tvDestroy(input);
    return result;
}

// Writes the call's problem for replaying it with the command-line tool:
// gramchol DOMAIN A.mtx [E.mtx] B.mtx.
void dumpProblem(const std::string& folder, const CallSpec& call, const Returned& r) {
    // Opening the stream truncates the file, so a later call with the same folder replaces what an
    // earlier one wrote under that name.
    const auto write = [&](const char* name, const Matrix& m) {
        std::ofstream(folder + "/" + name) << formatMatrixMarket(m);
    };
    std::ofstream(folder + "/domain") << call.domain << "\n";
    write("A.mtx", call.a);
    if (call.hasE) write("E.mtx", call.e);
    write("B.mtx", call.b);
    if (r.hasOutput) write("U.mtx", r.u);
}

std::string describeRefusal(const Returned& r) {
    return std::string("\"") + r.report.identifier + "\" / \"" + r.report.message + "\"";
}

// The checks every returned factor must pass; returns the first that fails.
std::string checkFactor(const CallSpec& call, const Returned& r, const FuzzOptions& options) {
    // The order of the checks matters: presence, class and size are settled first, because the
    // loop below reads n x n elements of r.u.
    const int32_t n = call.a.columns;
    if (!r.hasOutput) return "returned without a value in output slot 0";
    if (r.classId != TV_CLASS_DOUBLE) return "the factor is not of the double class";
    if (r.rows != n || r.cols != n)
        return "the factor is " + std::to_string(r.rows) + " x " + std::to_string(r.cols) +
               ", not " + std::to_string(n) + " x " + std::to_string(n);
    if (r.complex != call.isComplex)
        return call.isComplex ? "a real factor for complex data" : "a complex factor for real data";
    // Stricter than the balance test in runFuzzCall: 7 blocks taken, 5 released and 2 reclaimed
    // balance there, but a call that returns a factor must leave none to the host.
    if (r.report.blocksReclaimed != 0)
        return std::to_string(r.report.blocksReclaimed) + " blocks left for the host to reclaim";
    for (int32_t c = 0; c < n; ++c)
        for (int32_t row = 0; row < n; ++row) {
            const dcomplex x = get(r.u, row, c);
            // Called only when a check fails, so the text is not built for each element.
            const auto at = [&] {
                std::ostringstream where;
                where << " at (" << row << ", " << c << "): " << x;
                return where.str();
            };
            // Finiteness comes first because a NaN on the diagonal would slip through the sign
            // test below: NaN < 0 is false.
            if (!std::isfinite(x.real()) || !std::isfinite(x.imag()))
                return "a non-finite factor element" + at();
            if (row > c && x != 0.0) return "a non-zero element below the diagonal" + at();
            // A diagonal element of -0.0 passes, since it does not compare less than zero.
            if (row == c && options.diagonal && (x.imag() != 0.0 || x.real() < 0.0))
                return "a diagonal element that is not real and non-negative" + at();
        }
    // Without rows in B the right-hand side is zero, and so is the solution for which U is the
    // factor.
    if (call.b.rows == 0 && largestModulus(r.u) != 0.0) return "a non-zero factor for p = 0";
    return "";
}

}  // namespace

const char* fuzzRouteName(int route) {
    // The order must match the route number computed in runFuzzCall: 4 for complex or 2 for real
    // with E, plus 1 for "D".
    static const char* const names[] = {"real C",        "real D",    "real C with E",
                                        "real D with E", "complex C", "complex D"};
    // The route of an outcome that never got one is -1, which gives "?".
    return route >= 0 && route < 6 ? names[route] : "?";
}

FuzzOutcome runFuzzCall(TvModule* module, uint64_t seed, uint64_t index, const FuzzOptions& options,
                        int stdoutFd) {
    CallSpec call = generateCall(seed, index, options);
    FuzzOutcome outcome;
    outcome.residual = std::numeric_limits<double>::quiet_NaN();

    // The refusal due from the checks, if any, overrides what the data asks for.
    const auto due = firstFailedCheck(call, options);
    if (!due.first.empty()) {
        call.expect = Expect::refusal;
        call.expectedIdentifier = due.first;
        call.expectedMessage = due.second;
    } else if (call.expect == Expect::refusal) {
        // Every defect turned out harmless: the factor is judged against
        // the problem that the inputs make.
        call.expect = Expect::anything;
        problemOfInputs(call);
    } else if (call.b.rows == 0 || call.a.columns == 0) {
        call.expect = Expect::solution;  // p = 0 or n = 0: zeros, whatever A is
    }
    outcome.description = call.description.str();

    Matrix reference;
    if (call.expect == Expect::scaled) {
        const CallResult first = solve(module, std::string(1, call.domain), call.referenceA,
                                       call.hasE ? &call.referenceE : nullptr, call.referenceB);
        if (!first.returned) {
            outcome.finding = "the unscaled problem was refused: \"" + first.identifier +
                              "\" / \"" + first.message + "\"";
            return outcome;
        }
        reference = first.output;
        // The size of the scaled factor, in decades, so that it does not
        // underflow on the way.
        const double largest = largestModulus(reference);
        const double decades = std::log10(std::abs(call.factorScale)) + std::log10(largest);
        call.representable = largest == 0.0 || (decades > -280.0 && decades < 280.0);
    }

    const off_t outputBefore = stdoutFd >= 0 ? lseek(stdoutFd, 0, SEEK_END) : 0;
    const Returned r = callWith(module, call, options);
    if (!options.dumpFolder.empty()) dumpProblem(options.dumpFolder, call, r);
    const off_t outputAfter = stdoutFd >= 0 ? lseek(stdoutFd, 0, SEEK_END) : 0;

    outcome.returned = r.status == 0;
    outcome.identifier = r.report.identifier;
    outcome.message = r.report.message;
    std::string& finding = outcome.finding;
    if (outputAfter != outputBefore) {
        std::string text(static_cast<size_t>(std::min<off_t>(outputAfter - outputBefore, 200)),
                         ' ');
        if (pread(stdoutFd, text.data(), text.size(), outputBefore) < 0) text.clear();
        finding = "the call wrote to standard output: \"" + text + "\"";
    } else if (!r.inputsUnchanged) {
        finding = "an input changed";
    } else if (!r.otherVerdict.empty()) {
        finding = "on the route " + options.route + " the verdict is \"" +
                  (r.status == 0 ? std::string("stable") : std::string(r.report.message)) +
                  "\", but " + r.otherVerdict;
    } else if (r.report.blocksTaken != r.report.blocksReleased + r.report.blocksReclaimed) {
        finding = "blocks taken " + std::to_string(r.report.blocksTaken) + ", released " +
                  std::to_string(r.report.blocksReleased) + ", reclaimed " +
                  std::to_string(r.report.blocksReclaimed);
    }
    if (!finding.empty()) return outcome;

    if (r.status != 0) {
        const std::string identifier = r.report.identifier, message = r.report.message;
        const int known = fuzzErrorIndex(identifier, message);
        const bool stability =
            is(notStable, identifier, message) || is(nearlySingular, identifier, message);
        const bool schur =
            is(schurFailed, identifier, message) || is(pencilSchurFailed, identifier, message);
        switch (call.expect) {
            case Expect::refusal:
                if (identifier != call.expectedIdentifier || message != call.expectedMessage)
                    finding = "refused with " + describeRefusal(r) + " instead of \"" +
                              call.expectedIdentifier + "\" / \"" + call.expectedMessage + "\"";
                break;
            case Expect::solution:
                finding =
                    "a stable, well-conditioned problem was refused with " + describeRefusal(r);
                break;
            case Expect::unstable:
                if (!stability)
                    finding = "an unstable problem was refused with " + describeRefusal(r);
                break;
            case Expect::boundary:
                // A factor that fails the module's own certificate is refused
                // rather than returned, as it should be here.
                if (!(stability || schur || is(factorOverflow, identifier, message) ||
                      is(inaccurateFactor, identifier, message)))
                    finding = "a problem on the boundary was refused with " + describeRefusal(r);
                break;
            case Expect::anything:
                if (known < 0) finding = "a refusal outside the error table: " + describeRefusal(r);
                break;
            case Expect::scaled:
                if (call.representable || known < 0)
                    finding =
                        "a scaled stable problem whose factor can be represented was "
                        "refused with " +
                        describeRefusal(r);
                break;
        }
        return outcome;
    }

    if (call.expect == Expect::refusal) {
        finding = "returned a factor instead of refusing with \"" + call.expectedIdentifier +
                  "\" / \"" + call.expectedMessage + "\"";
        return outcome;
    }
    if (call.expect == Expect::unstable) {
        finding = "returned a factor for an unstable problem";
        return outcome;
    }
    finding = checkFactor(call, r, options);
    if (!finding.empty()) return outcome;

    // The residual is judged for well-conditioned problems whose numbers and
    // factor lie where it can be computed; it is recorded for all others.
    const double safe = 1e100;
    const bool computable = call.b.rows > 0 && call.a.columns > 0 &&
                            largestModulus(call.a) < safe && largestModulus(call.e) < safe &&
                            largestModulus(call.b) < safe && largestModulus(r.u) < safe;
    if (computable)
        outcome.residual =
            scaledResidual(call.domain, call.a, call.hasE ? &call.e : nullptr, call.b, r.u);
    // A factor returned at the boundary, or for data of unknown conditioning,
    // must solve its equation as well: the module is to refuse rather than
    // return a wrong one.
    outcome.residualJudged =
        computable && (call.expect == Expect::solution || call.expect == Expect::anything ||
                       (call.expect == Expect::boundary && options.boundaryResiduals));
    outcome.route = (call.isComplex ? 4 : call.hasE ? 2 : 0) + (call.domain == 'D' ? 1 : 0);
    const double bound = residualThreshold;
    if (outcome.residualJudged && !(outcome.residual <= bound)) {
        std::ostringstream text;
        text << "scaled residual " << outcome.residual << " above the bound " << bound;
        finding = text.str();
        return outcome;
    }

    if (call.expect == Expect::scaled && call.representable && largestModulus(reference) == 0.0) {
        if (largestModulus(r.u) != 0.0) finding = "a non-zero factor where B is zero";
    } else if (call.expect == Expect::scaled && call.representable) {
        // Both factors brought to a largest element near one, so that their
        // solutions neither underflow nor overflow.
        const double unit = largestModulus(reference);
        Matrix unscaled = r.u, normalised = reference;
        for (double& x : unscaled.real) x = x / call.factorScale / unit;
        for (double& x : unscaled.imag) x = x / call.factorScale / unit;
        for (double& x : normalised.real) x /= unit;
        for (double& x : normalised.imag) x /= unit;
        const double distance = solutionDistance(unscaled, normalised);
        if (!(distance <= agreementThreshold)) {
            std::ostringstream text;
            text << "U / " << call.factorScale
                 << " differs from the unscaled problem's factor: distance of their "
                    "solutions "
                 << distance;
            finding = text.str();
        }
    }
    return outcome;
}
