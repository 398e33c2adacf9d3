#include "mpi/distributed_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>

#include "mpi/distributed_matrix.h"
#include "support/host_call.h"
#include "support/residual.h"

namespace distributed {

namespace {

// What rank 0 tells the others about the problem.
struct Shape {
    int32_t distributable = 0;  // the sign route can take it
    int32_t n = 0, p = 0, hasE = 0, continuous = 0;
    int32_t aStreamed = 0, eStreamed = 0;
};

int32_t rowsOf(const Input& m) { return m.streamed() ? m.stream.rows : m.whole.rows; }
int32_t columnsOf(const Input& m) { return m.streamed() ? m.stream.columns : m.whole.columns; }
bool isComplex(const Input& m) { return !m.streamed() && m.whole.complex; }

Shape describe(const std::string& domain, const Input& a, const Input& e, const ::Matrix& b) {
    Shape shape;
    const int32_t n = rowsOf(a);
    shape.n = n;
    shape.p = b.rows;
    shape.hasE = columnsOf(e) != 0;
    shape.continuous = domain == "C";
    shape.distributable = (domain == "C" || domain == "D") && !isComplex(a) && !b.complex &&
                          !isComplex(e) && n >= 1 && columnsOf(a) == n && b.columns == n &&
                          b.rows >= 1 && (!shape.hasE || (rowsOf(e) == n && columnsOf(e) == n));
    shape.aStreamed = a.streamed();
    shape.eStreamed = e.streamed();
    return shape;
}

// Reads a stream whole, on rank 0, for the Schur route.
void holdWhole(Input& m) {
    if (!m.streamed()) return;
    m.whole = zeros(m.stream.rows, m.stream.columns);
    if (m.stream.rows > 0) m.stream.next(m.stream.columns, m.whole.real.data());
    m.stream = ColumnStream();
}

// Spreads a matrix over target: held whole, at once; a stream, a panel at a
// time as rank 0 reads it, every rank learning after each panel whether the
// reading went well. False, on every rank, when it did not; rank 0 then
// has what it threw in outcome.inputError.
bool spread(Input& m, bool streamed, Matrix& target, Outcome& outcome) {
    const bool root = target.grid().isRoot();
    if (!streamed) {
        scatterFromRoot(m.whole.real.data(), target.rows(), target);
        return true;
    }
    const int rows = target.rows(), columns = target.columns();
    const int width =
        std::min(columns, panelColumns(rows, target.block(), target.grid().columns()));
    std::vector<double> panel;
    for (int first = 0; first < columns; first += width) {
        const int count = std::min(width, columns - first);
        int failed = 0;
        if (root) {
            try {
                panel.resize(static_cast<size_t>(rows) * width);
                m.stream.next(count, panel.data());
            } catch (...) {
                outcome.inputError = std::current_exception();
                failed = 1;
            }
        }
        MPI_Bcast(&failed, 1, MPI_INT, 0, target.grid().comm());
        if (failed) return false;
        scatterColumnsFromRoot(panel.data(), rows, target, first, count);
    }
    return true;
}

// The memory this process may still take: MemAvailable, and the room left
// under the cgroup's limit where there is one.
double availableBytes() {
    double available = std::numeric_limits<double>::infinity();
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    double kilobytes = 0.0;
    std::string unit;
    while (meminfo >> key >> kilobytes >> unit) {
        if (key == "MemAvailable:") available = kilobytes * 1024.0;
    }
    std::ifstream limitFile("/sys/fs/cgroup/memory.max"),
        currentFile("/sys/fs/cgroup/memory.current");
    std::string limit;
    double current = 0.0;
    if (limitFile >> limit && limit != "max" && currentFile >> current) {
        available = std::min(available, std::stod(limit) - current);
    }
    return available;
}

std::string gigabytes(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    return text;
}

// rank 0 solves the whole problem by the module (its Schur route).
void solveByModule(const std::string& domain, const ::Matrix& a, const ::Matrix& e,
                   const ::Matrix& b, const Settings& settings, Outcome& outcome) {
    const CallResult result = solve(settings.module, domain, a, &e, b, false, "schur");
    outcome.bySchurRoute = true;
    if (result.returned) {
        outcome.status = Status::solved;
        outcome.u = result.output;
        outcome.residual = settings.residual && !domain.empty()
                               ? scaledResidual(domain[0], a, &e, b, outcome.u)
                               : std::nan("");
    } else {
        outcome.status = Status::raised;
        outcome.identifier = result.identifier;
        outcome.message = result.message;
    }
}

// Every rank learns rank 0's status and, for a refusal, its message.
void agreeOnOutcome(MPI_Comm comm, Outcome& outcome) {
    int status = static_cast<int>(outcome.status);
    MPI_Bcast(&status, 1, MPI_INT, 0, comm);
    outcome.status = static_cast<Status>(status);
}

// A failure on one rank in the middle of collective work would leave the
// others waiting: it ends the job instead.
[[noreturn]] void abortJob(MPI_Comm comm, const char* what) {
    int rank = 0;
    MPI_Comm_rank(comm, &rank);
    std::fprintf(stderr, "gramchol-mpi: rank %d: %s; ending the job\n", rank, what);
    std::fflush(stderr);
    MPI_Abort(comm, 1);
    std::abort();
}

// Rows of an upper triangular U whose diagonal element is negative change
// sign, so that the diagonal is real and non-negative. Collective.
void makeDiagonalNonNegative(Matrix& u) {
    std::vector<double> diagonal(static_cast<size_t>(u.rows()), 0.0);
    for (int lc = 0; lc < u.localColumns(); ++lc) {
        for (int lr = 0; lr < u.localRows(); ++lr) {
            const int r = u.globalRow(lr);
            if (r == u.globalColumn(lc))
                diagonal[r] = u.data()[static_cast<size_t>(lc) * u.ld() + lr];
        }
    }
    MPI_Allreduce(MPI_IN_PLACE, diagonal.data(), u.rows(), MPI_DOUBLE, MPI_SUM, u.grid().comm());
    for (int lc = 0; lc < u.localColumns(); ++lc) {
        const int c = u.globalColumn(lc);
        for (int lr = 0; lr < u.localRows(); ++lr) {
            const int r = u.globalRow(lr);
            if (r <= c && diagonal[r] < 0.0)
                u.data()[static_cast<size_t>(lc) * u.ld() + lr] *= -1.0;
        }
    }
}

::Matrix gathered(const Matrix& source) {
    ::Matrix whole;
    if (source.grid().isRoot()) whole = zeros(source.rows(), source.columns());
    gatherToRoot(source, whole.real.data(), source.rows());
    return whole;
}

}  // namespace

double schurRouteDoubles(int n, int p, bool hasE) {
    const double nn = static_cast<double>(n) * n, pn = static_cast<double>(p) * n;
    // Without E: A and B gathered and in host values, the module's copies of
    // A and B, its Schur vectors, the factor as host value and as matrix.
    // With E: E, its copies and the second set of Schur vectors as well.
    return hasE ? 10.0 * nn + 4.0 * pn : 6.0 * nn + 4.0 * pn;
}

Outcome solveDistributed(MPI_Comm comm, const std::string& domain, Input& a, Input& e, ::Matrix& b,
                         const Settings& settings) {
    Outcome outcome;
    const double started = MPI_Wtime();
    int rank = 0, size = 1;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    const bool root = rank == 0;

    Shape shape;
    if (root) shape = describe(domain, a, e, b);
    MPI_Bcast(&shape, sizeof shape / sizeof(int32_t), MPI_INT32_T, 0, comm);
    if (!shape.distributable) {
        outcome.whySchurRoute = "the distributed route takes real data of order 1 or more";
        if (root) {
            try {
                holdWhole(a);
                holdWhole(e);
            } catch (...) {
                outcome.status = Status::inputFailed;
                outcome.inputError = std::current_exception();
            }
            if (!outcome.inputError) solveByModule(domain, a.whole, e.whole, b, settings, outcome);
        }
        agreeOnOutcome(comm, outcome);
        outcome.bySchurRoute = true;
        outcome.seconds = MPI_Wtime() - started;
        return outcome;
    }

    int gridRows = settings.gridRows, gridColumns = settings.gridColumns;
    if (gridRows <= 0 || gridColumns <= 0) squareGrid(size, gridRows, gridColumns);
    outcome.continuous = shape.continuous != 0;
    outcome.gridRows = gridRows;
    outcome.gridColumns = gridColumns;
    auto gridHeld = std::make_unique<Grid>(comm, gridRows, gridColumns);
    const Grid& grid = *gridHeld;
    const int n = shape.n, p = shape.p, nb = std::max(1, std::min(settings.block, n));
    const bool hasE = shape.hasE != 0;

    // The distributed matrices, refused alike on every rank when one rank
    // cannot have its part.
    Matrix da, de, dbt, du;
    int failure = 0;  // 1 too large for 32-bit offsets, 2 out of memory
    std::string sizeMessage;
    try {
        da = Matrix(grid, n, n, nb);
        if (hasE) de = Matrix(grid, n, n, nb);
        dbt = Matrix(grid, n, p, nb);
        du = Matrix(grid, n, n, nb);
    } catch (const SizeError& error) {
        failure = 1;
        sizeMessage = error.what();
    } catch (const std::bad_alloc&) {
        failure = 2;
    }
    int worst = failure;
    MPI_Allreduce(&failure, &worst, 1, MPI_INT, MPI_MAX, comm);
    if (worst != 0) {
        outcome.status = Status::refused;
        if (worst == 1) {
            outcome.message = "the problem is too large for " + std::to_string(size) +
                              " processes: one process would hold more than 2^31 elements of "
                              "a matrix";
        } else {
            outcome.message = "out of memory";
        }
        outcome.seconds = MPI_Wtime() - started;
        return outcome;
    }

    try {
        if (!spread(a, shape.aStreamed != 0, da, outcome) ||
            (hasE && !spread(e, shape.eStreamed != 0, de, outcome))) {
            outcome.status = Status::inputFailed;
            outcome.seconds = MPI_Wtime() - started;
            return outcome;
        }
        {
            ::Matrix bt;
            if (root) bt = conjugateTransposed(b);
            scatterFromRoot(bt.real.data(), n, dbt);
        }
        // Rank 0's whole copies are not needed again unless the Schur
        // route runs, which gathers them back.
        if (root) a.whole = e.whole = b = ::Matrix();

        outcome.route = runSignRoute(shape.continuous != 0, da, hasE ? &de : nullptr, dbt, du);
        if (outcome.route.solved) {
            makeDiagonalNonNegative(du);
            if (settings.gatherFactor) {
                outcome.u = gathered(du);
            } else {
                outcome.factor = std::move(du);
                outcome.grid = std::move(gridHeld);
            }
            outcome.status = Status::solved;
            outcome.residual = outcome.route.residual;
            outcome.seconds = MPI_Wtime() - started;
            return outcome;
        }
    } catch (const std::bad_alloc&) {
        abortJob(comm, "out of memory");
    }

    // The Schur route on rank 0, when the whole problem fits there.
    outcome.bySchurRoute = true;
    outcome.whySchurRoute = outcome.route.failure;
    du = Matrix();
    int fits = 1;
    if (root) {
        const double needed = schurRouteDoubles(n, p, hasE) * sizeof(double);
        const double available = availableBytes();
        if (needed > available) {
            fits = 0;
            std::ostringstream text;
            text << "the distributed route did not answer (" << outcome.whySchurRoute
                 << "), and the Schur route on one process needs about "
                 << schurRouteDoubles(n, p, hasE) / (static_cast<double>(n) * n) << " n^2 doubles ("
                 << gigabytes(needed) << " at n = " << n << "), more than the "
                 << gigabytes(available) << " rank 0 has available";
            outcome.message = text.str();
        }
    }
    MPI_Bcast(&fits, 1, MPI_INT, 0, comm);
    if (!fits) {
        outcome.status = Status::refused;
        outcome.seconds = MPI_Wtime() - started;
        return outcome;
    }
    try {
        ::Matrix wholeA = gathered(da);
        ::Matrix wholeE = hasE ? gathered(de) : ::Matrix();
        ::Matrix wholeBt = gathered(dbt);
        da = de = dbt = Matrix();
        if (root) {
            const ::Matrix wholeB = conjugateTransposed(wholeBt);
            wholeBt = ::Matrix();
            solveByModule(domain, wholeA, wholeE, wholeB, settings, outcome);
        }
    } catch (const std::bad_alloc&) {
        abortJob(comm, "out of memory");
    }
    agreeOnOutcome(comm, outcome);
    outcome.seconds = MPI_Wtime() - started;
    return outcome;
}

Outcome solveDistributed(MPI_Comm comm, const std::string& domain, ::Matrix& a, ::Matrix& e,
                         ::Matrix& b, const Settings& settings) {
    Input wholeA, wholeE;
    wholeA.whole = std::move(a);
    wholeE.whole = std::move(e);
    return solveDistributed(comm, domain, wholeA, wholeE, b, settings);
}

}  // namespace distributed
