// The gramchol program run as a process: files in, U out, exit codes and
// messages.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "cli/examples.h"
#include "cli/matrix_market.h"
#include "cli/output_file.h"
#include "core/errors.h"
#include "support/residual.h"
#include "tests/support/random_problems.h"

namespace {

namespace fs = std::filesystem;

// The status is the exit code, or 128 plus the signal number when a signal ended the program. It
// stays -1 if no child could be started.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// The bytes are taken as they are, without any conversion. A file that cannot be opened reads as
// an empty string, so a caller that must tell a missing file from an empty one has to check for it
// separately.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets a fresh root folder with the work folder inside. The caught streams are kept in
// root, beside the work folder, so that entries() counts only the files of the test and those the
// program leaves there.
class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so it needs a string it may change, and pattern
        // holds the real name only afterwards. If it fails, the assertion stops the set-up before
        // root is assigned.
        std::string pattern = (fs::temp_directory_path() / "gramchol-cli-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        root = pattern;
        folder = root / "work";
        fs::create_directory(folder);
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs the program with stdout and stderr caught outside the work folder
    // (or stdout sent to standardOutput) and the standard input read from
    // input. prepare runs in the child before the program starts; it returns
    // false when it cannot do its part.
    Outcome run(const std::vector<std::string>& arguments, const std::string& input = "/dev/null",
                const std::string& standardOutput = "",
                const std::function<bool()>& prepare = nullptr) {
        std::vector<std::string> words = {GRAMCHOL_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        // argv points into the strings of words, so words must be complete before this and stay
        // unchanged until execv. The null pointer at the end is how execv finds the end of the
        // list.
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string outPath = (root / "stdout").string(),
                          errPath = (root / "stderr").string();
        const std::string& outTarget = standardOutput.empty() ? outPath : standardOutput;
        Outcome result;
        const pid_t pid = fork();
        // An ASSERT can only be used in a function that returns void; this one returns an Outcome,
        // so it records the failure and returns the default one.
        if (pid < 0) {
            ADD_FAILURE() << "cannot fork";
            return result;
        }
        if (pid == 0) {
            // Opens the path and puts it in the place of the descriptor fd. The mode 0644 matters
            // only where O_CREAT makes a new file.
            const auto redirect = [](int fd, const std::string& path, int flags) {
                const int opened = open(path.c_str(), flags, 0644);
                return opened >= 0 && dup2(opened, fd) == fd && close(opened) == 0;
            };
            // The order matters: the streams are opened first, with the rights and limits of the
            // test process, and prepare runs last. A prepare that changes the user or limits
            // memory therefore cannot keep the output files from being opened.
            if (!redirect(0, input, O_RDONLY) ||
                !redirect(1, outTarget, O_WRONLY | O_CREAT | O_TRUNC) ||
                !redirect(2, errPath, O_WRONLY | O_CREAT | O_TRUNC) || (prepare && !prepare()))
                _exit(126);
            // execv returns only when it fails. 127 then means that the program did not start, and
            // 126 above that the child could not be prepared. _exit, unlike exit, does not flush
            // the output buffers copied from the test process, which would print their text twice.
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        // The caught files are read only after the child has ended, when all it wrote is in them.
        waitpid(pid, &status, 0);
        // A crash gives a status that no expected exit code equals: a segmentation fault, signal
        // 11, gives 139.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Only the file in root is read back, so when standardOutput names another target, out
        // does not hold what the program wrote there.
        result.out = readFile(outPath);
        result.err = readFile(errPath);
        return result;
    }

    // Returns the full path, ready to be an argument: the program runs in the test's own working
    // directory, not in the work folder.
    std::string write(const std::string& name, const Matrix& m) {
        const std::string path = (folder / name).string();
        writeFileAtomically(path, formatMatrixMarket(m));
        return path;
    }
    std::string writeText(const std::string& name, const std::string& text) {
        const std::string path = (folder / name).string();
        writeFileAtomically(path, text);
        return path;
    }
    std::string path(const std::string& name) const { return (folder / name).string(); }
    // Counts whatever lies directly in the work folder, links and subfolders included; the {} is
    // the end iterator. A temporary file left behind would show as one entry too many.
    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
    }

    fs::path root, folder;
};

// U is n x n upper triangular with exact zeros below the diagonal and its
// X = U^H U solves the equation to a scaled residual below the threshold.
void expectFactor(char domain, const Matrix& a, const Matrix* e, const Matrix& b, const Matrix& u) {
    const int n = a.rows;
    // The sizes are asserted before any element is read, since the loops index U as an n x n
    // matrix. A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(n, u.rows);
    ASSERT_EQ(n, u.columns);
    EXPECT_EQ(a.complex || b.complex, u.complex);
    for (int c = 0; c < n; ++c) {
        for (int r = c + 1; r < n; ++r) {
            // Elements are stored by columns: with n = 3, column 0 and row 2 give index 2, the
            // lower left corner. The loop starts at r = c + 1, so the diagonal is not checked.
            const size_t at = static_cast<size_t>(c) * n + r;
            EXPECT_EQ(0.0, u.real[at]);
            // The imaginary parts are looked at only when U is complex, since a real matrix need
            // not hold any.
            if (u.complex) {
                EXPECT_EQ(0.0, u.imag[at]);
            }
        }
    }
    EXPECT_LT(scaledResidual(domain, a, e, b, u), residualThreshold);
}

// One problem of the round-trip test; what becomes the last part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
struct RoundTrip {
    const char* what;
    char domain;
    bool complex;
    bool withE;
};

// Joins the fixture, with its folders and run(), to a parameter, so each problem is a test with a
// work folder of its own.
class RoundTripTest : public CommandTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(RoundTripTest, WrittenFactorSatisfiesItsEquation) {
    const RoundTrip& c = GetParam();
    const int n = 7, p = 3;
    // A pencil keeps the wider margin that nearIdentity's E needs.
    const Matrix a = c.withE ? structuredStable(c.domain, n, 11, Structure::full)
                             : randomStable(c.domain, n, 11, c.complex);
    // E is made in every case but written and passed only when the case asks for it; the check at
    // the end gets a null E in the other cases, so it tests the equation that was solved.
    const Matrix b = randomMatrix(p, n, 12, c.complex);
    const Matrix e = nearIdentity(n, 13);
    std::vector<std::string> arguments = {std::string(1, c.domain), write("A.mtx", a),
                                          write("B.mtx", b), "-o", path("U.mtx")};
    if (c.withE) {
        arguments.push_back("-E");
        arguments.push_back(write("E.mtx", e));
    }
    const Outcome result = run(arguments);
    ASSERT_EQ(0, result.status) << result.err;
    // With -o and no report asked for, a successful run must be silent on both streams.
    EXPECT_EQ("", result.out);
    EXPECT_EQ("", result.err);
    expectFactor(c.domain, a, c.withE ? &e : nullptr, b, readMatrixMarket(path("U.mtx")));
}

INSTANTIATE_TEST_SUITE_P(Problems, RoundTripTest,
                         ::testing::Values(RoundTrip{"RealContinuous", 'C', false, false},
                                           RoundTrip{"RealDiscrete", 'D', false, false},
                                           RoundTrip{"Generalized", 'D', false, true},
                                           RoundTrip{"ComplexContinuous", 'C', true, false},
                                           RoundTrip{"ComplexDiscrete", 'D', true, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// Without -o, U is the standard output; residual and time go to standard
// error then, and to standard output with -o.
TEST_F(CommandTest, ReportsGoBesideTheFactor) {
    const int n = 5;
    const Matrix a = randomStable('C', n, 1), b = randomMatrix(1, n, 2);
    const std::string aPath = write("A.mtx", a), bPath = write("B.mtx", b);

    const Outcome toStdout = run({"C", aPath, bPath, "--check", "--time"});
    ASSERT_EQ(0, toStdout.status) << toStdout.err;
    // The whole standard output is given to the parser, since nothing but U belongs there; the
    // reports are then looked for on the other stream.
    expectFactor('C', a, nullptr, b, parseMatrixMarket(toStdout.out, "stdout"));
    EXPECT_NE(std::string::npos, toStdout.err.find("scaled residual: "));
    EXPECT_NE(std::string::npos, toStdout.err.find("time: "));

    // The option stands before the domain here and after the files in the run above, so both
    // places have to work.
    const Outcome toFile = run({"--check", "C", aPath, bPath, "-o", path("U.mtx")});
    ASSERT_EQ(0, toFile.status) << toFile.err;
    const size_t at = toFile.out.find("scaled residual: ");
    ASSERT_NE(std::string::npos, at) << toFile.out;
    // The label "scaled residual: " has 17 characters, so the number starts at + 17; stod reads it
    // and stops at the first character that is not part of it.
    EXPECT_LT(std::stod(toFile.out.substr(at + 17)), residualThreshold);
    EXPECT_EQ("", toFile.err);
}

// - reads the standard input and -o - writes the standard output (with the
// reports on standard error); compressed and pattern files read as what they
// hold, and a file error on the standard input is named so.
// --route chooses the route, and --time says which one answered: the
// level-3 route forced on a problem it solves, the Schur route forced, and
// the level-3 route handing an unstable problem to the Schur route, whose
// error is the command's.
TEST_F(CommandTest, TheRouteCanBeChosen) {
    const int n = 30;
    const Matrix a = randomStable('C', n, 1), b = randomMatrix(2, n, 2);
    const std::string aPath = write("A.mtx", a), bPath = write("B.mtx", b);
    // The route is given as two words here and as --route=schur further down, which covers both
    // forms of an option with a value. With no -o, the line of --time is found on standard error.
    const Outcome sign = run({"--route", "sign", "--time", "C", aPath, bPath});
    ASSERT_EQ(0, sign.status) << sign.err;
    expectFactor('C', a, nullptr, b, parseMatrixMarket(sign.out, "stdout"));
    EXPECT_NE(std::string::npos, sign.err.find("level-3 route (")) << sign.err;
    const Outcome schur = run({"--route=schur", "--time", "C", aPath, bPath});
    ASSERT_EQ(0, schur.status) << schur.err;
    // The line break is part of the search: the time report must end right after the route's name,
    // while the level-3 route is followed by an opening bracket.
    EXPECT_NE(std::string::npos, schur.err.find("Schur route\n")) << schur.err;

    // The continuous domain needs eigenvalues with negative real parts. Those of a matrix near the
    // identity lie near 1, so this problem has to be refused by whichever route ends up with it.
    const std::string unstablePath = write("unstable.mtx", nearIdentity(n, 3));
    const Outcome handedOver = run({"--route", "sign", "C", unstablePath, bPath});
    EXPECT_EQ(1, handedOver.status);
    EXPECT_NE(std::string::npos, handedOver.err.find(errors::notStable.identifier))
        << handedOver.err;
}

TEST_F(CommandTest, StandardStreamsCompressedAndPatternFiles) {
    const int n = 4;
    const Matrix a = randomStable('C', n, 3);
    const std::string aPath = write("A.mtx", a);
    const std::string compressed = path("A.mtx.gz");
    const std::string text = formatMatrixMarket(a);
    gzFile gz = gzopen(compressed.c_str(), "wb");
    ASSERT_NE(nullptr, gz);
    // gzwrite returns the number of uncompressed bytes it took, which is why the result is
    // compared with the size of the text.
    ASSERT_EQ(static_cast<int>(text.size()), gzwrite(gz, text.data(), text.size()));
    // Closing writes out what zlib still holds, so the file is complete only after this and must
    // be closed before the program reads it.
    ASSERT_EQ(Z_OK, gzclose(gz));
    // B = [1 0 1 0; 0 1 0 0] as a pattern.
    const std::string pattern = writeText(
        "B.mtx", "%%MatrixMarket matrix coordinate pattern general\n2 4 3\n1 1\n2 2\n1 3\n");
    Matrix b = zeros(2, n);
    // The pattern's three entries as ones, with the two rows stored by columns: (0, 0) is at 0,
    // (1, 1) at 1 * 2 + 1 = 3 and (0, 2) at 2 * 2 + 0 = 4.
    b.real[0] = b.real[3] = b.real[4] = 1.0;

    const Outcome piped = run({"C", "-", pattern, "-o", "-", "--check"}, compressed);
    ASSERT_EQ(0, piped.status) << piped.err;
    expectFactor('C', a, nullptr, b, parseMatrixMarket(piped.out, "stdout"));
    // Position 0 asks for more than presence: the residual must be the very first thing on
    // standard error.
    EXPECT_EQ(0u, piped.err.find("scaled residual: ")) << piped.err;

    // The roles are swapped: the compressed A comes from a named file, the pattern B from the
    // standard input, and U goes to standard output by default. The text must equal that of the
    // first run byte for byte.
    const Outcome fromFiles = run({"C", compressed, "-"}, pattern);
    ASSERT_EQ(0, fromFiles.status) << fromFiles.err;
    EXPECT_EQ(piped.out, fromFiles.out);

    const Outcome bad = run({"C", aPath, "-"}, writeText("bad.mtx", "%%MatrixMarket matrix\n"));
    EXPECT_EQ(2, bad.status);
    EXPECT_EQ(
        "gramchol: standard input:1: expected 'matrix FORMAT FIELD SYMMETRY' after "
        "%%MatrixMarket\n",
        bad.err);
}

// -o through a link writes the file it leads to, which keeps its mode.
TEST_F(CommandTest, OutputThroughALinkKeepsTheFileAndItsMode) {
    const int n = 3;
    const Matrix a = randomStable('D', n, 5), b = randomMatrix(1, n, 6);
    const std::string target = writeText("U.mtx", "old\n");
    // chmod sets the mode exactly, whatever the umask of the test process made of it when the file
    // was created.
    ASSERT_EQ(0, chmod(target.c_str(), 0640));
    // The link's target is relative and is resolved from the folder the link lies in, not from the
    // working directory of the program.
    fs::create_symlink("U.mtx", folder / "link");
    const Outcome result = run({"D", write("A.mtx", a), write("B.mtx", b), "-o", path("link")});
    ASSERT_EQ(0, result.status) << result.err;
    // is_symlink looks at the link itself. Replacing the link with a regular file would leave the
    // old text in U.mtx, and both this check and the reading of the target would fail.
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    expectFactor('D', a, nullptr, b, readMatrixMarket(target));
    struct stat status {};
    ASSERT_EQ(0, stat(target.c_str(), &status));
    // The mask drops the bits for the file type and keeps the permissions with the set-id and
    // sticky bits, so an added special bit would be noticed too.
    EXPECT_EQ(0640u, status.st_mode & 07777);
}

// A size line of 0 3 is complete without any values. B^H B is then zero, so X = 0 and the zero
// factor are the right answer, and the run must succeed.
TEST_F(CommandTest, EmptyMatricesPassThrough) {
    // n = 3 and p = 0: the module returns the 3 x 3 zero matrix.
    const Outcome result =
        run({"C", write("A.mtx", randomStable('C', 3, 1)),
             writeText("B.mtx", "%%MatrixMarket matrix array real general\n0 3\n")});
    ASSERT_EQ(0, result.status) << result.err;
    const Matrix u = parseMatrixMarket(result.out, "stdout");
    EXPECT_EQ(3, u.rows);
    EXPECT_EQ(std::vector<double>(9, 0.0), u.real);
}

// The message is compared only as a beginning, so a text may stop before a part that varies, such
// as the loader's reason. An empty message matches any standard error.
struct ExitCase {
    const char* what;
    std::vector<std::string> arguments;  // @NAME is a file of the work folder
    int status;
    std::string message;  // the standard error starts with it; @ is the work folder
};

TEST_F(CommandTest, ExitCodesAndMessages) {
    const std::string header = "%%MatrixMarket matrix array real general\n";
    write("A.mtx", randomStable('C', 3, 1));
    write("B.mtx", randomMatrix(1, 3, 2));
    write("unstable.mtx", nearIdentity(3, 3));  // eigenvalues within 0.2 of 1
    write("A23.mtx", randomMatrix(2, 3, 4));
    write("B32.mtx", randomMatrix(3, 2, 5));
    write("E22.mtx", nearIdentity(2, 6));
    write("Ecomplex.mtx", nearIdentity(3, 7, Structure::full, true));
    writeText("bad.mtx", "%%MatrixMarket matrix array complex general\n1 3\n1 2\n3\n");
    writeText("text.mtx", "just some text\n");
    writeText("empty.mtx", "");
    writeText("bom.mtx", "\xEF\xBB\xBF" + header + "1 3\n1\n2\n3\n");
    // The file is tiny and holds one entry, but declares 2147483647 rows and columns, which
    // multiply to 4611686014132420609 elements. It must be refused by its size line, before
    // storage for the elements is asked for.
    writeText("huge.mtx",
              "%%MatrixMarket matrix coordinate real general\n"
              "2147483647 2147483647 1\n1 1 1\n");
    writeText("hermitian.mtx",
              "%%MatrixMarket matrix coordinate complex hermitian\n3 3 1\n2 2 1 1\n");
    writeText("overflow.mtx", header + "1 3\n1\n1e400\n3\n");
    // The module's refusal as the command reports it, with what it adds.
    const auto refusal = [](const Error& error, const std::string& detail = "") {
        // The closing line break takes part in the comparison, so a refusal is checked to its end
        // although messages are compared as beginnings. Without a detail no space is added after
        // the module's text.
        return std::string("gramchol: ") + error.identifier + ": " + error.message +
               (detail.empty() ? "" : " " + detail) + "\n";
    };
    // The status tells who refused: 2 is for the command line, the files and the loading of the
    // module, 1 for a problem that was read but that the module does not accept. An unknown domain
    // belongs to the second kind, so "c" and "CD" end with 1.
    const ExitCase cases[] = {
        {"success", {"C", "@A.mtx", "@B.mtx"}, 0, ""},
        {"help", {"--help"}, 0, ""},
        {"no arguments",
         {},
         2,
         "gramchol: DOMAIN, A_FILE and B_FILE are needed\n"
         "Try 'gramchol --help'.\n"},
        {"too many", {"C", "@A.mtx", "@B.mtx", "x"}, 2, "gramchol: too many arguments\n"},
        {"unknown option",
         {"--fast", "C", "@A.mtx", "@B.mtx"},
         2,
         "gramchol: unknown option '--fast'\n"},
        {"unknown route",
         {"--route", "fast", "C", "@A.mtx", "@B.mtx"},
         2,
         "gramchol: --route takes auto, schur or sign, not 'fast'\n"},
        {"option without value",
         {"C", "@A.mtx", "@B.mtx", "-o"},
         2,
         "gramchol: -o needs a value\n"},
        {"missing file",
         {"C", "@none.mtx", "@B.mtx"},
         2,
         "gramchol: @none.mtx: cannot open: No such file or directory\n"},
        {"not Matrix Market",
         {"C", "@A.mtx", "@text.mtx"},
         2,
         "gramchol: @text.mtx:1: not a Matrix Market file: the first line is 'just some text', "
         "not one starting with %%MatrixMarket\n"},
        {"empty file",
         {"C", "@A.mtx", "@empty.mtx"},
         2,
         "gramchol: @empty.mtx:1: the file is empty; a Matrix Market file starts with "
         "%%MatrixMarket\n"},
        {"byte order mark",
         {"C", "@A.mtx", "@bom.mtx"},
         2,
         "gramchol: @bom.mtx:1: the file starts with a UTF-8 byte order mark; "},
        {"declared beyond the default limit",
         {"C", "@huge.mtx", "@B.mtx"},
         2,
         "gramchol: @huge.mtx:2: a 2147483647 x 2147483647 matrix has 4611686014132420609 "
         "elements, more than the limit of 100000000 (--max-elements raises it)\n"},
        {"declared beyond a raised limit, larger than any memory",
         {"--max-elements", "18446744073709551615", "C", "@huge.mtx", "@B.mtx"},
         2,
         "gramchol: @huge.mtx:2: a 2147483647 x 2147483647 matrix does not fit in memory\n"},
        {"declared beyond a lowered limit",
         {"--max-elements=8", "C", "@A.mtx", "@B.mtx"},
         2,
         "gramchol: @A.mtx:2: a 3 x 3 matrix has 9 elements, more than the limit of 8 "
         "(--max-elements raises it)\n"},
        {"limit not a positive integer",
         {"--max-elements", "0", "C", "@A.mtx", "@B.mtx"},
         2,
         "gramchol: --max-elements needs a positive integer, not '0'\n"},
        {"hermitian with a non-real diagonal",
         {"C", "@hermitian.mtx", "@B.mtx"},
         2,
         "gramchol: @hermitian.mtx:3: diagonal entry (2, 2) of a hermitian matrix has the "
         "imaginary part '1'; it must be real\n"},
        {"value beyond double",
         {"C", "@A.mtx", "@overflow.mtx"},
         2,
         "gramchol: @overflow.mtx:4: value '1e400' of entry (1, 2) is beyond the range of double "
         "precision\n"},
        {"standard input twice",
         {"C", "-", "-"},
         2,
         "gramchol: only one of A_FILE, B_FILE and -E FILE can be - (the standard input)\n"},
        {"standard input twice with E",
         {"C", "@A.mtx", "-", "-E", "-"},
         2,
         "gramchol: only one of A_FILE, B_FILE and -E FILE can be - (the standard input)\n"},
        {"malformed",
         {"C", "@A.mtx", "@bad.mtx"},
         2,
         "gramchol: @bad.mtx:4: expected 2 values, found 1\n"},
        {"malformed E",
         {"C", "@A.mtx", "@B.mtx", "-E", "@bad.mtx"},
         2,
         "gramchol: @bad.mtx:4: expected 2 values, found 1\n"},
        {"module missing",
         {"--module", "@none.so", "C", "@A.mtx", "@B.mtx"},
         2,
         "gramchol: cannot load the module @none.so: "},
        {"unknown example", {"--example", "nothing"}, 2, "gramchol: unknown example 'nothing'"},
        {"example with files",
         {"--example", "C", "@A.mtx", "@B.mtx"},
         2,
         "gramchol: --example takes no DOMAIN, files or -E\n"},
        {"lower-case domain", {"c", "@A.mtx", "@B.mtx"}, 1, refusal(errors::domainUnknown)},
        {"long domain", {"CD", "@A.mtx", "@B.mtx"}, 1, refusal(errors::domainUnknown)},
        {"A not square",
         {"C", "@A23.mtx", "@B.mtx"},
         1,
         refusal(errors::aNotSquare, "A is 2 x 3.")},
        {"E of another size",
         {"C", "@A.mtx", "@B.mtx", "-E", "@E22.mtx"},
         1,
         refusal(errors::eNotMatching, "E is 2 x 2; it needs to be n x n = 3 x 3, as A is.")},
        {"B columns",
         {"C", "@A.mtx", "@B32.mtx"},
         1,
         refusal(errors::bNotMatching, "B is 3 x 2; it needs n = 3 columns, as A is 3 x 3.")},
        {"complex E",
         {"C", "@A.mtx", "@B.mtx", "-E", "@Ecomplex.mtx"},
         1,
         refusal(errors::complexWithE)},
        {"unstable", {"C", "@unstable.mtx", "@B.mtx"}, 1, refusal(errors::notStable)},
    };
    const auto expand = [&](std::string text) {
        // Each @ becomes the work folder and a slash, so @A.mtx is the full path of A.mtx. The
        // search starts again from the front every time, so it ends only if the folder's own path
        // holds no @.
        for (size_t at; (at = text.find('@')) != std::string::npos;) {
            text.replace(at, 1, folder.string() + "/");
        }
        return text;
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) arguments.push_back(expand(argument));
        const Outcome result = run(arguments);
        EXPECT_EQ(c.status, result.status) << result.err;
        // A standard error shorter than the message gives a shorter substring and fails as well,
        // so a cut-off message cannot pass.
        EXPECT_EQ(expand(c.message), result.err.substr(0, expand(c.message).size()));
        // Only failed runs must leave standard output empty: the successful case writes U there.
        if (c.status != 0) {
            EXPECT_EQ("", result.out);
        }
    }
}

TEST_F(CommandTest, OutputIsUntouchedAfterAnError) {
    const std::string a = write("A.mtx", randomStable('C', 3, 1));
    const std::string b = write("B.mtx", randomMatrix(1, 3, 2));
    const std::string unstable = write("unstable.mtx", nearIdentity(3, 3));
    const std::string bad =
        writeText("bad.mtx", "%%MatrixMarket matrix array real general\n1 3\n1\n");
    const std::string output = writeText("U.mtx", "previous result\n");
    // Counted after all inputs and the old U.mtx exist, so that later any difference comes from
    // the program.
    const size_t before = entries();
    // Three kinds of failure: a problem the module refuses as unstable, a file with too few
    // values, and an unknown domain. Between them they stop the run both while the files are read
    // and after that.
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"C", unstable, b, "-o", output},
                                               {"C", a, bad, "-o", output},
                                               {"c", a, b, "-o", output}}) {
        const Outcome result = run(arguments);
        EXPECT_NE(0, result.status);
        EXPECT_EQ("previous result\n", readFile(output));
        EXPECT_EQ(before, entries());
    }
    // A folder that does not exist: a file error, and nothing is created.
    const Outcome result = run({"C", a, b, "-o", path("no/U.mtx")});
    // This is a file error, so the status is 2, although the problem itself can be solved.
    EXPECT_EQ(2, result.status);
    EXPECT_NE(std::string::npos, result.err.find("cannot create a file in")) << result.err;
    EXPECT_EQ(before, entries());
}

// A report that cannot be written fails the run as a factor that cannot be
// written does, and a factor bound for a file is then not written.
TEST_F(CommandTest, StandardOutputThatCannotBeWritten) {
    const std::string a = write("A.mtx", randomStable('C', 3, 1));
    const std::string b = write("B.mtx", randomMatrix(1, 3, 2));
    const std::string u = path("U.mtx");
    // The runs whose only standard output is a text, the one that writes U there, and those where
    // U goes to a file and just a report goes to standard output. The last kind shows that the
    // report is written before the factor is put in place.
    const std::vector<std::string> cases[] = {
        {"--help"},
        {"--version"},
        {"--list-examples"},
        {"--example"},
        {"--example", "-o", u},
        {"C", a, b},
        {"C", a, b, "--check", "-o", u},
        {"C", a, b, "--time", "-o", u},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        // Linux's /dev/full can be opened for writing, but every write to it fails with "No space
        // left on device". The failure thus comes while the program writes, not when the stream is
        // set up.
        const Outcome result = run(arguments, "/dev/null", "/dev/full");
        EXPECT_EQ(2, result.status);
        EXPECT_EQ("gramchol: standard output: cannot write: No space left on device\n", result.err);
        EXPECT_FALSE(fs::exists(u));
    }
}

// The default limit on declared sizes is the one --help states.
TEST_F(CommandTest, HelpStatesTheDefaultLimit) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(0, help.status);
    // The number is taken from the constant itself, so changing the default without the help text
    // fails here. The bracket before it and the comma after it keep a longer number from matching.
    EXPECT_NE(std::string::npos,
              help.out.find("(default " + std::to_string(defaultMaxElements) + ", an order of"))
        << help.out;
}

