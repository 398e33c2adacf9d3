/*
 * Runs the low-rank command from its argument list to the written factor. runLowRankCommand parses
 * the options; run then reads B's header, A, the rest of B and the optional E, wraps them in views
 * over arrays it owns, and calls the solver. The result passes through factorMatrix into the dense
 * form that the Matrix Market writer takes. isLowRankCommand is the test by which the program
 * chooses this command, so it scans the raw arguments before a parser has run. A solver error
 * becomes a message and exitFailed here, while usage and file errors leave as exceptions.
 */
#include "cli/low_rank_command.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/exit_status.h"
#include "cli/matrix_market.h"
#include "cli/output_file.h"
#include "cli/sparse_matrix_market.h"
#include "lowrank/low_rank.h"

const char* const lowRankUsageText =
    "Low-rank factors of large sparse equations:\n"
    "  gramchol --low-rank DOMAIN A_FILE B_FILE [-E FILE] [--tol T] [--max-rank K]\n"
    "           [-o FILE] [--check] [--quiet] [--max-elements N] [--threads T]\n"
    "           [--memory-budget M]\n"
    "computes L (k x n) with X ~ L^H L for the same equations, A and E read as\n"
    "sparse matrices (coordinate files are never densified), B dense (p x n, few\n"
    "rows). The returned L always meets the tolerance: a factor whose certified\n"
    "residual misses it is refused.\n"
    "  --tol T           relative residual ||R||_2 / ||B^H B||_2 to meet\n"
    "                    (default 1e-10)\n"
    "  --max-rank K      most columns the iteration's factor may reach, K >= 1\n"
    "                    (default max(1000, 50 p))\n"
    "  --check           also print the certified relative residual, the rank and\n"
    "                    the shifts and solves used\n"
    "  --quiet           no progress lines on standard error (by default a line\n"
    "                    every second once a run takes longer than one second:\n"
    "                    shifts, solves, residual, tolerance and elapsed time)\n"
    "  --max-elements N  bounds the elements of B_FILE, and the order and the\n"
    "                    listed entries of A_FILE and -E FILE (default 100000000)\n"
    "  --threads T       threads that factor the shifted matrices of a batch of\n"
    "                    shifts at once (default every core; the factor is the\n"
    "                    same for every count)\n"
    "  --memory-budget M bytes the factorizations held at once may take\n"
    "                    (default a quarter of the memory, at most 4 GiB)\n";

