// Many problems in one call: every factor bit for bit what a single call
// gives, failures reported per problem, and invalid calls refused.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/gramchol_batch.h"
#include "batch/worker_process.h"
#include "core/errors.h"
#include "tests/support/harness.h"

namespace {

// A problem and the caller's buffers for it, in the batch's layout.
struct Case {
    // problem holds raw pointers into aData, eData, bData and u. Moving a Case keeps them valid,
    // because a moved vector hands over its buffer; copying one leaves them pointing into the
    // original, so a copy needs prepare before it is used.
    std::string domain;
    Matrix a, e, b;
    bool hasE = false;
    std::vector<double> aData, eData, bData, u;
    GramcholProblem problem{};
};

// Turns the split parts into one array: 1+2i and 3+4i become 1, 2, 3, 4. It lays out the inputs
// and also the single call's factor, so that this can be compared with a batch's buffer directly.
std::vector<double> callerLayout(const Matrix& m) {
    if (!m.complex) return m.real;
    std::vector<double> data(2 * m.real.size());
    for (size_t i = 0; i < m.real.size(); ++i) {
        data[2 * i] = m.real[i];
        data[2 * i + 1] = m.imag[i];
    }
    return data;
}

// Column-major, complex elements as interleaved pairs (numpy's layout).
GramcholMatrixView columnMajorView(const Matrix& m, const std::vector<double>& data) {
    // Strides count doubles. In a complex matrix of 3 rows, element (r, c) has its real part at 2
    // * (3c + r) and its imaginary part one further on.
    const int64_t width = m.complex ? 2 : 1;
    return {data.data(),
            m.complex ? data.data() + 1 : nullptr,
            width,
            width * m.rows,
            m.rows,
            m.columns,
            m.complex ? 1 : 0,
            0};
}

// Must run again after any change to a, e or b and after copying the Case, since it rebuilds both
// the buffers and the pointers to them.
void prepare(Case& c) {
    c.aData = callerLayout(c.a);
    c.eData = callerLayout(c.e);
    c.bData = callerLayout(c.b);
    const bool complex = c.a.complex || c.b.complex;
    // The factor is complex when A or B is, the same rule as in solve. The fill of -7.0 makes an
    // element that the batch fails to write show up in the comparison.
    c.u.assign(static_cast<size_t>(c.a.rows) * c.a.rows * (complex ? 2 : 1), -7.0);
    GramcholProblem& p = c.problem;
    p.a = columnMajorView(c.a, c.aData);
    p.e = columnMajorView(c.e, c.eData);
    p.b = columnMajorView(c.b, c.bData);
    const int64_t width = complex ? 2 : 1;
    p.u = {c.u.data(), complex ? c.u.data() + 1 : nullptr, width, width * c.a.rows};
    // A marker that no test expects from a solved problem, so an outcome left unwritten is
    // noticed.
    p.outcome = 12345;
}

// Uses seeds seed to seed + 2. The complex flag does not reach A when withE is set, and callers
// here do not set both. Without E, c.e stays 0 x 0, which the batch gets as a matrix without
// columns.
Case makeCase(char domain, int32_t n, int32_t p, uint32_t seed, bool complex, bool withE) {
    Case c;
    c.domain = std::string(1, domain);
    c.a = withE ? structuredStable(domain, n, seed, Structure::full)
                : randomStable(domain, n, seed, complex);
    if (withE) c.e = nearIdentity(n, seed + 1);
    c.hasE = withE;
    c.b = randomMatrix(p, n, seed + 2, complex);
    prepare(c);
    return c;
}

// Solves the cases as one batch per domain and checks every outcome
// against a single call of the same problem.
// where, when given, is where the last batch was solved.
void expectBatchMatchesSingleCalls(std::vector<Case>& cases, int32_t workers, int32_t options = 0,
                                   GramcholBatchStatistics* where = nullptr) {
    for (const char* domain : {"C", "D"}) {
        std::vector<GramcholProblem> problems;
        std::vector<Case*> mine;
        for (Case& c : cases) {
            if (c.domain != domain) continue;
            // Copies the problem but not its buffers: outcomes arrive in problems, while factors
            // arrive in the u of the original case. That is why the checks below read both.
            problems.push_back(c.problem);
            mine.push_back(&c);
        }
        if (problems.empty()) continue;
        // Room for eight distinct errors per domain. A case list with more would fail the check
        // for a positive outcome below.
        std::vector<TvCallReport> reports(8);
        int32_t reportCount = -1;
        const int64_t failed = gramcholSolveMany(
            gramcholModule(), GRAMCHOL_MODULE_PATH, domain, problems.data(),
            static_cast<int64_t>(problems.size()), workers, options, reports.data(),
            static_cast<int32_t>(reports.size()), &reportCount, where);
        int64_t expectedFailures = 0;
        for (size_t i = 0; i < mine.size(); ++i) {
            const Case& c = *mine[i];
            // The single call decides what is right, failures included, so a case list may hold
            // bad problems without saying which they are.
            const CallResult single = solve(domain, c.a, c.hasE ? &c.e : nullptr, c.b);
            const GramcholProblem& p = problems[i];
            if (single.returned) {
                ASSERT_EQ(p.outcome, 0) << domain << " problem " << i;
                // Exact comparison without a tolerance; the vectors must also have the same
                // length.
                EXPECT_EQ(callerLayout(single.output), c.u) << domain << " problem " << i;
            } else {
                ++expectedFailures;
                ASSERT_GT(p.outcome, 0) << domain << " problem " << i;
                // A positive outcome is a 1-based index into reports. The bound is asserted first
                // because the next lines index with it.
                ASSERT_LE(p.outcome, reportCount);
                EXPECT_EQ(single.identifier, reports[p.outcome - 1].identifier);
                EXPECT_EQ(single.message, reports[p.outcome - 1].message);
            }
        }
        EXPECT_EQ(failed, expectedFailures);
    }
}

// The single calls that the batches are compared with run with one BLAS
// thread, as the batch's workers do: a BLAS may round differently with
// another thread count, or when busy threads make it run on fewer.
class Batch : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Has to come before the thread count is read, since there is no BLAS to ask until the
        // module is loaded.
        gramcholModule();  // loads the BLAS
        saved = gramcholBlasThreads();
        gramcholSetBlasThreads(1);
    }
    static void TearDownTestSuite() {
        if (saved > 0) gramcholSetBlasThreads(saved);
    }
    static int32_t saved;
};

