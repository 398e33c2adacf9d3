// One dense problem solved by the processes of a communicator: the data
// comes in on rank 0, is spread block-cyclically over a process grid, is
// solved by the distributed sign route (mpi/sign_route.h), and U comes back
// on rank 0. Where the route fails, or the problem is not one it solves
// (complex data, no E of the order of A, malformed input), the problem goes
// whole to rank 0, to the module's Schur route through the call layer, and
// that route's result or error stands.
//
// Every rank calls solveDistributed with the same settings and returns
// the same status, so that no rank is left waiting.
#pragma once

#include <mpi.h>

#include <string>

#include "host/tvhost.h"
#include "mpi/sign_route.h"
#include "support/matrix.h"

namespace distributed {

struct Settings {
    int block = 64;                     // the block size NB of the layout
    int gridRows = 0, gridColumns = 0;  // 0: the most nearly square grid
    TvModule* module = nullptr;         // rank 0: the module, for the Schur route
    bool residual = false;              // the Schur route's factor gets its residual too
};

enum class Status { solved = 0, raised = 1, refused = 2 };

struct Outcome {
    Status status = Status::refused;
    // raised: the module's identifier and message; refused: why (size,
    // memory), with an empty identifier.
    std::string identifier, message;
    ::Matrix u;  // rank 0, when solved
    // rank 0, when solved: the certificate of the distributed route's
    // factor, or the Schur route's residual when asked for (else NaN)
    double residual = 0.0;
    bool bySchurRoute = false;
    std::string whySchurRoute;  // why the distributed route did not answer
    SignRouteReport route;      // what the distributed route did
    int gridRows = 0, gridColumns = 0;
    bool continuous = true;
    double seconds = 0.0;  // the whole call
};

// The problem's matrices are read on rank 0 only (the other ranks pass
// empty ones) and released there once distributed; an E without columns
// is no E.
Outcome solveDistributed(MPI_Comm comm, const std::string& domain, ::Matrix& a, ::Matrix& e,
                         ::Matrix& b, const Settings& settings);

// The doubles that the Schur route takes on one process for a problem of
// order n with p rows of B: the gathered problem, the host's copies, the
// module's workspace and the factor.
double schurRouteDoubles(int n, int p, bool hasE);

}  // namespace distributed
