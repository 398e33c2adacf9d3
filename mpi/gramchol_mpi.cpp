/*
 * Offers the distributed solver to C callers and makes each rank leave with the same status and
 * report. Rank 0 checks the arguments and copies the views into matrices, and its verdict is
 * broadcast after both steps, so all ranks take the same branch before they enter the collective
 * solve. Afterwards rank 0 writes the factor back through the call layer, which can still turn a
 * solved problem into a failure. Its status and report are therefore broadcast last.
 */
#include "mpi/gramchol_mpi.h"

#include <mpi.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "calls/caller.h"
#include "common/gramchol_errors.h"
#include "mpi/distributed_solve.h"
#include "support/host_call.h"

namespace {

// The problem's matrix as the host holds it (the call layer's copy).
Matrix matrixFromView(const GramcholMatrixView& view) {
    calls::InputSlot slot;
    const TvValue* value = slot.hold(view);
    // Thrown so that the caller's bad_alloc handler turns a failed copy into a reported failure on
    // every rank.
    if (value == nullptr) throw std::bad_alloc();
    return fromHostValue(value);
}

// Truncates to fit: a 300-character text in a 256-byte field keeps its first 255 characters.
// strncpy writes no terminator when it truncates, so the last byte is set by hand; capacity must
// be at least 1.
void copyText(char* target, size_t capacity, const std::string& text) {
    std::strncpy(target, text.c_str(), capacity - 1);
    target[capacity - 1] = '\0';
}

}  // namespace

int32_t gramcholDistributed(int64_t fortranComm, TvModule* module, const char* domain,
                            GramcholProblem* problem, int32_t block, int32_t gridRows,
                            int32_t gridColumns, GramcholDistributedReport* report) {
    const MPI_Comm comm = MPI_Comm_f2c(static_cast<MPI_Fint>(fortranComm));
    int rank = 0, size = 0;
    MPI_Comm_rank(comm, &rank);
    MPI_Comm_size(comm, &size);
    const bool root = rank == 0;
    GramcholDistributedReport result{};

    // The call is valid alike on every rank, or on none.
    int valid = block >= 1 && gridRows >= 0 && gridColumns >= 0 &&
                (gridRows == 0) == (gridColumns == 0) &&
                (gridRows == 0 || static_cast<int64_t>(gridRows) * gridColumns == size);
    // Only rank 0 has to hold these pointers, so only it tests them. With 6 processes, grids 2 x 3
    // and 0 x 0 pass, while 2 x 2 and 0 x 3 do not.
    if (root) valid = valid && module != nullptr && problem != nullptr && domain != nullptr;
    MPI_Bcast(&valid, 1, MPI_INT, 0, comm);
    if (!valid) return -1;

    Matrix a, e, b;
    int loaded = 1;
    if (root) {
        try {
            a = matrixFromView(problem->a);
            e = matrixFromView(problem->e);
            b = matrixFromView(problem->b);
        } catch (const std::bad_alloc&) {
            loaded = 0;
        }
    }
    // Without this broadcast the other ranks would enter the collective solve and wait there for a
    // rank 0 that could not load the problem.
    MPI_Bcast(&loaded, 1, MPI_INT, 0, comm);
    int32_t status = 1;
    if (!loaded) {
        copyText(result.identifier, sizeof result.identifier, ownErrors::outOfMemory.identifier);
        copyText(result.message, sizeof result.message, "cannot copy the problem on rank 0");
    } else {
        distributed::Settings settings;
        settings.block = block;
        settings.gridRows = gridRows;
        settings.gridColumns = gridColumns;
        settings.module = module;
        // The other ranks may pass a null domain, from which a std::string must not be built.
        const std::string domainText = root ? domain : "";
        distributed::Outcome outcome;
        try {
            outcome = distributed::solveDistributed(comm, domainText, a, e, b, settings);
        } catch (const std::exception& error) {
            // Another rank may be waiting for this one: the job ends.
            std::fprintf(stderr, "gramchol_distributed: rank %d: %s\n", rank, error.what());
            std::fflush(stderr);
            MPI_Abort(comm, 1);
        }
        result.bySchurRoute = outcome.bySchurRoute;
        result.steps = outcome.route.steps;
        result.gridRows = outcome.gridRows;
        result.gridColumns = outcome.gridColumns;
        result.factorRank = outcome.route.rank;
        result.residual = outcome.residual;
        for (double seconds : outcome.route.stepSeconds) result.iterationSeconds += seconds;
        result.seconds = outcome.seconds;
        // A refusal (the problem does not fit the processes' memory or their
        // 32-bit offsets) is reported as the host reports memory it cannot have.
        copyText(result.identifier, sizeof result.identifier,
                 outcome.status == distributed::Status::refused ? ownErrors::outOfMemory.identifier
                                                                : outcome.identifier);
        copyText(result.message, sizeof result.message, outcome.message);
        status = outcome.status == distributed::Status::solved ? 0 : 1;
        // Settings::gatherFactor keeps its default of true, so the whole factor is in outcome.u on
        // rank 0.
        if (root && status == 0) {
            // The factor goes out through the call layer's copy.
            TvValue* value = toHostValue(outcome.u);
            TvCallReport copyReport{};
            if (value == nullptr || !calls::copyFactor(value, *problem, copyReport)) {
                status = 1;
                copyText(result.identifier, sizeof result.identifier, copyReport.identifier);
                copyText(result.message, sizeof result.message,
                         value == nullptr ? "cannot copy the factor" : copyReport.message);
            }
            // The host value is released whether or not the copy into the problem's view
            // succeeded.
            if (value != nullptr) tvDestroy(value);
        }
    }
    // Only rank 0 knows whether copying the factor out failed, so its status replaces the one each
    // rank derived from the outcome.
    MPI_Bcast(&status, 1, MPI_INT32_T, 0, comm);
    MPI_Bcast(&result, sizeof result, MPI_BYTE, 0, comm);
    if (report != nullptr) *report = result;
    return status;
}