int32_t Batch::saved = 0;

// gramcholSolveMany with the test's module and nothing reported back but
// the count of failures.
int64_t solveMany(const char* domain, std::vector<GramcholProblem>& problems, int32_t workers,
                  int32_t options = 0, GramcholBatchStatistics* where = nullptr) {
    // The count has to be passed even though it is dropped here: a null reportCount is refused,
    // whereas a null report table is accepted with room for 0.
    int32_t reportCount = 0;
    return gramcholSolveMany(gramcholModule(), GRAMCHOL_MODULE_PATH, domain, problems.data(),
                             static_cast<int64_t>(problems.size()), workers, options, nullptr, 0,
                             &reportCount, where);
}

// Gives 24 cases, 12 per domain: four sizes, each real, complex and with E. Rows of B both exceed
// n (n = 1, p = 2) and fall short of it (n = 40, p = 1).
std::vector<Case> mixedCases() {
    std::vector<Case> cases;
    // The step of 3 matches the three seeds that makeCase uses, so no two cases share one.
    uint32_t seed = 100;
    for (char domain : {'C', 'D'}) {
        for (int32_t n : {1, 3, 10, 40}) {
            cases.push_back(makeCase(domain, n, 2, seed += 3, false, false));
            cases.push_back(makeCase(domain, n, 3, seed += 3, true, false));
            cases.push_back(makeCase(domain, n, 1, seed += 3, false, true));
        }
    }
    return cases;
}

TEST_F(Batch, FactorsAreThoseOfSingleCallsForEveryWorkerCount) {
    for (int32_t workers : {1, 3, 8, 0}) {
        // Built anew for each worker count, so the buffers start at -7.0 again and factors left
        // from the previous round cannot pass for new ones.
        std::vector<Case> cases = mixedCases();
        expectBatchMatchesSingleCalls(cases, workers);
    }
}

TEST_F(Batch, KeepingTheBlasThreadsGivesTheSameFactors) {
    std::vector<Case> cases = mixedCases();
    expectBatchMatchesSingleCalls(cases, 4, GRAMCHOL_BATCH_KEEP_BLAS_THREADS);
}