namespace {

// A zero in maxRank, threads or memoryBudget stands for an option that was not given. run hands it
// to the solver as it is, so the defaults that the help text names for these three are not
// computed here.
struct LowRankOptionsFromArguments : ProblemArguments {
    LowRankOptionsFromArguments() : ProblemArguments(defaultMaxElements) {}
    double tolerance = 1e-10;
    int64_t maxRank = 0;
    int threads = 0;
    double memoryBudget = 0.0;
    bool quiet = false, help = false;
};

// The lambda takes the options particular to this command. The operands, -E, -o, --check and
// --max-elements have no branch in it because their fields come with ProblemArguments; a word that
// the lambda is given and does not know ends in a UsageError.
LowRankOptionsFromArguments parseArguments(int argc, char** argv) {
    LowRankOptionsFromArguments options;
    options.parse(argc, argv, [&](ArgumentReader& arguments) {
        const std::string& argument = arguments.argument();
        if (argument == "--low-rank") {
            // the word that chose this command
        } else if (arguments.is("--tol")) {
            options.tolerance = parsePositive<double>("--tol", arguments.value("--tol"));
        } else if (arguments.is("--max-rank")) {
            options.maxRank = parsePositive<int64_t>("--max-rank", arguments.value("--max-rank"));
        } else if (arguments.is("--threads")) {
            const int64_t threads =
                parsePositive<int64_t>("--threads", arguments.value("--threads"));
            // The count is parsed with 64 bits and capped before it is narrowed, so --threads
            // 5000000000 becomes 1048576 instead of wrapping around in an int.
            options.threads = static_cast<int>(std::min<int64_t>(threads, 1 << 20));
        } else if (arguments.is("--memory-budget")) {
            options.memoryBudget =
                parsePositive<double>("--memory-budget", arguments.value("--memory-budget"));
        } else if (argument == "--quiet") {
            options.quiet = true;
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else {
            throw UsageError("unknown option '" + argument + "' for --low-rank");
        }
    });
    // The words --low-rank --help alone bring no operands, so the check for them must not run
    // then.
    if (!options.help) options.expectProblemFiles();
    return options;
}

// A progress line on standard error at most once a second, from the first
// second on.
struct Progress {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last = start;

    // Static, so that it can be handed over without an object; context brings back the Progress
    // that run set up.
    static bool report(void* context, const LowRankStep* step) {
        auto* p = static_cast<Progress*>(context);
        const auto now = std::chrono::steady_clock::now();
        // With steps at 0.6, 1.2, 1.9 and 2.3 s, lines appear at 1.2 and 2.3: the step at 1.9
        // comes only 0.7 s after the last line.
        if (now - p->start < std::chrono::seconds(1) || now - p->last < std::chrono::seconds(1)) {
            return true;
        }
        p->last = now;
        std::fprintf(stderr,
                     "gramchol: %lld shifts, %lld solves, relative residual %.2e (tolerance "
                     "%.2g), %.1f s\n",
                     static_cast<long long>(step->shifts), static_cast<long long>(step->solves),
                     step->residual, step->tolerance, step->seconds);
        return true;
    }
};

// L as the Matrix that formatMatrixMarket writes.
Matrix factorMatrix(const LowRankResult& r) {
    Matrix l = zeros(static_cast<int32_t>(r.rank), static_cast<int32_t>(r.order), r.complex);
    if (!r.complex) {
        // A real factor is already k x n by columns, the layout of Matrix, so it is copied whole.
        l.real = r.factor;
        return l;
    }
    // A complex factor holds real and imaginary parts in turn: {1, 2, 3, 4} becomes real {1, 3}
    // and imag {2, 4}.
    for (size_t i = 0; i < l.real.size(); ++i) {
        l.real[i] = r.factor[2 * i];
        l.imag[i] = r.factor[2 * i + 1];
    }
    return l;
}

int run(const LowRankOptionsFromArguments& options) {
    // The domain is the solver's to judge, as the module judges the dense
    // command's: a text of other than one character is no domain at all.
    const std::string& domainText = options.positional[0];
    // An empty text or CD becomes the zero character, so that CD is not taken for C.
    const char domain = domainText.size() == 1 ? domainText[0] : '\0';
    // B's header first: its columns give the order that A and E must have
    // before their arrays are sized.
    InputFile bFile(options.positional[2]);
    // The constructor reads as far as the size line. The entries wait until readMatrixMarket goes
    // on with the same reader below, so bFile and bReader must live until then.
    MatrixMarketReader bReader(bFile, bFile.name());
    const int64_t n = bReader.header().columns;
    SparseMatrix a;
    {
        // The block ends the life of A's file and reader, with its buffer, before B's entries are
        // read.
        InputFile aFile(options.positional[1]);
        MatrixMarketReader aReader(aFile, aFile.name());
        a = readSparseMatrixMarket(aReader, aFile.name(), n, options.maxElements);
    }
    const Matrix b = readMatrixMarket(bReader, options.maxElements);
    SparseMatrix e;
    if (!options.eFile.empty()) {
        InputFile eFile(options.eFile);
        MatrixMarketReader eReader(eFile, eFile.name());
        e = readSparseMatrixMarket(eReader, eFile.name(), n, options.maxElements);
    }
    // B as the solver reads it: column-major, complex values interleaved.
    std::vector<double> bValues;
    if (b.complex) {
        const std::vector<dcomplex> z = interleaved(b);
        bValues.assign(reinterpret_cast<const double*>(z.data()),
                       reinterpret_cast<const double*>(z.data()) + 2 * z.size());
    } else {
        bValues = b.real;
    }
    // bView points into bValues, so that vector must stay alive and unchanged until the solver
    // returns.
    const SparseMatrixView aView = a.view(), eView = e.view();
    const DenseMatrixView bView{b.rows, b.columns, bValues.data(), b.complex};
    LowRankOptions solverOptions;
    solverOptions.tolerance = options.tolerance;
    solverOptions.maxRank = options.maxRank;
    solverOptions.threads = options.threads;
    solverOptions.memoryBudget = options.memoryBudget;
    Progress progress;
    // progress is a local of this function and outlives the solver call that reports to it. With
    // --quiet both fields keep their defaults.
    if (!options.quiet) {
        solverOptions.progress = Progress::report;
        solverOptions.progressContext = &progress;
    }
    LowRankResult result;
    try {
        // eView is built even without -E, over an empty e; the null pointer is what tells the
        // solver that there is no E.
        result = lowRankFactor(domain, aView, options.eFile.empty() ? nullptr : &eView, bView,
                               solverOptions);
    } catch (const LowRankError& error) {
        // L has not been written at this point, so a refusal leaves the output target as it was.
        std::fprintf(stderr, "gramchol: %s: %s\n", lowRankErrorIdentifier(error.kind),
                     error.what());
        return exitFailed;
    }
    const Matrix factor = factorMatrix(result);
    const bool toStandardOutput = options.factorToStandardOutput();
    // As for U: the report after L on standard error when L is the standard
    // output, else on standard output before L is written.
    if (toStandardOutput) writeMatrixMarketFile(options.outputFile, factor);
    if (options.check) {
        std::FILE* report = toStandardOutput ? stderr : stdout;
        std::fprintf(report,
                     "certified relative residual: %.3g (||R||_2 / ||B^H B||_2 at X = L^H L; "
                     "tolerance %g)\nrank %lld of order %lld, %lld shifts, %lld solves, %s, "
                     "%.3f s on %d threads (at most %lld factorizations at once)\n",
                     result.residual, options.tolerance, static_cast<long long>(result.rank),
                     static_cast<long long>(result.order), static_cast<long long>(result.shifts),
                     static_cast<long long>(result.solves),
                     result.cholesky ? "Cholesky factorizations" : "LU factorizations",
                     result.seconds, result.threads,
                     static_cast<long long>(result.concurrentFactorizations));
        // Checked before L goes to a file, so a report that cannot be written stops the command
        // with the target untouched.
        expectWritten(report, toStandardOutput ? "standard error" : "standard output");
    }
    if (!toStandardOutput) writeMatrixMarketFile(options.outputFile, factor);
    return 0;
}

}  // namespace

// The scan starts at 1 to pass over the program name. It has to come before the parsing because
// the two commands accept different options: --max-rank, for one, is unknown to the dense command.
bool isLowRankCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--low-rank") == 0) return true;
    }
    return false;
}

int runLowRankCommand(int argc, char** argv) {
    const LowRankOptionsFromArguments options = parseArguments(argc, argv);
    // Help is answered first: parseArguments skipped the operand check for it, and run indexes
    // positional without looking at its size.
    if (options.help) {
        std::fputs(lowRankUsageText, stdout);
        expectWritten(stdout, "standard output");
        return 0;
    }
    return run(options);
}
