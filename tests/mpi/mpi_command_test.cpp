// gramchol-mpi run under mpirun on this machine: its factors against the
// one-machine Schur route, the fallback to that route, and bad input and a
// killed rank ending the job on every rank, with no rank left waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/matrix_market.h"
#include "support/host_call.h"
#include "support/residual.h"
#include "tests/support/harness.h"
#include "tests/support/random_problems.h"

namespace {

namespace fs = std::filesystem;

// Longer than any case takes; a job still running then is a hang.
constexpr auto kHangLimit = std::chrono::seconds(120);

struct JobResult {
    int status = -1;  // the exit status of mpirun, -1 when it hung
    std::string out, err;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The command line "mpirun -np K ..." for the program and its arguments.
// With recordRanks, each rank runs in a shell that records the program's
// exit status in the folder, so that the test sees every rank end alike.
std::vector<std::string> mpirunWords(int processes, const fs::path& folder,
                                     const std::vector<std::string>& arguments, bool recordRanks) {
    std::vector<std::string> words = {GRAMCHOL_MPIEXEC, "--allow-run-as-root", "--oversubscribe",
                                      "-np", std::to_string(processes)};
    if (recordRanks) {
        words.insert(words.end(),
                     {"/bin/sh", "-c", "\"$@\"; echo $? > \"$0/status.$OMPI_COMM_WORLD_RANK\"",
                      folder.string()});
    }
    words.push_back(GRAMCHOL_MPI_PROGRAM);
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
}

class MpiCommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gramchol-mpi-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        folder = pattern;
        setenv("OPENBLAS_NUM_THREADS", "1", 1);
        // In the sanitizer build: OpenMPI unloads its components in
        // MPI_Finalize, and what they keep until then is reported as leaked
        // from unknown modules, which no suppression can name. Leak checks
        // are off for the ranks; every other check stays.
        const char* asan = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS",
               (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path write(const std::string& name, const Matrix& m) {
        return writeText(name, formatMatrixMarket(m));
    }
    fs::path writeText(const std::string& name, const std::string& text) {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Starts mpirun; its standard output and error go to files.
    pid_t start(int processes, const std::vector<std::string>& arguments, bool recordRanks = true) {
        std::vector<std::string> words = mpirunWords(processes, folder, arguments, recordRanks);
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open((folder / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open((folder / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0 || dup2(out, 1) != 1 || dup2(err, 2) != 2 ||
                dup2(in, 0) != 0)
                _exit(126);
            // A process group of its own, so that a hung job can be ended whole.
            setpgid(0, 0);
            std::vector<char*> argv;
            for (std::string& word : words) argv.push_back(word.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        return pid;
    }

    // Waits for mpirun up to the hang limit; a job still running is killed.
    JobResult finish(pid_t pid) {
        JobResult run;
        const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
                run.status = -1;
                ADD_FAILURE() << "the job hung";
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = readFile(folder / "stdout");
        run.err = readFile(folder / "stderr");
        return run;
    }

    JobResult mpirun(int processes, const std::vector<std::string>& arguments) {
        return finish(start(processes, arguments));
    }

    // The exit status of every rank, as the shell around each recorded it.
    std::vector<int> rankStatuses(int processes) {
        std::vector<int> statuses;
        for (int rank = 0; rank < processes; ++rank) {
            std::ifstream in(folder / ("status." + std::to_string(rank)));
            int status = -1;
            in >> status;
            statuses.push_back(status);
        }
        return statuses;
    }

    fs::path folder;
};

void expectTriangularWithNonNegativeDiagonal(const Matrix& u) {
    for (int32_t j = 0; j < u.columns; ++j) {
        EXPECT_GE(u(j, j), 0.0) << "diagonal " << j;
        for (int32_t i = j + 1; i < u.rows; ++i) ASSERT_EQ(0.0, u(i, j)) << i << ", " << j;
    }
}

struct Case {
    const char* name;
    char domain;
    bool withE;
    int processes;
    int32_t n, p;
    std::vector<std::string> options;
    bool coordinateA = false;  // A in the coordinate format, which is read whole
};

// A real matrix in the coordinate format, every element listed.
std::string coordinateText(const Matrix& m) {
    std::ostringstream text;
    text.precision(17);
    text << "%%MatrixMarket matrix coordinate real general\n"
         << m.rows << " " << m.columns << " " << int64_t(m.rows) * m.columns << "\n";
    for (int32_t j = 0; j < m.columns; ++j) {
        for (int32_t i = 0; i < m.rows; ++i)
            text << i + 1 << " " << j + 1 << " " << m(i, j) << "\n";
    }
    return text.str();
}

// The distributed route answers, and its factor is the Schur route's: on
// one process, on an uneven 1 x 3 grid, on 2 x 2 and 1 x 4 grids, with
// orders that are not multiples of the block, with more rows in B than
// columns, and with A and E read a panel of columns at a time (array files,
// several panels at these block sizes) or whole (coordinate).
TEST_F(MpiCommandTest, DistributedFactorsAgreeWithTheSchurRoute) {
    const std::vector<Case> cases = {
        {"C on 2x2", 'C', false, 4, 100, 2, {"--block", "16"}},
        {"C with E on 1x3", 'C', true, 3, 90, 3, {"--block", "16"}},
        {"D on one process", 'D', false, 1, 60, 2, {"--block", "16"}},
        {"D with E on 1x4", 'D', true, 4, 100, 2, {"--block", "16", "--grid", "1x4"}},
        {"C with p > n on 1x3", 'C', false, 3, 40, 50, {"--block", "8"}},
        {"C with E, A in coordinate form, on 2x2", 'C', true, 4, 70, 2, {"--block", "8"}, true},
    };
    uint32_t seed = 11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Matrix a = structuredStable(c.domain, c.n, seed++, Structure::full);
        const Matrix b = randomMatrix(c.p, c.n, seed++);
        const Matrix e = c.withE ? nearIdentity(c.n, seed++) : Matrix();
        const fs::path aFile =
            c.coordinateA ? writeText("a.mtx", coordinateText(a)) : write("a.mtx", a);
        std::vector<std::string> arguments = {std::string(1, c.domain), aFile.string(),
                                              write("b.mtx", b).string()};
        if (c.withE) arguments.insert(arguments.end(), {"-E", write("e.mtx", e).string()});
        arguments.insert(arguments.end(), {"-o", (folder / "u.mtx").string(), "--time"});
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const JobResult run = mpirun(c.processes, arguments);
        ASSERT_EQ(std::vector<int>(c.processes, 0), rankStatuses(c.processes)) << run.err;
        EXPECT_NE(std::string::npos, run.out.find("route: level-3")) << run.out;

        const Matrix u = readMatrixMarket((folder / "u.mtx").string());
        ASSERT_EQ(c.n, u.rows);
        expectTriangularWithNonNegativeDiagonal(u);
        EXPECT_LT(scaledResidual(c.domain, a, c.withE ? &e : nullptr, b, u), residualThreshold);
        const CallResult schur = solve(gramcholModule(), std::string(1, c.domain), a,
                                       c.withE ? &e : nullptr, b, false, "schur");
        ASSERT_TRUE(schur.returned) << schur.message;
        EXPECT_LT(solutionDistance(u, schur.output), agreementThreshold);
    }
}

// A strongly non-normal Jordan-like block, on which the sign iteration
// does not converge: the problem goes to the Schur route on rank 0, whose
// factor comes back.
TEST_F(MpiCommandTest, FallsBackToTheSchurRoute) {
    const int32_t n = 40;
    Matrix a = zeros(n, n);
    for (int32_t i = 0; i < n; ++i) {
        a(i, i) = -0.5;
        if (i + 1 < n) a(i, i + 1) = 2.0;
    }
    const Matrix b = randomMatrix(1, n, 5);
    const JobResult run = mpirun(4, {"C", write("a.mtx", a).string(), write("b.mtx", b).string(),
                                     "-o", (folder / "u.mtx").string(), "--time", "--check"});
    ASSERT_EQ(std::vector<int>(4, 0), rankStatuses(4)) << run.err;
    EXPECT_NE(std::string::npos, run.out.find("route: Schur route on rank 0")) << run.out;
    const Matrix u = readMatrixMarket((folder / "u.mtx").string());
    const CallResult schur = solve(gramcholModule(), "C", a, nullptr, b, false, "schur");
    ASSERT_TRUE(schur.returned);
    EXPECT_LT(solutionDistance(u, schur.output), agreementThreshold);
}

// Bad input ends every rank with the status and message of the gramchol
// command: a file that does not exist, a file that turns out bad while it
// is read and spread (a value, its end, its length), a size beyond the
// limit, unstable data (the Schur route's verdict after the distributed
// route fails), a matrix that is not square and a B that does not match
// (the module's checks), a grid that does not match the job.
TEST_F(MpiCommandTest, BadInputFailsAlikeOnEveryRank) {
    const int32_t n = 50;
    Matrix unstable = structuredStable('C', n, 3, Structure::full);
    for (int32_t i = 0; i < n; ++i) unstable(i, i) += 1.5;
    const std::string b = write("b.mtx", randomMatrix(2, n, 4)).string();
    const std::string missing = (folder / "missing.mtx").string();
    struct BadCase {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // A stable A as text, whose element k (from 0) is on line k + 3, spoilt
    // after the first panels have been spread.
    const std::string good = formatMatrixMarket(structuredStable('C', n, 5, Structure::full));
    const auto lineStart = [&good](int line) {
        size_t at = 0;
        for (int i = 1; i < line; ++i) at = good.find('\n', at) + 1;
        return at;
    };
    const int lastLine = n * n + 2;
    const std::string badValue =
        good.substr(0, lineStart(lastLine - 5)) + "x\n" + good.substr(lineStart(lastLine - 4));
    const std::string cutShort = good.substr(0, lineStart(lastLine));
    const std::string tooLong = good + "1\n";
    const std::string square = "a " + std::to_string(n) + " x " + std::to_string(n) + " matrix";
    const std::vector<BadCase> cases = {
        {"missing file", {"C", missing, b}, 2, "gramchol-mpi: " + missing + ": cannot open"},
        {"bad value in the last panel of A",
         {"C", writeText("bad.mtx", badValue).string(), b, "--block", "8"},
         2,
         "gramchol-mpi: " + (folder / "bad.mtx").string() + ":" + std::to_string(lastLine - 5) +
             ": 'x' is not a number\n"},
        {"A cut short",
         {"C", writeText("short.mtx", cutShort).string(), b, "--block", "8"},
         2,
         "gramchol-mpi: " + (folder / "short.mtx").string() + ":" + std::to_string(lastLine - 1) +
             ": the file ends after " + std::to_string(n * n - 1) + " of " + std::to_string(n * n) +
             " entries\n"},
        {"E with more entries than its size",
         {"C", writeText("a.mtx", good).string(), b, "-E", writeText("long.mtx", tooLong).string()},
         2,
         "gramchol-mpi: " + (folder / "long.mtx").string() + ":" + std::to_string(lastLine + 1) +
             ": more entries than the " + std::to_string(n * n) + " the size line announces\n"},
        {"A beyond --max-elements",
         {"C", writeText("a.mtx", good).string(), b, "--max-elements", "100"},
         2,
         "gramchol-mpi: " + (folder / "a.mtx").string() + ":2: " + square + " has " +
             std::to_string(n * n) +
             " elements, more than the limit of 100 (--max-elements "
             "raises it)\n"},
        {"B that does not match A",
         {"C", writeText("a.mtx", good).string(),
          write("b1.mtx", randomMatrix(2, n + 1, 4)).string()},
         1,
         "gramchol-mpi: Quellor:foundation:gramchol3: A and B must have the same number of "
         "rows.\n"},
        {"unstable",
         {"C", write("u.mtx", unstable).string(), b},
         1,
         "gramchol-mpi: Quellor:foundation:gramchol4: A or (A,E) must have stable eigenvalues.\n"},
        {"not square",
         {"C", write("r.mtx", randomMatrix(n, n + 1, 6)).string(), b},
         1,
         "gramchol-mpi: Quellor:foundation:gramchol1: A matrix must be square.\n"},
        {"grid",
         {"C", missing, b, "--grid", "2x3"},
         2,
         "gramchol-mpi: --grid 2x3 has 6 processes, and the job has 4\n"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const JobResult run = mpirun(4, c.arguments);
        EXPECT_EQ(std::vector<int>(4, c.status), rankStatuses(4));
        EXPECT_EQ(0u, run.err.find(c.message)) << run.err;
        EXPECT_EQ(run.err.find(c.message), run.err.rfind(c.message)) << "printed once: " << run.err;
    }
}

// U that cannot be written, which rank 0 writes a panel at a time as the
// ranks gather it: before the first panel (a folder that does not exist)
// and part way (a device that is full, with U's text several times the
// writer's buffer), every rank ends with the file error, none waiting.
TEST_F(MpiCommandTest, FactorThatCannotBeWrittenEndsEveryRank) {
    const int32_t n = 400;
    const std::string a = write("a.mtx", structuredStable('C', n, 21, Structure::full)).string();
    const std::string b = write("b.mtx", randomMatrix(2, n, 22)).string();
    const std::string missing = (folder / "no" / "u.mtx").string();
    const std::pair<std::string, std::string> targets[] = {
        {missing, "gramchol-mpi: " + missing + ": cannot create a file in "},
        {"/dev/full", "gramchol-mpi: /dev/full: cannot write: No space left on device\n"},
    };
    for (const auto& [target, message] : targets) {
        SCOPED_TRACE(target);
        const JobResult run = mpirun(4, {"C", a, b, "-o", target, "--block", "16"});
        EXPECT_EQ(std::vector<int>(4, 2), rankStatuses(4));
        EXPECT_EQ(0u, run.err.find(message)) << run.err;
    }
}

// A rank killed while the others wait in a collective (rank 0 reads a pipe
// that the test holds open) ends the job with an error.
TEST_F(MpiCommandTest, KilledRankEndsTheJob) {
    const fs::path pipe = folder / "a.mtx";
    ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
    const std::string b = write("b.mtx", randomMatrix(1, 10, 7)).string();
    const pid_t job = start(3, {"C", pipe.string(), b, "-o", (folder / "u.mtx").string()}, false);
    // The pipe opens for writing once rank 0 has opened it for reading.
    int writer = -1;
    const auto deadline = std::chrono::steady_clock::now() + kHangLimit;
    while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
        writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(writer, 0);
    // mpirun starts the ranks of a job on this machine as its children;
    // one of them, not rank 0, waiting in MPI_Bcast, is killed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::ifstream children("/proc/" + std::to_string(job) + "/task/" + std::to_string(job) +
                           "/children");
    std::vector<pid_t> ranks;
    for (pid_t pid = 0; children >> pid;) ranks.push_back(pid);
    ASSERT_EQ(3u, ranks.size());
    ASSERT_EQ(0, kill(ranks[1], SIGKILL));
    const JobResult run = finish(job);
    close(writer);
    EXPECT_NE(0, run.status) << run.err;
    EXPECT_NE(-1, run.status);
}

}  // namespace