// -o refuses a file that the user may not write, and keeps it: run as a
// user other than root (as root, as the user nobody).
TEST_F(CommandTest, ReadOnlyTargetIsRefused) {
    const std::string a = write("A.mtx", randomStable('C', 3, 1));
    const std::string b = write("B.mtx", randomMatrix(1, 3, 2));
    const std::string target = writeText("ro.mtx", "kept\n");
    // The file is read-only, but its folder stays writable for the user. Replacing the file by a
    // rename needs only the folder's permission, so the refusal has to come from a look at the
    // file's own mode.
    ASSERT_EQ(0, chmod(target.c_str(), 0444));
    // Root may write a file whatever its mode says, so the run would succeed as root and show
    // nothing; the child has to become another user first.
    const bool asRoot = geteuid() == 0;
    constexpr uid_t nobody = 65534;
    if (asRoot) {
        // mkdtemp makes a folder that only its owner can enter. The user nobody must therefore own
        // root and the work folder to reach the inputs, and the target to be refused by its mode
        // alone.
        for (const fs::path& owned : {root, folder, fs::path(target)})
            ASSERT_EQ(0, chown(owned.c_str(), nobody, nobody));
    }
    const Outcome result = run({"C", a, b, "-o", target, "--check"}, "/dev/null", "", [asRoot] {
        // The user is changed last, since setting the groups needs the privileges that setuid
        // gives up. If any of the three fails, the child ends with 126 and does not run as root.
        return !asRoot ||
               (setgroups(0, nullptr) == 0 && setgid(nobody) == 0 && setuid(nobody) == 0);
    });
    EXPECT_EQ(2, result.status) << result.err;
    EXPECT_EQ("gramchol: " + target + ": cannot write: Permission denied\n", result.err);
    EXPECT_EQ("kept\n", readFile(target));
    // A.mtx, B.mtx and ro.mtx: no temporary file may remain from the refused output.
    EXPECT_EQ(3u, entries());
}