TEST_F(Batch, TheBlasThreadCountIsRestoredAfterwards) {
    // Reads the count back as well, because only a BLAS that really took the 3 can show that it is
    // restored.
    if (gramcholSetBlasThreads(3) != 0 || gramcholBlasThreads() != 3)
        GTEST_SKIP() << "the BLAS has no thread count to set";
    // Must stay alive during the call, since the problems point into its buffers.
    std::vector<Case> cases = mixedCases();
    std::vector<GramcholProblem> problems;
    for (Case& c : cases) {
        if (c.domain == "D") problems.push_back(c.problem);
    }
    EXPECT_EQ(solveMany("D", problems, 4), 0);
    EXPECT_EQ(gramcholBlasThreads(), 3);
    // Back to the single thread that the fixture sets for the other tests.
    gramcholSetBlasThreads(1);
}

// On helper processes alone, with failures among the problems: the helpers
// solve every one, and the factors and reports are those of threads and of
// single calls.
TEST_F(Batch, HelperProcessesGiveWhatThreadsGive) {
    constexpr int64_t count = 1200;
    std::vector<Case> cases;
    for (uint32_t k = 0; k < count; ++k) {
        // Sizes run from 4 to 16 and rows of B from 1 to 3. One problem in five is complex and
        // another one in five has E, never both.
        cases.push_back(makeCase('C', 4 + k % 13, 1 + k % 3, 1000 + k, k % 5 == 1, k % 5 == 2));
        if (k % 97 == 3) {
            // Negating the real parts alone is enough for complex data too: it turns A into
            // -conj(A), whose eigenvalues are -conj(lambda), so the sign of each real part flips.
            for (double& x : cases.back().a.real) x = -x;  // unstable
            prepare(cases.back());
        }
    }
    std::vector<GramcholProblem> inProcesses, inThreads;
    for (Case& c : cases) inProcesses.push_back(c.problem);
    std::vector<std::vector<double>> factors;
    TvCallReport reports[8];
    int32_t reportCount = 0;
    GramcholBatchStatistics where{};
    const int64_t failed =
        gramcholSolveMany(gramcholModule(), GRAMCHOL_MODULE_PATH, "C", inProcesses.data(), count, 4,
                          GRAMCHOL_BATCH_HELPERS, reports, 8, &reportCount, &where);
    EXPECT_EQ(where.threads, 0);
    EXPECT_GE(where.helpers, 1);
    EXPECT_LE(where.helpers, 4);
    EXPECT_EQ(where.solvedByHelpers, count);
    // Saved now because the run on threads writes into the same buffers.
    for (Case& c : cases) factors.push_back(c.u);
    for (Case& c : cases) {
        // Filled in place so that the pointers in c.problem stay valid. The problem copied next
        // still has its initial outcome, as the first run wrote to the copies in inProcesses.
        std::fill(c.u.begin(), c.u.end(), -7.0);
        inThreads.push_back(c.problem);
    }
    TvCallReport threadReports[8];
    int32_t threadReportCount = 0;
    GramcholBatchStatistics threadsOnly{};
    EXPECT_EQ(gramcholSolveMany(gramcholModule(), GRAMCHOL_MODULE_PATH, "C", inThreads.data(),
                                count, 4, GRAMCHOL_BATCH_THREADS, threadReports, 8,
                                &threadReportCount, &threadsOnly),
              failed);
    EXPECT_EQ(threadsOnly.helpers, 0);
    EXPECT_EQ(threadsOnly.solvedByHelpers, 0);
    // Four workers were asked for, but a BLAS not known to be thread-safe gets a single thread.
    EXPECT_EQ(threadsOnly.threads, gramcholBlasIsThreadSafe() ? 4 : 1);
    // The values of k below 1200 with k % 97 == 3 are 3, 100, 197 and so on up to 1167, which
    // makes 13.
    EXPECT_EQ(failed, 13);
    // Equal errors share one report, so the 13 failures fill one slot and each has outcome 1.
    ASSERT_EQ(reportCount, 1);
    EXPECT_STREQ(reports[0].message, "A or (A,E) must have stable eigenvalues.");
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(inProcesses[i].outcome == 0, inThreads[i].outcome == 0) << i;
        if (inProcesses[i].outcome == 0) {
            EXPECT_EQ(factors[i], cases[i].u) << i;
        } else {
            EXPECT_EQ(inProcesses[i].outcome, 1) << i;
        }
    }
    std::vector<Case> some;  // and the single calls
    // Takes 48 of the 1200, among them number 100, which is one of the unstable problems.
    for (size_t i = 0; i < cases.size(); i += 25) some.push_back(cases[i]);
    // The copies still point into the buffers of cases until this gives them their own.
    for (Case& c : some) prepare(c);
    expectBatchMatchesSingleCalls(some, 4);
}

