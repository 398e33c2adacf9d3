// gramchol-mpi: the Cholesky factor of a Lyapunov solution for one large
// dense problem, on the processes of an MPI job. Rank 0 reads the Matrix
// Market files (A and E in the array format a panel at a time as they are
// spread), the processes solve together (mpi/distributed_solve.h), and rank
// 0 writes U. Every rank ends with the same exit status; rank 0 alone
// prints.
#include <mpi.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/exit_status.h"
#include "cli/matrix_market.h"
#include "cli/module_path.h"
#include "cli/output_file.h"
#include "common/residual_threshold.h"
#include "mpi/distributed_solve.h"
#include "support/residual.h"

namespace {

// A printf format: %g is the residual threshold, %llu the default limit of
// --max-elements.
constexpr const char* usageText =
    "Usage: mpirun -np K gramchol-mpi [options] DOMAIN A_FILE B_FILE\n"
    "  or:  gramchol-mpi --help | --version\n"
    "\n"
    "Computes the upper triangular U with X = U^T U solving\n"
    "  DOMAIN C:  A^T X + X A + B^T B = 0    (with E: A^T X E + E^T X A + B^T B = 0)\n"
    "  DOMAIN D:  A^T X A - X + B^T B = 0    (with E: A^T X A - E^T X E + B^T B = 0)\n"
    "for one large dense problem on the K processes of an MPI job: rank 0 reads\n"
    "A (n x n), B (p x n) and E (n x n) from Matrix Market files (as gramchol\n"
    "does), the processes run the matrix sign function iteration on ScaLAPACK,\n"
    "and rank 0 writes U. Where that route fails or cannot certify its factor,\n"
    "or the problem is not real and of order 1 or more, rank 0 solves the whole\n"
    "problem by the Schur route, whose result or error stands; it needs about\n"
    "6 n^2 doubles there (10 n^2 with E) and refuses when they do not fit.\n"
    "\n"
    "  DOMAIN            C or D\n"
    "  -E FILE           the matrix E\n"
    "  -o FILE           write U there in Matrix Market form; without -o, or with\n"
    "                    -o -, U goes to the standard output\n"
    "  --check           also print the scaled residual of U: the norm of the\n"
    "                    equation's residual in units of eps times the norms of\n"
    "                    its terms; a backward stable solver leaves it below %g\n"
    "  --time            also print how long the call took, and the route\n"
    "  --block NB        the block size of the block-cyclic layout (default 64)\n"
    "  --grid PxQ        the process grid, P Q = K (default: the most nearly\n"
    "                    square grid with P <= Q)\n"
    "  --max-elements N  refuse a file that declares a matrix of more than N\n"
    "                    elements (default %llu)\n"
    "  --module PATH     the plug-in for the Schur route (default: gramchol.so next\n"
    "                    to this program, else in the installed library folder)\n"
    "  -h, --help        show this help\n"
    "  --version         show the version\n"
    "\n"
    "The residual and time go to standard output, or to standard error when U does.\n"
    "Exit status: 0 success, 1 the module raised an error or the command failed\n"
    "otherwise (out of memory, or too large for the processes, included), 2 usage\n"
    "or file error (standard output that cannot be written included).\n";

// Four times the command's limit: an order of 20000.
constexpr uint64_t defaultMaxElementsDistributed = 4 * defaultMaxElements;

struct Options : ProblemArguments {
    Options() : ProblemArguments(defaultMaxElementsDistributed) {}
    std::string modulePath;
    bool time = false, help = false, version = false;
    int block = 64, gridRows = 0, gridColumns = 0;
};

void parseGrid(const std::string& text, int processes, Options& options) {
    const size_t cross = text.find('x');
    if (cross == std::string::npos) {
        throw UsageError("--grid needs PxQ, such as 2x3, not '" + text + "'");
    }
    options.gridRows = parsePositive<int>("--grid", text.substr(0, cross));
    options.gridColumns = parsePositive<int>("--grid", text.substr(cross + 1));
    if (static_cast<int64_t>(options.gridRows) * options.gridColumns != processes) {
        throw UsageError(
            "--grid " + text + " has " +
            std::to_string(static_cast<int64_t>(options.gridRows) * options.gridColumns) +
            " processes, and the job has " + std::to_string(processes));
    }
}

Options parseArguments(int argc, char** argv, int processes) {
    Options options;
    options.parse(argc, argv, [&](ArgumentReader& arguments) {
        const std::string& argument = arguments.argument();
        if (argument == "--time") {
            options.time = true;
        } else if (arguments.is("--block")) {
            options.block = parsePositive<int>("--block", arguments.value("--block"));
        } else if (arguments.is("--grid")) {
            parseGrid(arguments.value("--grid"), processes, options);
        } else if (arguments.is("--module")) {
            options.modulePath = arguments.value("--module");
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else {
            throw UsageError("unknown option '" + argument + "'");
        }
    });
    if (!options.help && !options.version) options.expectProblemFiles();
    return options;
}

void printRoute(std::FILE* out, const distributed::Outcome& outcome, const Options& options) {
    if (outcome.bySchurRoute) {
        std::fprintf(out, "route: Schur route on rank 0 (%s)\n", outcome.whySchurRoute.c_str());
        return;
    }
    const distributed::SignRouteReport& route = outcome.route;
    double steps = 0.0;
    for (double seconds : route.stepSeconds) steps += seconds;
    std::fprintf(out,
                 "route: level-3 (%s) on a %dx%d grid, blocks of %d: %d steps in %.3f s "
                 "(compression %.3f s), factor %.3f s, certificate %.3f s, rank %d\n",
                 outcome.continuous ? "sign function" : "squared Smith", outcome.gridRows,
                 outcome.gridColumns, options.block, route.steps, steps, route.compressionSeconds,
                 route.factorSeconds, route.certificateSeconds, route.rank);
}

// What rank 0 reads. A and E files in the array format, real or integer,
// general and square, are read a panel at a time as they are spread, so
// that rank 0 never holds them whole (their readers stay open until then);
// every other file is read whole at once.
struct ProblemFiles {
    std::unique_ptr<InputFile> aFile, eFile;
    std::unique_ptr<MatrixMarketReader> aReader, eReader;
    distributed::Input a, e;
    Matrix b;
};

void openMatrix(const std::string& path, uint64_t maxElements, std::unique_ptr<InputFile>& file,
                std::unique_ptr<MatrixMarketReader>& reader, distributed::Input& input) {
    file = std::make_unique<InputFile>(path);
    reader = std::make_unique<MatrixMarketReader>(*file, file->name());
    const MatrixMarketHeader& h = reader->header();
    const bool streamable = h.format == MatrixFormat::array &&
                            h.symmetry == MatrixSymmetry::general &&
                            (h.field == MatrixField::real || h.field == MatrixField::integer) &&
                            h.rows >= 1 && h.rows == h.columns;
    if (!streamable) {
        input.whole = readMatrixMarket(*reader, maxElements);
        reader.reset();
        file.reset();
        return;
    }
    refuseBeyondLimit(*reader, maxElements);
    input.stream.rows = h.rows;
    input.stream.columns = h.columns;
    MatrixMarketReader& columns = *reader;
    input.stream.next = [&columns](int32_t count, double* panel) {
        readArrayColumns(columns, count, panel);
    };
}

// The exit status of what reading or writing a file threw on rank 0,
// printed with its message: a file error, or memory that could not be had.
// Anything else is thrown on.
int reportFileError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MatrixFileError& fileError) {
        std::fprintf(stderr, "gramchol-mpi: %s\n", fileError.what());
        return exitUsage;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "gramchol-mpi: out of memory\n");
        return exitFailed;
    }
}

// Opens or reads the files on rank 0; every rank learns whether it worked.
// Returns 0 or the exit status.
int readProblem(const Options& options, bool root, ProblemFiles& files) {
    int status = 0;
    if (root) {
        try {
            openMatrix(options.positional[1], options.maxElements, files.aFile, files.aReader,
                       files.a);
            files.b = readMatrixMarket(options.positional[2], options.maxElements);
            if (!options.eFile.empty()) {
                openMatrix(options.eFile, options.maxElements, files.eFile, files.eReader, files.e);
            }
        } catch (...) {
            status = reportFileError(std::current_exception());
        }
    }
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return status;
}

// Rank 0 reports a call that gave no factor; returns the exit status.
int reportFailure(const distributed::Outcome& outcome) {
    if (outcome.status == distributed::Status::inputFailed) {
        return reportFileError(outcome.inputError);
    }
    if (outcome.status == distributed::Status::raised && !outcome.identifier.empty()) {
        std::fprintf(stderr, "gramchol-mpi: %s: %s\n", outcome.identifier.c_str(),
                     outcome.message.c_str());
    } else {
        std::fprintf(stderr, "gramchol-mpi: %s\n", outcome.message.c_str());
    }
    return exitFailed;
}

// Writes U where -o names, from rank 0: the Schur route's U, which rank 0
// holds whole, or the distributed route's, gathered a panel at a time so
// that rank 0 never holds it whole. Collective; rank 0 throws what the
// writing throws once it has released the other ranks.
void writeFactor(const Options& options, const distributed::Outcome& outcome, bool root) {
    if (!outcome.grid) {
        if (root) writeMatrixMarketFile(options.outputFile, outcome.u);
        return;
    }
    const distributed::Matrix& u = outcome.factor;
    const int n = u.rows();
    const int width = std::min(n, distributed::panelColumns(n, u.block(), u.grid().columns()));
    // Before each panel, rank 0 says whether one follows.
    const auto another = [comm = u.grid().comm()](int follows) {
        MPI_Bcast(&follows, 1, MPI_INT, 0, comm);
        return follows != 0;
    };
    if (!root) {
        for (int first = 0; another(0); first += width)
            distributed::gatherColumnsToRoot(u, nullptr, n, first, std::min(width, n - first));
        return;
    }
    try {
        writeMatrixMarketFile(options.outputFile, n, n, false, [&](MatrixMarketWriter& writer) {
            std::vector<double> panel(static_cast<size_t>(n) * width);
            for (int first = 0; first < n; first += width) {
                const int count = std::min(width, n - first);
                another(1);
                distributed::gatherColumnsToRoot(u, panel.data(), n, first, count);
                writer.writeColumns(panel.data(), nullptr, n, count);
            }
        });
    } catch (...) {
        another(0);
        throw;
    }
    another(0);
}

// writeFactor with its outcome agreed: the exit status on every rank.
int writeFactorAgreed(const Options& options, const distributed::Outcome& outcome, bool root) {
    int status = 0;
    try {
        writeFactor(options, outcome, root);
    } catch (...) {
        status = reportFileError(std::current_exception());
    }
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return status;
}

// Rank 0 prints the residual and the time to out; returns the exit status.
int printReports(const Options& options, const distributed::Outcome& outcome, bool toStderr) {
    std::FILE* out = toStderr ? stderr : stdout;
    if (options.check) {
        std::fprintf(out,
                     "scaled residual: %.3g (the residual's norm in units of eps times the "
                     "norms of its terms; below %g is good)\n",
                     outcome.residual, residualThreshold);
    }
    if (options.time) {
        std::fprintf(out, "time: %.3f ms\n", outcome.seconds * 1e3);
        printRoute(out, outcome, options);
    }
    try {
        expectWritten(out, toStderr ? "standard error" : "standard output");
    } catch (...) {
        return reportFileError(std::current_exception());
    }
    return 0;
}

// Reports what the processes found and writes U. The reports go beside U:
// after it on standard error when U is the standard output, else on
// standard output before U is written, so that a failed report leaves the
// target untouched. Collective; the exit status on every rank.
int finish(const Options& options, const distributed::Outcome& outcome, bool root) {
    int status = 0;
    if (root && outcome.status != distributed::Status::solved) status = reportFailure(outcome);
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (status != 0) return status;
    const bool toStandardOutput = options.factorToStandardOutput();
    if (toStandardOutput) status = writeFactorAgreed(options, outcome, root);
    if (status == 0 && root) status = printReports(options, outcome, toStandardOutput);
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (status == 0 && !toStandardOutput) status = writeFactorAgreed(options, outcome, root);
    return status;
}

int run(int argc, char** argv) {
    int rank = 0, processes = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &processes);
    const bool root = rank == 0;

    // Every rank reads the same command line, and so finds the same error.
    Options options;
    try {
        options = parseArguments(argc, argv, processes);
    } catch (const UsageError& error) {
        if (root)
            std::fprintf(stderr, "gramchol-mpi: %s\nTry 'gramchol-mpi --help'.\n", error.what());
        return exitUsage;
    }
    if (options.help || options.version) {
        int status = 0;
        if (root) {
            if (options.help) {
                std::printf(usageText, residualThreshold,
                            static_cast<unsigned long long>(defaultMaxElementsDistributed));
            } else {
                std::printf("gramchol-mpi %s\n", GRAMCHOL_VERSION);
            }
            status = std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : exitUsage;
        }
        MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
        return status;
    }

    // The module, for the Schur route, on rank 0.
    TvModule* module = nullptr;
    int status = 0;
    if (root) {
        const std::string path =
            options.modulePath.empty() ? defaultModulePath() : options.modulePath;
        module = tvLoadModule(path.c_str());
        if (module == nullptr) {
            std::fprintf(stderr, "gramchol-mpi: cannot load the module %s: %s\n", path.c_str(),
                         tvLoadError());
            status = exitUsage;
        }
    }
    MPI_Bcast(&status, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (status != 0) return status;

    ProblemFiles files;
    status = readProblem(options, root, files);
    if (status == 0) {
        distributed::Settings settings;
        settings.block = options.block;
        settings.gridRows = options.gridRows;
        settings.gridColumns = options.gridColumns;
        settings.module = module;
        settings.residual = options.check;
        settings.gatherFactor = false;
        const std::string& domain = options.positional[0];
        const distributed::Outcome outcome = distributed::solveDistributed(
            MPI_COMM_WORLD, domain, files.a, files.e, files.b, settings);
        status = finish(options, outcome, root);
    }
    if (module != nullptr) tvUnloadModule(module);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    MPI_Init(&argc, &argv);
    int status = exitFailed;
    try {
        status = run(argc, argv);
    } catch (const std::exception& error) {
        // The other ranks may be waiting for this one: the job ends.
        std::fprintf(stderr, "gramchol-mpi: %s\n", error.what());
        std::fflush(stderr);
        MPI_Abort(MPI_COMM_WORLD, exitFailed);
    }
    MPI_Finalize();
    return status;
}