// An input that the host cannot make is its out-of-memory error (exit 1),
// not a crash: A declared 6000 x 6000 with one entry (288 MB) is read, and
// its host copy does not fit under the address-space limit. The program with
// one BLAS thread takes about 50 MB before it reads.
TEST_F(CommandTest, RefusedAllocationIsTheHostsError) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#else
    constexpr int n = 6000;
    // The coordinate format keeps the file to a few bytes, while the matrix read from it takes
    // 6000 * 6000 * 8 = 288000000 bytes.
    const std::string a =
        writeText("A.mtx", "%%MatrixMarket matrix coordinate real general\n" + std::to_string(n) +
                               " " + std::to_string(n) + " 1\n1 1 -1\n");
    const std::string b = write("B.mtx", randomMatrix(1, n, 2));
    // The limit below is room plus one and a half matrices, 104857600 + 432000000 = 536857600
    // bytes. One copy of A fits beside the program itself; two copies take 576000000 bytes and
    // cannot.
    const rlim_t matrixBytes = rlim_t(n) * n * sizeof(double), room = rlim_t(100) << 20;
    const Outcome result = run({"C", a, b}, "/dev/null", "", [&] {
        // Set in the child after the fork, so the test process keeps its own environment. Both
        // this variable and the address-space limit outlast execv and so apply to the program.
        setenv("OPENBLAS_NUM_THREADS", "1", 1);
        const struct rlimit limit = {room + matrixBytes * 3 / 2, room + matrixBytes * 3 / 2};
        return setrlimit(RLIMIT_AS, &limit) == 0;
    });
    EXPECT_EQ(1, result.status) << result.err;
    // The text is compared whole, and it names the matrix, its size and its type, so a failure at
    // another allocation would not pass for this one.
    EXPECT_EQ("gramchol: tv:OutOfMemory: the host cannot allocate a 6000 x 6000 real matrix (A).\n",
              result.err);
    EXPECT_EQ("", result.out);