// Where the BLAS is not known to be thread-safe, no batch runs on threads
// (it goes to helper processes, however small); elsewhere a small one stays
// on threads.
TEST_F(Batch, SmallBatchesUseHelpersOnlyWhereThreadsAreUnsafe) {
    std::vector<Case> cases;
    for (uint32_t k = 0; k < 12; ++k)
        cases.push_back(makeCase('C', 30, 2, 500 + k, k % 2 == 1, false));
    GramcholBatchStatistics where{};
    // All cases are of domain 'C', so where describes the one batch that ran.
    expectBatchMatchesSingleCalls(cases, 3, 0, &where);
    if (gramcholBlasIsThreadSafe()) {
        EXPECT_EQ(where.helpers, 0);
        EXPECT_EQ(where.threads, 3);
    } else {
        EXPECT_EQ(where.threads, 1);
    }
}

TEST_F(Batch, HelperProcessesWorkForACallerThatIgnoresSigchld) {
    // Children are then reaped by the system, and waitpid finds none.
    std::vector<Case> cases;
    for (uint32_t k = 0; k < 3000; ++k)
        cases.push_back(makeCase('D', 6, 2, 3000 + k, false, false));
    // Applies to the whole process, so the old handler is kept and put back below.
    void (*previous)(int) = signal(SIGCHLD, SIG_IGN);
    GramcholBatchStatistics where{};
    expectBatchMatchesSingleCalls(cases, 3, GRAMCHOL_BATCH_HELPERS, &where);
    // Reached even when an assertion in expectBatchMatchesSingleCalls fails, because a fatal
    // assertion returns only from the function it stands in.
    signal(SIGCHLD, previous);
    EXPECT_GE(where.helpers, 1);
    // The total equals the number of cases, so no problem was left for the calling process to
    // solve.
    EXPECT_EQ(where.solvedByHelpers, 3000);
}

// A helper that ends in the middle of a batch loses nothing: the problems
// it held are solved again, every factor is that of a single call, and the
// one it was solving, which fails by itself, fails with its own error. The
// helper that starts problem 1500 kills itself there (the helpers' test
// hook), holding it and the rest of its chunk, whatever the machine's load.
TEST_F(Batch, TheProblemsOfAKilledHelperAreSolvedAgain) {
    constexpr int64_t count = 3000, killedAt = 1500;
    std::vector<Case> cases;
    for (uint32_t k = 0; k < count; ++k)
        cases.push_back(makeCase('C', 10, 3, 7000 + k, k % 7 == 3, false));
    for (double& x : cases[killedAt].a.real) x = -x;  // unstable
    prepare(cases[killedAt]);
    const std::string claim = ::testing::TempDir() + "killed-helper-" + std::to_string(getpid());
    std::remove(claim.c_str());
    ASSERT_EQ(
        setenv("GRAMCHOL_BATCH_TEST_KILL", (std::to_string(killedAt) + " " + claim).c_str(), 1), 0);
    GramcholBatchStatistics where{};
    expectBatchMatchesSingleCalls(cases, 3, GRAMCHOL_BATCH_HELPERS, &where);
    unsetenv("GRAMCHOL_BATCH_TEST_KILL");
    EXPECT_EQ(std::remove(claim.c_str()), 0) << "no helper was killed";
    EXPECT_GE(where.solvedAgain, 1);
    EXPECT_LE(where.solvedAgain, 256);  // at most one chunk
    EXPECT_GE(where.helpers, 2);
}

