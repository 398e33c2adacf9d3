// A host program built against an installed tree: solves A^T X + X A + B^T B
// = 0 for A = [-1 1; 0 -2], B = [1 2] through the host's tvCall and through
// the call layer's gramcholCall, and prints each factor as a line
// "U = [u11 u12; 0 u22]". Usage: host_program PLUGIN
#include <cstdio>
#include <cstring>

#include "calls/gramchol_calls.h"
#include "host/tvhost.h"

namespace {

// A in column-major order and B.
const double a[] = {-1.0, 0.0, 1.0, -2.0}, b[] = {1.0, 2.0};

bool printed(int status, const double* u, const TvCallReport& report) {
    if (status != 0) {
        std::fprintf(stderr, "%s: %s\n", report.identifier, report.message);
        return false;
    }
    std::printf("U = [%.17g %.17g; 0 %.17g]\n", u[0], u[2], u[3]);
    return true;
}

bool solveByTvCall(TvModule* module) {
    TvValue* inputs[4] = {tvNewText("C"), tvNewArray(1, 2, 2, 0), tvNewArray(1, 0, 0, 0),
                          tvNewArray(1, 1, 2, 0)};
    std::memcpy(tvRealData(inputs[1]), a, sizeof a);
    std::memcpy(tvRealData(inputs[3]), b, sizeof b);
    TvValue* outputs[1] = {nullptr};
    TvCallReport report;
    const int status = tvCall(module, 1, outputs, 4, inputs, &report);
    const bool solved = printed(status, status == 0 ? tvRealData(outputs[0]) : nullptr, report);
    if (status == 0) tvDestroy(outputs[0]);
    for (TvValue* input : inputs) tvDestroy(input);
    return solved;
}

bool solveByGramcholCall(TvModule* module) {
    double u[4] = {};
    GramcholProblem problem = {};
    problem.a = {a, nullptr, 1, 2, 2, 2, 0, 0};
    problem.b = {b, nullptr, 1, 1, 1, 2, 0, 0};
    problem.u = {u, nullptr, 1, 2};
    TvCallReport report;
    return printed(gramcholCall(module, "C", &problem, &report), u, report);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: host_program PLUGIN\n");
        return 2;
    }
    TvModule* module = tvLoadModule(argv[1]);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", tvLoadError());
        return 1;
    }
    const bool solved = solveByTvCall(module) && solveByGramcholCall(module);
    tvUnloadModule(module);
    return solved ? 0 : 1;
}