#endif
}

TEST_F(CommandTest, VersionAndExampleList) {
    const Outcome version = run({"--version"});
    EXPECT_EQ(0, version.status);
    EXPECT_EQ(std::string("gramchol ") + GRAMCHOL_VERSION + "\n", version.out);

    const Outcome list = run({"--list-examples"});
    EXPECT_EQ(0, list.status);
    for (const std::string& name : exampleNames()) {
        // The space after the name matters: without it, spring-chain would also be found in a line
        // for spring-chain-sampled.
        EXPECT_NE(std::string::npos, list.out.find(name + " ")) << list.out;
    }
}

// The parameter is the example's name; an empty one stands for --example given without a name.
class ExampleRunTest : public CommandTest, public ::testing::WithParamInterface<std::string> {};

// Each example solves, shows what it solved, and reports a small residual; the
// factor it writes with -o satisfies its equation.
TEST_P(ExampleRunTest, Solves) {
    // Without a name the program must take the first of exampleNames(), so the test builds that
    // one to compare with. The problem is made here a second time, independently of the run, and
    // serves as the reference for the factor.
    const Example example = makeExample(GetParam().empty() ? exampleNames().front() : GetParam());
    std::vector<std::string> arguments = {"--example"};
    if (!GetParam().empty()) arguments.push_back(GetParam());
    arguments.push_back("-o");
    arguments.push_back(path("U.mtx"));
    const Outcome result = run(arguments);
    ASSERT_EQ(0, result.status) << result.out << result.err;
    const bool complex = example.a.complex || example.b.complex;
    // The line expected in the output, put together from the example's own matrices, in the form
    // "domain C, order n = 4, p = 1, real path".
    const std::string summary =
        "domain " + example.domain + ", order n = " + std::to_string(example.a.rows) +
        ", p = " + std::to_string(example.b.rows) + ", " + (complex ? "complex" : "real") + " path";
    EXPECT_NE(std::string::npos, result.out.find("Example " + example.name + ": ")) << result.out;
    EXPECT_NE(std::string::npos, result.out.find(summary)) << result.out;
    EXPECT_NE(std::string::npos, result.out.find("time: ")) << result.out;
    // The report is looked for on standard output because -o sends the factor to a file.
    const size_t at = result.out.find("scaled residual: ");
    ASSERT_NE(std::string::npos, at) << result.out;
    EXPECT_LT(std::stod(result.out.substr(at + 17)), residualThreshold);
    expectFactor(example.domain[0], example.a, nullptr, example.b, readMatrixMarket(path("U.mtx")));
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleRunTest,
                         ::testing::Values("", "spring-chain", "spring-chain-sampled",
                                           "cavity-chain"),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name and no empty one, so the empty parameter becomes Default and
                             // spring-chain becomes spring_chain.
                             std::string name = info.param.empty() ? "Default" : info.param;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace
