// Calling the plug-in as a host program does, for the command-line tool,
// the tests and the benchmarks: Matrix to and from host values, and one call
// of tvGateway through the call layer (calls/), with what it reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calls/gramchol_calls.h"
#include "host/tvhost.h"
#include "support/matrix.h"

// A new double host value holding m (complex when m is); null when the host
// cannot make it (out of memory).
TvValue* toHostValue(const Matrix& m);
// The matrix that a numeric host value holds.
Matrix fromHostValue(const TvValue* value);

// The call layer's view of m, read in place (null data for an empty m).
GramcholMatrixView viewOf(const Matrix& m);

struct CallResult {
    int32_t status = -1;  // tvCall's: 0 returned, 1 raised
    std::string identifier, message;
    bool returned = false;  // status 0 and a value in output slot 0
    Matrix output;          // that value
    TvCallReport report{};
    double seconds = 0.0;          // the time tvCall took
    bool inputsUnchanged = true;   // A, E and B read back bit for bit (when solve checks)
    GramcholRouteReport routes{};  // what the routes did (solve)
};

// One call with the given inputs, which stay the caller's. A call that
// returns without a value in slot 0 gets the message "the module returned
// no result".
CallResult callModule(TvModule* module, const std::vector<TvValue*>& inputs,
                      int32_t outputCount = 1);

// gramchol(domain, A, E, B) through the call layer (calls/); a null E is
// passed as a 0 x 0 value. An input that the host cannot make ends the call
// as the host's "tv:OutOfMemory" with a message naming the matrix, without
// calling the module. With checkInputs, the host's copies of A, E and B are
// read back afterwards and compared with the matrices (inputsUnchanged).
// route is the call layer's: "auto", "schur" or "sign"; another name fails
// as gramcholCallRoute fails it.
CallResult solve(TvModule* module, const std::string& domain, const Matrix& a, const Matrix* e,
                 const Matrix& b, bool checkInputs = false, const char* route = "auto");
