// One dense problem solved by the processes of a communicator: the data
// comes in on rank 0 (held whole, or read a panel of columns at a time as
// it is spread), is spread block-cyclically over a process grid, is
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

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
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
    // false: the distributed route's U stays spread over the grid
    // (Outcome::factor) for the caller to take a panel at a time
    bool gatherFactor = true;
};

// A real matrix that rank 0 reads a panel of columns at a time while it is
// spread, so that rank 0 never holds it whole: its shape, and a function
// that fills the next count columns, column-major with leading dimension
// rows, into panel, throwing what the reading throws.
struct ColumnStream {
    int32_t rows = 0, columns = 0;
    std::function<void(int32_t count, double* panel)> next;
};

// A matrix of the problem on rank 0: whole, or a stream (when next is set).
struct Input {
    ::Matrix whole;
    ColumnStream stream;
    bool streamed() const { return static_cast<bool>(stream.next); }
};

enum class Status { solved = 0, raised = 1, refused = 2, inputFailed = 3 };

struct Outcome {
    Status status = Status::refused;
    // raised: the module's identifier and message; refused: why (size,
    // memory), with an empty identifier.
    std::string identifier, message;
    // rank 0, inputFailed: what reading a stream threw (a file's error, or
    // memory it could not have), for the caller to report as its own
    std::exception_ptr inputError;
    ::Matrix u;  // rank 0, when solved, unless U stays spread
    // every rank, when the distributed route solved and U stays spread: the
    // grid and U on it
    std::unique_ptr<Grid> grid;
    Matrix factor;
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

// The problem's matrices are given on rank 0 only (the other ranks pass
// empty ones) and released there once distributed; an E without columns
// is no E. A stream is read as it is spread where the distributed route
// takes the problem, and read whole on rank 0 where the Schur route does.
Outcome solveDistributed(MPI_Comm comm, const std::string& domain, Input& a, Input& e, ::Matrix& b,
                         const Settings& settings);
// The same for matrices held whole.
Outcome solveDistributed(MPI_Comm comm, const std::string& domain, ::Matrix& a, ::Matrix& e,
                         ::Matrix& b, const Settings& settings);

// The doubles that the Schur route takes on one process for a problem of
// order n with p rows of B: the gathered problem, the host's copies, the
// module's workspace and the factor.
double schurRouteDoubles(int n, int p, bool hasE);

}  // namespace distributed