// A problem that ends every helper that starts it fails alone, with
// "gramchol:WorkerFailed": the rest of its chunk and of the batch is solved.
TEST_F(Batch, AProblemThatEndsEveryHelperFailsAlone) {
    constexpr int64_t count = 600, killedAt = 300;
    std::vector<Case> cases;
    for (uint32_t k = 0; k < count; ++k)
        cases.push_back(makeCase('D', 6, 2, 9000 + k, k % 5 == 1, false));
    std::vector<GramcholProblem> problems;
    for (Case& c : cases) problems.push_back(c.problem);
    ASSERT_EQ(setenv("GRAMCHOL_BATCH_TEST_KILL", std::to_string(killedAt).c_str(), 1), 0);
    TvCallReport reports[4];
    int32_t reportCount = 0;
    GramcholBatchStatistics where{};
    const int64_t failed =
        gramcholSolveMany(gramcholModule(), GRAMCHOL_MODULE_PATH, "D", problems.data(), count, 3,
                          GRAMCHOL_BATCH_HELPERS, reports, 4, &reportCount, &where);
    unsetenv("GRAMCHOL_BATCH_TEST_KILL");
    EXPECT_EQ(failed, 1);
    ASSERT_EQ(reportCount, 1);
    EXPECT_STREQ(reports[0].identifier, "gramchol:WorkerFailed");
    EXPECT_EQ(problems[killedAt].outcome, 1);
    EXPECT_GE(where.helpers, 2);
    for (int64_t i = 0; i < count; ++i) {
        if (i == killedAt) continue;
        const Case& c = cases[static_cast<size_t>(i)];
        ASSERT_EQ(problems[i].outcome, 0) << i;
        EXPECT_EQ(callerLayout(solve("D", c.a, nullptr, c.b).output), c.u) << i;
    }
}

TEST_F(Batch, TheHelperRefusesWhatIsNotABatch) {
    EXPECT_EQ(gramcholBatchServe(-1, GRAMCHOL_MODULE_PATH), 2);
}

TEST_F(Batch, ManyEqualProblemsOnManyThreads) {
    std::vector<Case> cases;
    // Equal in size only: each k seeds its own data. Odd k go to 'C' and even k to 'D', 200
    // problems in each batch.
    for (uint32_t k = 0; k < 400; ++k)
        cases.push_back(makeCase(k % 2 ? 'C' : 'D', 10, 3, k, false, false));
    expectBatchMatchesSingleCalls(cases, 8);
}

TEST_F(Batch, FailuresAreReportedPerProblemWithTheModulesError) {
    std::vector<Case> cases = mixedCases();
    // Unstable, not square, B of the wrong width, complex with E, an empty B,
    // and n = 0.
    Case unstable = makeCase('C', 4, 2, 7, false, false);
    for (double& x : unstable.a.real) x = -x;
    // The trace is then 12, so the real parts of the eigenvalues sum to 12 and at least one is
    // positive, whatever the other elements are.
    for (int32_t i = 0; i < 4; ++i) unstable.a(i, i) = 3.0;
    prepare(unstable);
    Case notSquare = makeCase('C', 3, 1, 8, false, false);
    notSquare.a = randomMatrix(3, 2, 9);
    prepare(notSquare);
    Case wideB = makeCase('D', 3, 1, 10, false, false);
    wideB.b = randomMatrix(1, 4, 11);
    prepare(wideB);
    // Made complex without E and given E afterwards, because makeCase with both flags would leave
    // A real.
    Case complexWithE = makeCase('C', 3, 1, 12, true, false);
    complexWithE.e = nearIdentity(3, 13);
    // Without this the single call would leave E out and solve another problem than the batch
    // does.
    complexWithE.hasE = true;
    prepare(complexWithE);
    Case emptyB = makeCase('D', 5, 0, 14, false, false);
    Case empty = makeCase('C', 0, 0, 15, false, false);
    const std::vector<Case> odd = {unstable, notSquare, wideB, complexWithE, emptyB, empty};
    // Puts them at positions 1, 4, 7, 10, 13 and 16, each followed by two ordinary cases, so a
    // failure that disturbed its neighbours would show in their factors.
    for (size_t i = 0; i < odd.size(); ++i) cases.insert(cases.begin() + 3 * i + 1, odd[i]);
    for (Case& c : cases) prepare(c);  // the copies point at their own buffers
    expectBatchMatchesSingleCalls(cases, 4);
}

