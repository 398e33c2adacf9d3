// One random call of the plug-in: how it is generated from (seed, index),
// run through the host stand-in, and judged.
#pragma once

#include <cstdint>
#include <string>

#include "host/tvhost.h"

// Checks and value classes that can be left out, for a module that does not
// hold them yet. Leaving one out changes which calls are generated, so a
// replay must leave out the same ones.
struct FuzzOptions {
    bool nonFinite = true;      // NaN and Inf inputs, refused with the non-finite error
    bool scales = true;         // extreme scales, checked against the unscaled problem
    bool diagonal = true;       // the factor's diagonal is real and non-negative
    bool zeroColumns = true;    // B with columns of zeros, judged like any other B
    bool decoupled = true;      // decoupled modes at orders up to 200, with and without E
    bool nearReal = true;       // nearly real, nearly defective and close pairs, up to 200
    bool spreadColumns = true;  // rows of B whose elements span up to 300 decades
    // The residual of a factor returned for a problem on the stability
    // boundary is judged (it does not change the calls).
    bool boundaryResiduals = true;
    // Not a check: when set, each call's problem (domain, A, E, B and a
    // returned U) is written into this folder as Matrix Market files.
    std::string dumpFolder;
    // Not a check: when set ("auto", "schur" or "sign"), every call that the
    // call layer can make (four double matrices behind the text "C" or "D",
    // one output) goes through it on this route, and is judged as the
    // module's own call would be; the others are made as they stand.
    std::string route;
};

// What one call came to.
struct FuzzOutcome {
    std::string description;          // the call, as generated
    std::string finding;              // empty when every check held
    bool returned = false;            // the module returned a factor
    std::string identifier, message;  // of the refusal
    // The route the problem takes, for the residual statistics: 0 to 5 for
    // real, real with E and complex data, each "C" then "D"; -1 for none.
    int route = -1;
    bool residualJudged = false;
    double residual = 0.0;  // of a returned factor with p > 0 (NaN when not computed)
};

// The generator state for call `index` of run `seed`: depends on nothing else.
uint64_t fuzzCallSeed(uint64_t seed, uint64_t index);

// Generates call `index` of run `seed`, makes it through tvCall and checks it.
// stdoutFd, when not negative, is a file that stands in for the standard
// output; anything written to it during the call is a finding.
FuzzOutcome runFuzzCall(TvModule* module, uint64_t seed, uint64_t index, const FuzzOptions& options,
                        int stdoutFd);

// The description of that call, without making it.
std::string describeFuzzCall(uint64_t seed, uint64_t index, const FuzzOptions& options);

// Every refusal the module may give, in its order of checks.
int fuzzErrorCount();
const char* fuzzErrorIdentifier(int k);
const char* fuzzErrorMessage(int k);
// The index of (identifier, message) in that table, or -1.
int fuzzErrorIndex(const std::string& identifier, const std::string& message);

// The name of a route.
const char* fuzzRouteName(int route);
