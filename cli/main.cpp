// gramchol: the Cholesky factor of a Lyapunov solution, for matrices in
// Matrix Market files. Plays the host: loads the plug-in, hands it the four
// inputs unchanged and reports what it returns or raises.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/examples.h"
#include "cli/exit_status.h"
#include "cli/low_rank_command.h"
#include "cli/matrix_market.h"
#include "cli/module_path.h"
#include "cli/output_file.h"
#include "core/errors.h"
#include "support/host_call.h"
#include "support/residual.h"

namespace {

// A printf format: %g is the residual threshold, %llu the default limit of
// --max-elements.
constexpr const char* usageText =
    "Usage: gramchol [options] DOMAIN A_FILE B_FILE\n"
    "  or:  gramchol --example [NAME] [-o FILE]\n"
    "  or:  gramchol --low-rank DOMAIN A_FILE B_FILE [options]   (see below)\n"
    "  or:  gramchol --list-examples | --help | --version\n"
    "\n"
    "Computes the upper triangular U with X = U^H U solving\n"
    "  DOMAIN C:  A^H X + X A + B^H B = 0    (with E: A^T X E + E^T X A + B^T B = 0)\n"
    "  DOMAIN D:  A^H X A - X + B^H B = 0    (with E: A^T X A - E^T X E + B^T B = 0)\n"
    "for A (n x n), B (p x n) and E (n x n) in Matrix Market files: array or\n"
    "coordinate, real, integer, complex or pattern, gzip-compressed or not. A file\n"
    "named - is the standard input. Integer values are read as reals: exactly up to\n"
    "2^53, rounded to the nearest double beyond.\n"
    "\n"
    "  DOMAIN            C or D, passed to the module as text\n"
    "  -E FILE           the matrix E (without it, E is a 0 x 0 value)\n"
    "  -o FILE           write U there in Matrix Market form; without -o, or with\n"
    "                    -o -, U goes to the standard output\n"
    "  --check           also print the scaled residual of U: the norm of the\n"
    "                    equation's residual in units of eps times the norms of\n"
    "                    its terms; a backward stable solver leaves it below %g\n"
    "  --time            also print how long the call took, and on which route\n"
    "  --route ROUTE     auto (the default): the level-3 route (LU factorisations\n"
    "                    and products on every core) where it is measured to win\n"
    "                    at the BLAS thread count in force, else the Schur route;\n"
    "                    schur: the module's Schur route; sign: the level-3 route,\n"
    "                    handing the call to the Schur route whenever it gives no\n"
    "                    certified factor (the Schur route's verdict and errors\n"
    "                    are the only ones)\n"
    "  --example [NAME]  solve a built-in example instead of files\n"
    "  --list-examples   name the built-in examples\n"
    "  --max-elements N  refuse a file that declares a matrix of more than N\n"
    "                    elements (default %llu, an order of 10000)\n"
    "  --module PATH     load another build of the plug-in (default: gramchol.so\n"
    "                    next to this program, else in the library folder of the\n"
    "                    installed tree that it is in)\n"
    "  -h, --help        show this help\n"
    "  --version         show the version\n"
    "\n"
    "The residual and time go to standard output, or to standard error when U does.\n"
    "Exit status: 0 success, 1 the module raised an error or the command failed\n"
    "otherwise (out of memory included), 2 usage or file error (standard output\n"
    "that cannot be written included).\n";

// An empty modulePath or exampleName means that none was given. runDenseCommand fills in the
// default path later, while parseArguments itself fills in the default example.
struct Options : ProblemArguments {
    Options() : ProblemArguments(defaultMaxElements) {}
    std::string modulePath, exampleName, route = "auto";
    bool time = false, example = false, listExamples = false;
    bool help = false, version = false;
};

// Parsing has two stages: the lambda records options one by one, and the checks after it look at
// combinations, which cannot be judged until the last argument has been seen.
Options parseArguments(int argc, char** argv) {
    Options options;
    options.parse(argc, argv, [&](ArgumentReader& arguments) {
        const std::string& argument = arguments.argument();
        if (argument == "--time") {
            options.time = true;
        } else if (arguments.is("--module")) {
            options.modulePath = arguments.value("--module");
        } else if (arguments.is("--route")) {
            options.route = arguments.value("--route");
            // Refused here, before a file is read or the module loaded; solve therefore receives
            // one of these three texts.
            if (options.route != "auto" && options.route != "schur" && options.route != "sign")
                throw UsageError("--route takes auto, schur or sign, not '" + options.route + "'");
        } else if (argument == "--list-examples") {
            options.listExamples = true;
        } else if (arguments.is("--example")) {
            options.example = true;
            // is() also accepts the option with its name in the same word, and value() then
            // extracts it. After the bare word the name is optional, so takeOperand may leave
            // exampleName empty for the default below.
            if (argument != "--example") {
                options.exampleName = arguments.value("--example");
            } else {
                arguments.takeOperand(options.exampleName);
            }
        } else if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else {
            throw UsageError("unknown option '" + argument + "'");
        }
    });
    // These three need neither operands nor an example, so they return before the checks: gramchol
    // --help with nothing else is a valid call.
    if (options.help || options.version || options.listExamples) return options;
    if (options.example) {
        // An example brings its own domain, A and B and is solved without E, so operands given
        // beside it would have no effect; they are refused instead.
        if (!options.positional.empty() || !options.eFile.empty()) {
            throw UsageError("--example takes no DOMAIN, files or -E");
        }
        // The first name is the default, the same one that --list-examples marks.
        if (options.exampleName.empty()) options.exampleName = exampleNames().front();
    } else {
        options.expectProblemFiles();
    }
    return options;
}

// Prints the leading shown x shown block of one part, real or imaginary, of m. The caller keeps
// shown within both dimensions, as nothing is checked here.
void printBlock(std::FILE* out, const Matrix& m, const std::vector<double>& part, int shown) {
    for (int r = 0; r < shown; ++r) {
        std::fputs("  ", out);
        for (int c = 0; c < shown; ++c) {
            // Elements lie column by column: with 3 rows, row 1 of column 2 is element 2 * 3 + 1 =
            // 7. The cast makes the product a size_t rather than an int.
            const double value = part[static_cast<size_t>(c) * m.rows + r];
            // An exact zero is printed as a bare 0 of the same width, so the empty lower triangle
            // of U stands out from values that are merely tiny.
            if (value == 0.0) {
                std::fprintf(out, " %10s", "0");
            } else {
                std::fprintf(out, " %10.3e", value);
            }
        }
        std::fputc('\n', out);
    }
}

// U, or its leading 8 x 8 block; a complex U as its real and imaginary parts.
void printFactor(std::FILE* out, const Matrix& u) {
    constexpr int mostShown = 8;
    const int shown = std::min(mostShown, std::min(u.rows, u.columns));
    const std::string size = std::to_string(u.rows) + " x " + std::to_string(u.columns);
    // U is square, so comparing with the rows is enough. An order of 12 gives "leading 8 x 8 block
    // of U (12 x 12)", an order of 5 gives "U (5 x 5)".
    const std::string what = shown < u.rows
                                 ? "leading " + std::to_string(shown) + " x " +
                                       std::to_string(shown) + " block of U (" + size + ")"
                                 : "U (" + size + ")";
    if (!u.complex) {
        std::fprintf(out, "%s:\n", what.c_str());
        printBlock(out, u, u.real, shown);
        return;
    }
    std::fprintf(out, "%s, real part:\n", what.c_str());
    printBlock(out, u, u.real, shown);
    std::fprintf(out, "imaginary part:\n");
    printBlock(out, u, u.imag, shown);
}

// The scaled residual with what it measures and what counts as good.
void printResidual(std::FILE* out, double residual) {
    std::fprintf(out,
                 "scaled residual: %.3g (the residual's norm in units of eps times the norms "
                 "of its terms; below %g is good)\n",
                 residual, residualThreshold);
}

// The call's time and the route that answered, with what the level-3
// route did when it handed the call over.
void printTime(std::FILE* out, const CallResult& result) {
    const GramcholRouteReport& routes = result.routes;
    std::fprintf(out, "time: %.3f ms, ", result.seconds * 1e3);
    // Three cases: the level-3 route answered; it was tried and handed over, which a non-empty
    // signOutcome shows; or the Schur route answered with no such outcome to tell of. The steps
    // are printed in the first two.
    if (routes.route == GRAMCHOL_ROUTE_SIGN) {
        std::fprintf(out, "level-3 route (%d steps)\n", routes.signSteps);
    } else if (routes.signOutcome[0] != '\0') {
        std::fprintf(out, "Schur route (the level-3 route handed over after %d steps: %s)\n",
                     routes.signSteps, routes.signOutcome);
    } else {
        std::fprintf(out, "Schur route\n");
    }
}

// The shapes behind the module's refusal of a shape, in the caller's terms
// (as the Python package adds them), after its own message; empty for any
// other error.
std::string shapeDetail(const std::string& identifier, const Matrix& a, const Matrix& e,
                        const Matrix& b) {
    // Starts empty, which is also the answer for an identifier that matches none of the three. At
    // most five ints of up to 11 characters go into a message, so 200 bytes hold the longest one.
    char text[200] = "";
    const int n = a.rows;
    if (identifier == errors::aNotSquare.identifier) {
        std::snprintf(text, sizeof text, " A is %d x %d.", a.rows, a.columns);
    } else if (identifier == errors::eNotMatching.identifier) {
        std::snprintf(text, sizeof text, " E is %d x %d; it needs to be n x n = %d x %d, as A is.",
                      e.rows, e.columns, n, n);
    } else if (identifier == errors::bNotMatching.identifier) {
        std::snprintf(text, sizeof text, " B is %d x %d; it needs n = %d columns, as A is %d x %d.",
                      b.rows, b.columns, n, n, n);
    }
    return text;
}

// The detail is printed only beside an identifier; shapeDetail returns text for known identifiers
// alone, so nothing is lost without one. The return value is the command's exit status.
int reportRaised(const CallResult& result, const std::string& detail = "") {
    if (result.identifier.empty()) {
        std::fprintf(stderr, "gramchol: %s\n", result.message.c_str());
    } else {
        std::fprintf(stderr, "gramchol: %s: %s%s\n", result.identifier.c_str(),
                     result.message.c_str(), detail.c_str());
    }
    return exitFailed;
}

// Prints the example, a readable view of U and its residual, all on standard output. Unlike
// runFiles it passes a null pointer for E, and it reports residual and time without being asked.
int runExample(const Options& options, TvModule* module) {
    const Example example = makeExample(options.exampleName);
    const CallResult result =
        solve(module, example.domain, example.a, nullptr, example.b, false, options.route.c_str());
    std::printf("Example %s: %s\n%s\n\n", example.name.c_str(), example.title.c_str(),
                example.description.c_str());
    const bool complex = example.a.complex || example.b.complex;
    std::printf("domain %s, order n = %d, p = %d, %s path\n\n", example.domain.c_str(),
                example.a.rows, example.b.rows, complex ? "complex" : "real");
    if (!result.returned) {
        // Puts the heading out before the error line goes to standard error, so the two appear in
        // order where both streams share a terminal.
        expectWritten(stdout, "standard output");
        return reportRaised(result);
    }
    printFactor(stdout, result.output);
    const double residual =
        scaledResidual(example.domain[0], example.a, nullptr, example.b, result.output);
    std::printf("\n");
    printResidual(stdout, residual);
    printTime(stdout, result);
    expectWritten(stdout, "standard output");
    // U was already shown in readable form, so the Matrix Market text is written only on request.
    // With -o - it follows the report on standard output.
    if (!options.outputFile.empty()) writeMatrixMarketFile(options.outputFile, result.output);
    return 0;
}

// Solves for matrices from files. They are read in the order A, B, E, so when several are faulty
// the message is about the first of them in that order.
int runFiles(const Options& options, TvModule* module) {
    const std::string& domain = options.positional[0];
    const Matrix a = readMatrixMarket(options.positional[1], options.maxElements);
    const Matrix b = readMatrixMarket(options.positional[2], options.maxElements);
    // Without -E the module still receives a fourth matrix, the empty Matrix(), and e can be
    // handed to shapeDetail and scaledResidual by the same code in both cases.
    const Matrix e =
        options.eFile.empty() ? Matrix() : readMatrixMarket(options.eFile, options.maxElements);
    // The domain goes to the module as the whole text, which the module judges; its first
    // character alone is used further down, once the call has returned a factor.
    const CallResult result = solve(module, domain, a, &e, b, false, options.route.c_str());
    if (!result.returned) return reportRaised(result, shapeDetail(result.identifier, a, e, b));
    // The reports go beside U: after it on standard error when U is the
    // standard output, else on standard output before U is written, so that
    // a failed report leaves the target untouched.
    const bool toStandardOutput = options.factorToStandardOutput();
    if (toStandardOutput) writeMatrixMarketFile(options.outputFile, result.output);
    std::FILE* report = toStandardOutput ? stderr : stdout;
    if (options.check) printResidual(report, scaledResidual(domain[0], a, &e, b, result.output));
    if (options.time) printTime(report, result);
    expectWritten(report, toStandardOutput ? "standard error" : "standard output");
    if (!toStandardOutput) writeMatrixMarketFile(options.outputFile, result.output);
    return 0;
}

// Runs what prints only to standard output; standard output that cannot be
// written is a file error.
template <typename Print>
int printOnly(Print print) {
    // The check must follow the printing: stdio may hold the text in its buffer, so a full disk
    // can show up as late as the flush.
    print();
    expectWritten(stdout, "standard output");
    return 0;
}

// Answers the options that need no plug-in before it loads one, so help, version and the list work
// where the module is absent. When several are given, help wins over version, and version over the
// list.
int runDenseCommand(int argc, char** argv) {
    const Options options = parseArguments(argc, argv);
    if (options.help) {
        return printOnly([] {
            // usageText is the format itself, so a literal percent sign in it would have to be
            // doubled, and its two conversions must keep this order: the threshold, then the
            // limit. The low-rank text is plain text and goes through %s.
            std::printf(usageText, residualThreshold,
                        static_cast<unsigned long long>(defaultMaxElements));
            std::printf("\n%s", lowRankUsageText);
        });
    }
    if (options.version) {
        return printOnly([] { std::printf("gramchol %s\n", GRAMCHOL_VERSION); });
    }
    if (options.listExamples) {
        return printOnly([] {
            for (const std::string& name : exampleNames()) {
                std::printf("%-22s %s%s\n", name.c_str(), makeExample(name).title.c_str(),
                            name == exampleNames().front() ? " (default)" : "");
            }
        });
    }
    if (options.example) {
        const std::vector<std::string> names = exampleNames();
        // Checked before the module is loaded and before runExample calls makeExample, so a
        // misspelt name is reported as a usage error whatever the state of the plug-in.
        if (std::find(names.begin(), names.end(), options.exampleName) == names.end()) {
            std::fprintf(stderr, "gramchol: unknown example '%s'; --list-examples names them\n",
                         options.exampleName.c_str());
            return exitUsage;
        }
    }

    const std::string modulePath =
        options.modulePath.empty() ? defaultModulePath() : options.modulePath;
    // The module is unloaded when this function returns. By then runExample or runFiles has ended
    // and destroyed its CallResult, so no result outlives the module. The deleter is not called
    // for a null pointer.
    const std::unique_ptr<TvModule, void (*)(TvModule*)> module(tvLoadModule(modulePath.c_str()),
                                                                tvUnloadModule);
    if (!module) {
        std::fprintf(stderr, "gramchol: cannot load the module %s: %s\n", modulePath.c_str(),
                     tvLoadError());
        // A module that cannot be loaded counts with the usage and file errors; exitFailed is kept
        // for what the module itself raises and for other failures.
        return exitUsage;
    }
    return options.example ? runExample(options, module.get()) : runFiles(options, module.get());
}

}  // namespace

int main(int argc, char** argv) {
    // The choice of command and all parsing happen inside the lambda, so that the UsageError and
    // MatrixFileError thrown there are turned into a message and a status.
    return runReportingErrors([&] {
        return isLowRankCommand(argc, argv) ? runLowRankCommand(argc, argv)
                                            : runDenseCommand(argc, argv);
    });
}