TEST_F(Batch, DistinctErrorsBeyondTheTableAreCountedButNotReported) {
    std::vector<Case> cases;
    // Three problems with the same error, which need one slot between them.
    for (uint32_t k = 0; k < 3; ++k) {
        cases.push_back(makeCase('C', 2, 1, k, false, false));
        cases.back().a = randomMatrix(2, 1, k);  // not square
        prepare(cases.back());
    }
    cases.push_back(makeCase('C', 2, 1, 9, false, false));
    cases.back().b = randomMatrix(1, 3, 9);  // B of the wrong width
    prepare(cases.back());
    std::vector<GramcholProblem> problems;
    for (Case& c : cases) problems.push_back(c.problem);
    TvCallReport report;
    int32_t reportCount = -1;
    // The table has room for one report. The fourth problem brings a second error, which finds no
    // slot: its outcome is -1, yet it counts among the 4 failures.
    EXPECT_EQ(gramcholSolveMany(gramcholModule(), GRAMCHOL_MODULE_PATH, "C", problems.data(), 4, 2,
                                0, &report, 1, &reportCount, nullptr),
              4);
    EXPECT_EQ(reportCount, 1);
    EXPECT_STREQ(report.message, "A matrix must be square.");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(problems[i].outcome, 1);
    EXPECT_EQ(problems[3].outcome, -1);
}

TEST_F(Batch, TheDomainReachesTheModuleUnchanged) {
    std::vector<Case> cases = {makeCase('C', 3, 1, 1, false, false)};
    prepare(cases[0]);  // the copy points at its own buffers
    TvCallReport report;
    int32_t reportCount = 0;
    EXPECT_EQ(gramcholSolveMany(gramcholModule(), GRAMCHOL_MODULE_PATH, "c", &cases[0].problem, 1,
                                1, 0, &report, 1, &reportCount, nullptr),
              1);
    EXPECT_STREQ(report.identifier, errors::domainUnknown.identifier);
    EXPECT_STREQ(report.message, errors::domainUnknown.message);
}

TEST_F(Batch, InvalidCallsAreRefusedAndWriteNothing) {
    Case c = makeCase('C', 3, 1, 1, false, false);
    TvCallReport report;
    int32_t reportCount = 77;
    GramcholBatchStatistics where{5, 5, 5, 5};
    TvModule* module = gramcholModule();
    GramcholProblem* p = &c.problem;
    const char* path = GRAMCHOL_MODULE_PATH;
    EXPECT_EQ(gramcholSolveMany(nullptr, path, "C", p, 1, 1, 0, &report, 1, &reportCount, &where),
              -1);
    EXPECT_EQ(
        gramcholSolveMany(module, path, nullptr, p, 1, 1, 0, &report, 1, &reportCount, &where), -1);
    EXPECT_EQ(
        gramcholSolveMany(module, path, "C", nullptr, 1, 1, 0, &report, 1, &reportCount, &where),
        -1);
    EXPECT_EQ(gramcholSolveMany(module, path, "C", p, -1, 1, 0, &report, 1, &reportCount, &where),
              -1);
    EXPECT_EQ(gramcholSolveMany(module, path, "C", p, 1, 1, 0, nullptr, 1, &reportCount, &where),
              -1);
    EXPECT_EQ(gramcholSolveMany(module, path, "C", p, 1, 1, 0, &report, -1, &reportCount, &where),
              -1);
    EXPECT_EQ(gramcholSolveMany(module, path, "C", p, 1, 1, 0, &report, 1, nullptr, &where), -1);
    EXPECT_EQ(reportCount, 77);
    EXPECT_EQ(where.helpers, 5);
    EXPECT_EQ(c.problem.outcome, 12345);
    EXPECT_EQ(
        gramcholSolveMany(module, path, "C", nullptr, 0, 1, 0, &report, 1, &reportCount, &where),
        0);
    EXPECT_EQ(reportCount, 0);
    EXPECT_EQ(where.helpers, 0);
}

TEST_F(Batch, InputsAreNotWritten) {
    std::vector<Case> cases = mixedCases();
    std::vector<std::vector<double>> before;
    std::vector<GramcholProblem> problems;
    for (Case& c : cases) {
        if (c.domain != "C") continue;
        // Three entries per case in the order A, E, B; the loop after the call reads them back in
        // that order. E's entry is empty for a case without E.
        before.push_back(c.aData);
        before.push_back(c.eData);
        before.push_back(c.bData);
        problems.push_back(c.problem);
    }
    // The failure count is dropped, since only the inputs matter here.
    solveMany("C", problems, 4);
    size_t k = 0;
    for (Case& c : cases) {
        if (c.domain != "C") continue;
        EXPECT_EQ(before[k++], c.aData);
        EXPECT_EQ(before[k++], c.eData);
        EXPECT_EQ(before[k++], c.bData);
    }
}

}  // namespace
