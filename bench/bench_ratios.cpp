// bench_ratios: gramchol through the host against its peers, as a table of
// times, ratios and peak memory.
//
//   bench_ratios [--orders 200,500,1000,2000] [--threads 1,default]
//                [--cases real,real-e,complex,chain,nonnormal] [--domains C,D]
//                [--runs 3] [--large-runs 1] [--e-max-order 1000] [--no-scipy]
//                [--no-memory] [--no-residual] [--no-level3] [--no-slicot]
//
// Routes: "gramchol" is the module (the Schur route, called through the
// host as it stands); "level-3" the call layer with the level-3 route
// forced (calls/gramchol_calls.h: a call it does not answer is handed to
// the module, and the column says so), "auto" the call layer's automatic
// choice; both are timed as the call layer reports them, the level-3
// route's time plus the module's when it handed over.
//
// Peers (the table `peers` below; each belongs to one column and one case):
// the real path against SB03OD (no E) and SG03BD (with E) called directly,
// the real path without E against DGEES alone (Schur vectors, no factor)
// and with E against DGGES3 alone (both sets of Schur vectors, no factor),
// the complex path against ZGEES alone (Schur vectors), and the
// paths without E against scipy (solve_continuous_lyapunov or
// solve_discrete_lyapunov, then cholesky; bench_ratios_scipy.py in a
// /usr/bin/python3 child), timed inside Python around those two steps.
//
// Each thread count runs in a process of its own, in three phases: the runs
// of gramchol and its library peers, alternating; then scipy's runs, with
// the Python child alive only then, so that its BLAS threads never compete
// with the other timings; then, for the first thread count, peak memory and
// residuals. The timing phases run in rounds, one run of every case per
// round, so that the runs of a case are spread over the phase. Each time is
// the minimum of the runs, printed with the spread of the runs,
// (slowest - fastest) / fastest.
//
// Data: p = 3 and spread spectra, A = G / sqrt(n) - 1.5 I ("C") or
// 0.7 G / sqrt(n) ("D") for a Gaussian G (complex G scaled by
// 1 / sqrt(2 n)); with E, A = F E for such an F and E = I + 0.2 G' / sqrt(n),
// so that the pencil has the spectrum of F. Two harder real cases without
// E: "chain", a lightly damped chain of n / 2 masses and springs in
// first-order form [0 I; -K -0.02 I] (K = tridiag(-1, 2, -1)), eigenvalues
// -0.01 + i w with w up to 2; "nonnormal", Q T Q^T for a random orthogonal
// Q and an upper triangular T with diagonal from -0.5 to -1.5 and a part
// above of N(0, 9 / n) entries. For "D" both are mapped by the Cayley
// transform (I - A)^{-1} (I + A), which keeps the spectrum's distance to
// the boundary. Peak memory is the growth of
// the peak resident set of a forked child over one call (inputs already
// allocated, one BLAS thread), also given as a count of n-by-n matrices
// (doubles for real data, complex doubles for complex data).
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "calls/gramchol_calls.h"
#include "common/fortran.h"
#include "core/workspace.h"
#include "tests/support/harness.h"

namespace {

constexpr int32_t rowsOfB = 3;
constexpr double notMeasured = std::numeric_limits<double>::quiet_NaN();

// ---- problems -------------------------------------------------------------

struct Problem {
    char domain;
    bool complex, hasE;
    int32_t n;
    Matrix a, e, b;
};

// (I - A)^{-1} (I + A): a continuous-time spectrum mapped into the unit
// disk.
Matrix cayley(const Matrix& a) {
    lapack_int n = a.rows, info = 0;
    Matrix left = a, right = a;
    for (double& x : left.real) x = -x;
    for (lapack_int i = 0; i < n; ++i) {
        left(i, i) += 1.0;
        right(i, i) += 1.0;
    }
    std::vector<lapack_int> pivots(n);
    dgesv_(&n, &n, left.real.data(), &n, pivots.data(), right.real.data(), &n, &info);
    return right;
}

// The strongly non-normal case ("C"); the lightly damped chain is
// springChain(n, 0.02).
Matrix stronglyNonNormal(int32_t n) {
    Matrix t = randomMatrix(n, n, 4000 + n);
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            if (i > j) t(i, j) = 0.0;
            if (i < j) t(i, j) *= 3.0 / std::sqrt(static_cast<double>(n));
        }
    for (int32_t i = 0; i < n; ++i) t(i, i) = -0.5 - static_cast<double>(i) / n;
    Matrix q = randomMatrix(n, n, 5000 + n);
    lapack_int order = n, info = 0, lwork = 64 * n;
    std::vector<double> tau(n), work(static_cast<size_t>(lwork));
    dgeqrf_(&order, &order, q.real.data(), &order, tau.data(), work.data(), &lwork, &info);
    dorgqr_(&order, &order, &order, q.real.data(), &order, tau.data(), work.data(), &lwork, &info);
    Matrix qt = zeros(n, n), a = zeros(n, n);
    const double one = 1.0, zero = 0.0;
    dgemm("N", "N", &order, &order, &order, &one, q.real.data(), &order, t.real.data(), &order,
          &zero, qt.real.data(), &order);
    dgemm("N", "T", &order, &order, &order, &one, qt.real.data(), &order, q.real.data(), &order,
          &zero, a.real.data(), &order);
    return a;
}

// The harder cases (see the top of the file).
Problem makeHardProblem(char domain, const std::string& kind, int32_t n) {
    Problem problem{domain, false, false, n, {}, {}, {}};
    const Matrix continuous = kind == "chain" ? springChain(n, 0.02) : stronglyNonNormal(n);
    problem.a = domain == 'C' ? continuous : cayley(continuous);
    problem.b = randomMatrix(rowsOfB, n, 3000 + n);
    return problem;
}

// Spread spectra (see the top of the file).
Problem makeProblem(char domain, bool complex, bool hasE, int32_t n) {
    Problem problem{domain, complex, hasE, n, {}, {}, {}};
    Matrix f = randomMatrix(n, n, 1000 + n, complex);
    const double scale = (domain == 'C' ? 1.0 : 0.7) / std::sqrt((complex ? 2.0 : 1.0) * n);
    for (double& x : f.real) x *= scale;
    for (double& x : f.imag) x *= scale;
    if (domain == 'C')
        for (int32_t i = 0; i < n; ++i) f(i, i) -= 1.5;
    if (hasE) {
        problem.e = randomMatrix(n, n, 2000 + n);
        for (double& x : problem.e.real) x *= 0.2 / std::sqrt(static_cast<double>(n));
        for (int32_t i = 0; i < n; ++i) problem.e(i, i) += 1.0;
        problem.a = zeros(n, n);
        const double one = 1.0, zero = 0.0;
        dgemm("N", "N", &n, &n, &n, &one, f.real.data(), &n, problem.e.real.data(), &n, &zero,
              problem.a.real.data(), &n);
    } else {
        problem.a = f;
    }
    problem.b = randomMatrix(rowsOfB, n, 3000 + n, complex);
    return problem;
}

// ---- the calls timed ------------------------------------------------------

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One gramchol call through the host on host values made beforehand.
struct GramcholCall {
    std::vector<TvValue*> inputs;
    explicit GramcholCall(const Problem& problem) {
        inputs = {tvNewText(std::string(1, problem.domain).c_str()), toHostValue(problem.a),
                  toHostValue(problem.hasE ? problem.e : zeros(0, 0)), toHostValue(problem.b)};
    }
    ~GramcholCall() {
        for (TvValue* input : inputs) tvDestroy(input);
    }
    // Seconds of tvCall, or NaN when it raised; the factor when asked for.
    double run(Matrix* factor = nullptr) const {
        const CallResult result = callModule(gramcholModule(), inputs);
        if (!result.returned) {
            std::fprintf(stderr, "bench_ratios: gramchol raised: %s\n", result.message.c_str());
            return notMeasured;
        }
        if (factor) *factor = result.output;
        return result.seconds;
    }
};

// One call through the call layer on a route (gramcholCallRoute), with the
// factor written into column-major memory made for it, as the module makes
// its output.
struct RoutedRun {
    double seconds = notMeasured;
    GramcholRouteReport routes{};
    Matrix u;
};
RoutedRun runOnRoute(const Problem& problem, const char* route, bool keepFactor = false) {
    const Matrix none = zeros(0, 0);
    GramcholProblem call{
        viewOf(problem.a), viewOf(problem.hasE ? problem.e : none), viewOf(problem.b), {}, 0, 0};
    RoutedRun run;
    run.u = zeros(problem.n, problem.n, problem.complex);
    call.u = {run.u.real.data(), problem.complex ? run.u.imag.data() : nullptr, 1, problem.n};
    TvCallReport report{};
    const char domain[2] = {problem.domain, '\0'};
    const auto start = std::chrono::steady_clock::now();
    const int32_t status =
        gramcholCallRoute(gramcholModule(), domain, route, &call, &report, &run.routes);
    const double seconds = secondsSince(start);
    if (status != 0) {
        std::fprintf(stderr, "bench_ratios: the %s route raised: %s\n", route, report.message);
        return run;
    }
    run.seconds = seconds;
    if (!keepFactor) run.u = Matrix();
    return run;
}

// SB03OD or SG03BD called directly, with copies of A (and E) and B as a
// caller who keeps the data must make.
// Returns the seconds; finite tells whether the factor came out finite.
double runSlicot(const Problem& problem, bool* finite) {
    const auto start = std::chrono::steady_clock::now();
    lapack_int n = problem.n, p = rowsOfB, ldb = std::max(n, p);
    const size_t nn = static_cast<size_t>(n) * n;
    std::vector<double> a = problem.a.real, q(nn), b(static_cast<size_t>(ldb) * n, 0.0), wr(n),
                        wi(n);
    for (lapack_int c = 0; c < n; ++c)
        for (lapack_int r = 0; r < p; ++r) b[static_cast<size_t>(c) * ldb + r] = problem.b(r, c);
    // The workspace the module hands these solvers, so that time and memory
    // compare the same solver run (a shorter one, above the documented
    // minimum, holds about one n x n less and runs some 10 % slower).
    lapack_int lwork = static_cast<lapack_int>(workspaceLength(n, p)), info = 0;
    std::vector<double> work(lwork);
    double scale = 1.0;
    const char domain[2] = {problem.domain, '\0'};
    if (problem.hasE) {
        std::vector<double> e = problem.e.real, z(nn), beta(n);
        sg03bd(domain, "N", "N", &n, &p, a.data(), &n, e.data(), &n, q.data(), &n, z.data(), &n,
               b.data(), &ldb, &scale, wr.data(), wi.data(), beta.data(), work.data(), &lwork,
               &info);
    } else {
        sb03od(domain, "N", "N", &n, &p, a.data(), &n, q.data(), &n, b.data(), &ldb, &scale,
               wr.data(), wi.data(), work.data(), &lwork, &info);
    }
    const double seconds = secondsSince(start);
    *finite = info == 0 &&
              std::all_of(b.begin(), b.begin() + nn, [](double x) { return std::isfinite(x); });
    return seconds;
}

// ZGEES with Schur vectors on a copy of A, with its optimal workspace.
double runSchur(const Problem& problem, bool* finite) {
    const auto start = std::chrono::steady_clock::now();
    lapack_int n = problem.n, sdim = 0, info = 0;
    std::vector<dcomplex> t = interleaved(problem.a), q(t.size()), w(n);
    std::vector<double> rwork(n);
    lapack_int lwork = -1;
    dcomplex optimal = 0.0;
    zgees("V", "N", nullptr, &n, t.data(), &n, &sdim, w.data(), q.data(), &n, &optimal, &lwork,
          rwork.data(), nullptr, &info);
    lwork = std::max<lapack_int>(1, static_cast<lapack_int>(optimal.real()));
    std::vector<dcomplex> work(lwork);
    zgees("V", "N", nullptr, &n, t.data(), &n, &sdim, w.data(), q.data(), &n, work.data(), &lwork,
          rwork.data(), nullptr, &info);
    const double seconds = secondsSince(start);
    *finite = info == 0;
    return seconds;
}

// DGEES with Schur vectors on a copy of A, with its optimal workspace.
double runRealSchur(const Problem& problem, bool* finite) {
    const auto start = std::chrono::steady_clock::now();
    lapack_int n = problem.n, sdim = 0, info = 0;
    std::vector<double> t = problem.a.real, q(t.size()), wr(n), wi(n);
    lapack_int lwork = -1;
    double optimal = 0.0;
    dgees("V", "N", nullptr, &n, t.data(), &n, &sdim, wr.data(), wi.data(), q.data(), &n, &optimal,
          &lwork, nullptr, &info);
    lwork = std::max<lapack_int>(1, static_cast<lapack_int>(optimal));
    std::vector<double> work(lwork);
    dgees("V", "N", nullptr, &n, t.data(), &n, &sdim, wr.data(), wi.data(), q.data(), &n,
          work.data(), &lwork, nullptr, &info);
    const double seconds = secondsSince(start);
    *finite = info == 0;
    return seconds;
}

// DGGES3 with both sets of Schur vectors on copies of A and E, with its
// optimal workspace: the generalized Schur form alone.
double runPencilSchur(const Problem& problem, bool* finite) {
    const auto start = std::chrono::steady_clock::now();
    lapack_int n = problem.n, sdim = 0, info = 0;
    std::vector<double> s = problem.a.real, t = problem.e.real, q(s.size()), z(s.size()), alphar(n),
                        alphai(n), beta(n);
    lapack_int lwork = -1;
    double optimal = 0.0;
    dgges3("V", "V", "N", nullptr, &n, s.data(), &n, t.data(), &n, &sdim, alphar.data(),
           alphai.data(), beta.data(), q.data(), &n, z.data(), &n, &optimal, &lwork, nullptr,
           &info);
    lwork = std::max<lapack_int>(1, static_cast<lapack_int>(optimal));
    std::vector<double> work(lwork);
    dgges3("V", "V", "N", nullptr, &n, s.data(), &n, t.data(), &n, &sdim, alphar.data(),
           alphai.data(), beta.data(), q.data(), &n, z.data(), &n, work.data(), &lwork, nullptr,
           &info);
    const double seconds = secondsSince(start);
    *finite = info == 0;
    return seconds;
}

// ---- peak memory ----------------------------------------------------------

// A line of /proc/self/status, such as VmRSS or VmHWM, in bytes.
double statusBytes(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return notMeasured;
    char line[256];
    double bytes = notMeasured;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            bytes = 1024.0 * std::atof(line + length + 1);
    std::fclose(status);
    return bytes;
}

// The growth of the peak resident set over work(), in bytes, measured in a
// forked child with one BLAS thread; NaN when the child failed. warmUp, the
// same work on a small problem, and products of order 600 run first: the
// BLAS library gives up its buffers at a fork and takes them again in its
// first calls, which is not the call's own memory. Then the peak is reset
// to the resident set (clear_refs), so that it counts work() alone.
double peakGrowth(const std::function<void()>& warmUp, const std::function<void()>& work) {
    std::fflush(stdout);
    malloc_trim(0);
    int channel[2];
    if (pipe(channel) != 0) return notMeasured;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        gramcholSetBlasThreads(1);
        warmUp();
        {
            lapack_int n = 600;
            std::vector<dcomplex> x(static_cast<size_t>(n) * n, 1.0), y(x.size());
            const dcomplex one = 1.0, zero = 0.0;
            zgemm("N", "N", &n, &n, &n, &one, x.data(), &n, x.data(), &n, &zero, y.data(), &n);
            std::vector<double> u(x.size(), 1.0), v(x.size());
            const double unit = 1.0, none = 0.0;
            dgemm("N", "N", &n, &n, &n, &unit, u.data(), &n, u.data(), &n, &none, v.data(), &n);
        }
        malloc_trim(0);
        FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        if (clear) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const double before = statusBytes("VmRSS");
        work();
        const double growth = statusBytes("VmHWM") - before;
        if (write(channel[1], &growth, sizeof growth) != sizeof growth) _exit(1);
        _exit(0);
    }
    close(channel[1]);
    double growth = notMeasured;
    if (child < 0 || read(channel[0], &growth, sizeof growth) != sizeof growth)
        growth = notMeasured;
    close(channel[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return growth;
}

// ---- scipy in a Python child ------------------------------------------------

// bench_ratios_scipy.py, which reads "DOMAIN COMPLEX N PATH" lines (A and B as
// raw column-major float64 files PATH.a and PATH.b, complex as pairs) and
// answers with the seconds of the solve plus the Cholesky factorisation, and
// whether the Cholesky factorisation succeeded.
struct Scipy {
    pid_t pid = -1;
    FILE* to = nullptr;
    FILE* from = nullptr;

    bool start() {
        if (access("/usr/bin/python3", X_OK) != 0) return false;
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl("/usr/bin/python3", "python3", GRAMCHOL_SCIPY_SCRIPT,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to = fdopen(in[1], "w");
        from = fdopen(out[0], "r");
        return pid > 0;
    }
    // Ends the child; returns its wait status.
    int stop() {
        if (to) std::fclose(to);
        if (from) std::fclose(from);
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        to = from = nullptr;
        pid = -1;
        return status;
    }
    // Seconds, or NaN when the child failed (it is started again for the
    // next); failure then says how.
    double run(const Problem& problem, const std::string& path, bool* choleskyOk,
               std::string* failure) {
        if (pid < 0 && !start()) return notMeasured;
        std::fprintf(to, "%c %d %d %s\n", problem.domain, problem.complex ? 1 : 0, problem.n,
                     path.c_str());
        std::fflush(to);
        double seconds = notMeasured;
        int ok = 0;
        if (std::fscanf(from, "%lf %d", &seconds, &ok) != 2) {
            const int status = stop();
            *failure = WIFSIGNALED(status)
                           ? std::string("scipy killed by ") + strsignal(WTERMSIG(status))
                           : "scipy failed";
            return notMeasured;
        }
        *choleskyOk = ok == 1;
        return seconds;
    }
};

bool writeRaw(const std::string& path, const Matrix& m, bool complex) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool good = true;
    if (complex) {
        const std::vector<dcomplex> z = interleaved(m);
        good = std::fwrite(z.data(), sizeof(dcomplex), z.size(), file) == z.size();
    } else {
        good = std::fwrite(m.real.data(), sizeof(double), m.real.size(), file) == m.real.size();
    }
    return std::fclose(file) == 0 && good;
}

// ---- the peers --------------------------------------------------------------

enum class Kind { real, realWithE, complex };

Kind kindOf(const Problem& problem) {
    return problem.complex ? Kind::complex : problem.hasE ? Kind::realWithE : Kind::real;
}

// The library peers' columns; each holds at most one peer per kind of case.
const char* const peerColumns[] = {"SLICOT", "Schur alone"};
constexpr int peerColumnCount = sizeof peerColumns / sizeof peerColumns[0];

struct Peer {
    const char* name;
    Kind kind;
    int column;
    // Seconds of one run; finite tells whether its result came out finite.
    double (*run)(const Problem& problem, bool* finite);
};

const Peer peers[] = {
    {"SB03OD", Kind::real, 0, runSlicot},           {"SG03BD", Kind::realWithE, 0, runSlicot},
    {"DGEES", Kind::real, 1, runRealSchur},         {"ZGEES", Kind::complex, 1, runSchur},
    {"DGGES3", Kind::realWithE, 1, runPencilSchur},
};

// The peer of the column for the problem's kind, or null.
const Peer* peerFor(const Problem& problem, int column) {
    for (const Peer& peer : peers)
        if (peer.kind == kindOf(problem) && peer.column == column) return &peer;
    return nullptr;
}

// The peer whose memory the table shows: the first column's that applies.
const Peer* memoryPeerFor(const Problem& problem) {
    for (int column = 0; column < peerColumnCount; ++column)
        if (const Peer* peer = peerFor(problem, column)) return peer;
    return nullptr;
}

// ---- the table ------------------------------------------------------------

struct Settings {
    std::vector<int32_t> orders = {200, 500, 1000, 2000};
    std::vector<int> threads = {1, 0};  // 0: the default
    std::vector<std::string> cases = {"real", "real-e", "complex"};
    std::vector<char> domains = {'C', 'D'};
    int runs = 3, largeRuns = 1;
    int32_t eMaxOrder = 1000;
    bool scipy = true, memory = true, residual = true, level3 = true, slicot = true;
    int configuration = -1;  // the one thread count this process runs; -1: all, in children
};

// The times of the runs of one timed thing.
struct Samples {
    std::vector<double> seconds;
    void add(double s) {
        if (!std::isnan(s)) seconds.push_back(s);
    }
    double minimum() const {
        return seconds.empty() ? notMeasured : *std::min_element(seconds.begin(), seconds.end());
    }
    // (slowest - fastest) / fastest; NaN with fewer than two runs.
    double spread() const {
        if (seconds.size() < 2) return notMeasured;
        return *std::max_element(seconds.begin(), seconds.end()) / minimum() - 1.0;
    }
};

// One row: a case and what was measured for it.
struct Row {
    char domain = 'C';
    std::string kind;
    int32_t n = 0;
    Samples ours, scipy, level3, automatic;
    // The level-3 route's steps and how it ended, in its last run; the auto
    // route's last answer.
    int level3Steps = 0;
    std::string level3Outcome, automaticRoute;
    Samples peer[peerColumnCount];
    bool peerFinite[peerColumnCount] = {};
    bool choleskyOk = true;
    std::string scipyFailure;
    double ourMemory = notMeasured, peerMemory = notMeasured, level3Memory = notMeasured;
    std::string residual = "-", level3Residual = "-";
};

std::string formatSeconds(double s) {
    if (std::isnan(s)) return "-";
    char text[32];
    // Three significant digits below a millisecond (5.21e-05).
    std::snprintf(text, sizeof text,
                  s < 0.001 ? "%.2e"
                  : s < 0.1 ? "%.4f"
                  : s < 10  ? "%.3f"
                            : "%.1f",
                  s);
    return text;
}

// The minimum, with the spread of the runs in per cent when there are two.
std::string formatSamples(const Samples& samples) {
    std::string text = formatSeconds(samples.minimum());
    const double spread = samples.spread();
    if (!std::isnan(spread)) {
        char percent[32];
        std::snprintf(percent, sizeof percent, " (+%.0f%%)", 100.0 * spread);
        text += percent;
    }
    return text;
}

std::string formatRatio(double a, double b) {
    if (std::isnan(a) || std::isnan(b) || b <= 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

std::string formatMemory(double bytes, double matrixBytes) {
    if (std::isnan(bytes)) return "-";
    char text[48];
    std::snprintf(text, sizeof text, "%.0f MB (%.2f)", bytes / 1e6,
                  std::max(bytes, 0.0) / matrixBytes);
    return text;
}

void printHeader(const Settings& s) {
    std::printf(
        "bench_ratios: p = %d, minimum of %d runs (%d from n = 1500), (+x%%): the "
        "slowest run's excess over it\n",
        rowsOfB, s.runs, s.largeRuns);
    std::printf("peers: ");
    for (const Peer& peer : peers)
        std::printf("%s (%s, %s), ", peer.name, peerColumns[peer.column],
                    peer.kind == Kind::complex     ? "complex"
                    : peer.kind == Kind::realWithE ? "real with E"
                                                   : "real");
    std::printf("scipy (no E)\n");
    std::printf(
        "memory: peak resident growth of one call with one BLAS thread, in MB and in "
        "n-by-n matrices (real: doubles; complex: complex doubles); peer: the first "
        "column's\n");
    if (s.level3)
        std::printf(
            "level-3: the call layer with the level-3 route forced (\"to Schur\": it handed "
            "the call over, and why); auto: the automatic choice, with the route that "
            "answered; ratios against gramchol\n");
    std::printf("\n");
    std::printf("| threads | case | n | gramchol s |");
    for (const char* column : peerColumns) std::printf(" %s s | ratio |", column);
    if (s.level3) std::printf(" level-3 s (steps) | ratio | auto s | ratio |");
    std::printf(" scipy s | ratio | gramchol memory | peer memory |");
    if (s.level3) std::printf(" level-3 memory |");
    std::printf(" residual |");
    if (s.level3) std::printf(" level-3 residual |");
    std::printf("\n|---|---|---|---|");
    for (int column = 0; column < peerColumnCount; ++column) std::printf("---|---|");
    if (s.level3) std::printf("---|---|---|---|");
    std::printf("---|---|---|---|---|");
    if (s.level3) std::printf("---|---|");
    std::printf("\n");
    std::fflush(stdout);
}

void printRow(const Settings& s, int threads, const Row& row) {
    const bool complex = row.kind == "complex", hasE = row.kind == "real-e";
    const bool hard = row.kind == "chain" || row.kind == "nonnormal";
    std::printf("| %d | %s %c%s | %d | %s |", threads,
                complex ? "complex"
                : hard  ? (row.kind == "chain" ? "chain" : "non-normal")
                        : "real",
                row.domain, hasE ? " with E" : "", row.n, formatSamples(row.ours).c_str());
    for (int column = 0; column < peerColumnCount; ++column) {
        const Samples& peer = row.peer[column];
        std::string cell = formatSamples(peer);
        if (!peer.seconds.empty() && !row.peerFinite[column]) cell += " (non-finite or failed)";
        std::printf(" %s | %s |", cell.c_str(),
                    formatRatio(row.ours.minimum(), peer.minimum()).c_str());
    }
    if (s.level3) {
        std::string level3 = formatSamples(row.level3);
        if (!row.level3.seconds.empty()) {
            level3 += " (" + std::to_string(row.level3Steps) + ")";
            if (row.level3Outcome != "solved") level3 += " to Schur: " + row.level3Outcome;
        }
        std::string automatic = formatSamples(row.automatic);
        if (!row.automatic.seconds.empty()) automatic += " " + row.automaticRoute;
        std::printf(" %s | %s | %s | %s |", level3.c_str(),
                    formatRatio(row.level3.minimum(), row.ours.minimum()).c_str(),
                    automatic.c_str(),
                    formatRatio(row.automatic.minimum(), row.ours.minimum()).c_str());
    }
    std::string scipy = row.scipyFailure.empty() ? formatSamples(row.scipy) : row.scipyFailure;
    if (!row.scipy.seconds.empty() && !row.choleskyOk) scipy += " (cholesky failed)";
    const double matrixBytes =
        (complex ? 16.0 : 8.0) * static_cast<double>(row.n) * static_cast<double>(row.n);
    std::printf(" %s | %s | %s | %s |", scipy.c_str(),
                formatRatio(row.ours.minimum(), row.scipy.minimum()).c_str(),
                formatMemory(row.ourMemory, matrixBytes).c_str(),
                formatMemory(row.peerMemory, matrixBytes).c_str());
    if (s.level3) std::printf(" %s |", formatMemory(row.level3Memory, matrixBytes).c_str());
    std::printf(" %s |", row.residual.c_str());
    if (s.level3) std::printf(" %s |", row.level3Residual.c_str());
    std::printf("\n");
    std::fflush(stdout);
}

template <typename T>
std::vector<T> parseList(const char* text, T (*convert)(const std::string&)) {
    std::vector<T> items;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
        if (!item.empty()) items.push_back(convert(item));
    return items;
}

bool parse(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-scipy") {
            s.scipy = false;
        } else if (arg == "--no-memory") {
            s.memory = false;
        } else if (arg == "--no-residual") {
            s.residual = false;
        } else if (arg == "--no-level3") {
            s.level3 = false;
        } else if (arg == "--no-slicot") {
            s.slicot = false;
        } else if (i + 1 < argc && arg == "--orders") {
            s.orders = parseList<int32_t>(
                argv[++i], [](const std::string& x) { return static_cast<int32_t>(std::stol(x)); });
        } else if (i + 1 < argc && arg == "--threads") {
            s.threads = parseList<int>(
                argv[++i], [](const std::string& x) { return x == "default" ? 0 : std::stoi(x); });
        } else if (i + 1 < argc && arg == "--cases") {
            s.cases = parseList<std::string>(argv[++i], [](const std::string& x) { return x; });
        } else if (i + 1 < argc && arg == "--domains") {
            s.domains = parseList<char>(argv[++i], [](const std::string& x) { return x.at(0); });
        } else if (i + 1 < argc && arg == "--runs") {
            s.runs = std::max(1, std::atoi(argv[++i]));
        } else if (i + 1 < argc && arg == "--large-runs") {
            s.largeRuns = std::max(1, std::atoi(argv[++i]));
        } else if (i + 1 < argc && arg == "--configuration") {
            s.configuration = std::atoi(argv[++i]);
        } else if (i + 1 < argc && arg == "--e-max-order") {
            s.eMaxOrder = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    for (const std::string& c : s.cases)
        if (c != "real" && c != "real-e" && c != "complex" && c != "chain" && c != "nonnormal")
            return false;
    return true;
}

// Runs each thread count in a new process of its own, started with
// OPENBLAS_NUM_THREADS set (or unset for the default), so that no idle pool
// of BLAS threads from another configuration competes with it.
int runConfigurations(const Settings& s, int argc, char** argv) {
    printHeader(s);
    for (size_t k = 0; k < s.threads.size(); ++k) {
        const pid_t child = fork();
        if (child == 0) {
            if (s.threads[k] > 0) {
                setenv("OPENBLAS_NUM_THREADS", std::to_string(s.threads[k]).c_str(), 1);
            } else {
                unsetenv("OPENBLAS_NUM_THREADS");
            }
            std::vector<std::string> words(argv, argv + argc);
            words.push_back("--configuration");
            words.push_back(std::to_string(k));
            std::vector<char*> arguments;
            for (std::string& word : words) arguments.push_back(word.data());
            arguments.push_back(nullptr);
            execv("/proc/self/exe", arguments.data());
            _exit(127);
        }
        int status = 0;
        if (child > 0) waitpid(child, &status, 0);
        if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "bench_ratios: the run with %d threads failed\n", s.threads[k]);
    }
    return 0;
}

// The problem of a row at another order.
Problem problemOfOrder(Row row, int32_t n);

// The problem of a row; every phase makes it afresh from its seeds.
Problem problemOf(const Row& row) {
    if (row.kind == "chain" || row.kind == "nonnormal")
        return makeHardProblem(row.domain, row.kind, row.n);
    return makeProblem(row.domain, row.kind == "complex", row.kind == "real-e", row.n);
}

Problem problemOfOrder(Row row, int32_t n) {
    row.n = n;
    return problemOf(row);
}

int runsOf(const Settings& s, const Row& row) { return row.n >= 1500 ? s.largeRuns : s.runs; }

// Phase 1, one round: gramchol, its library peers and the call layer's
// routes, once each, in turn.
void timeLibrariesOnce(const Settings& s, Row& row) {
    const Problem problem = problemOf(row);
    const GramcholCall call(problem);
    const bool first = row.ours.seconds.empty();
    row.ours.add(call.run());
    for (int column = 0; column < peerColumnCount; ++column) {
        if (column == 0 && !s.slicot) continue;
        if (const Peer* peer = peerFor(problem, column)) {
            bool finite = true;
            row.peer[column].add(peer->run(problem, &finite));
            row.peerFinite[column] = (first || row.peerFinite[column]) && finite;
        }
    }
    if (!s.level3) return;
    const RoutedRun sign = runOnRoute(problem, "sign");
    row.level3.add(sign.seconds);
    row.level3Steps = sign.routes.signSteps;
    row.level3Outcome = sign.routes.signOutcome;
    const RoutedRun automatic = runOnRoute(problem, "auto");
    row.automatic.add(automatic.seconds);
    row.automaticRoute = automatic.routes.route == GRAMCHOL_ROUTE_SIGN ? "level-3" : "Schur";
    if (automatic.routes.route != GRAMCHOL_ROUTE_SIGN && automatic.routes.signOutcome[0] != '\0')
        row.automaticRoute += std::string(" (") + automatic.routes.signOutcome + ")";
}

// Phase 2, one round: scipy once, through files in folder. A child that
// failed on the row is not asked again.
void timeScipyOnce(Scipy& scipy, const std::string& folder, Row& row) {
    if (!row.scipyFailure.empty()) return;
    const Problem problem = problemOf(row);
    const std::string path = folder + "/" + row.domain + row.kind + std::to_string(row.n);
    if (writeRaw(path + ".a", problem.a, problem.complex) &&
        writeRaw(path + ".b", problem.b, problem.complex)) {
        bool ok = true;
        row.scipy.add(scipy.run(problem, path, &ok, &row.scipyFailure));
        row.choleskyOk = row.choleskyOk && ok;
    }
    std::remove((path + ".a").c_str());
    std::remove((path + ".b").c_str());
}

// Runs a phase in rounds, each round timing every row that still needs a
// run, so that the runs of one row lie spread over the whole phase and a
// passing burst of load on the machine reaches at most one of them.
template <typename TimeOnce>
void inRounds(const Settings& s, std::vector<Row>& rows, const TimeOnce& timeOnce) {
    for (int round = 0; round < std::max(s.runs, s.largeRuns); ++round)
        for (Row& row : rows)
            if (round < runsOf(s, row)) timeOnce(row);
}

// Phase 3: peak memory and the residual of gramchol's factor.
void measureMemoryAndResidual(const Settings& s, Row& row) {
    const Problem problem = problemOf(row);
    const GramcholCall call(problem);
    if (s.memory) {
        const Problem small = problemOfOrder(row, 16);
        const GramcholCall smallCall(small);
        row.ourMemory = peakGrowth([&] { smallCall.run(); }, [&] { call.run(); });
        if (const Peer* peer = memoryPeerFor(problem)) {
            bool finite = true;
            row.peerMemory = peakGrowth([&] { peer->run(small, &finite); },
                                        [&] { peer->run(problem, &finite); });
        }
    }
    if (s.memory && s.level3) {
        const Problem small = problemOfOrder(row, 16);
        row.level3Memory =
            peakGrowth([&] { runOnRoute(small, "sign"); }, [&] { runOnRoute(problem, "sign"); });
    }
    if (s.residual && s.level3) {
        const RoutedRun sign = runOnRoute(problem, "sign", true);
        if (!std::isnan(sign.seconds)) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2g",
                          scaledResidual(row.domain, problem.a, problem.hasE ? &problem.e : nullptr,
                                         problem.b, sign.u));
            row.level3Residual = text;
        }
    }
    if (s.residual) {
        Matrix u;
        if (!std::isnan(call.run(&u))) {
            char text[32];
            std::snprintf(text, sizeof text, "%.2g",
                          scaledResidual(row.domain, problem.a, problem.hasE ? &problem.e : nullptr,
                                         problem.b, u));
            row.residual = text;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    try {
        if (!parse(argc, argv, s)) throw std::invalid_argument("usage");
    } catch (const std::exception&) {
        std::fprintf(stderr,
                     "usage: bench_ratios [--orders 200,500,1000,2000] [--threads 1,default]\n"
                     "         [--cases real,real-e,complex,chain,nonnormal] [--domains C,D]\n"
                     "         [--runs 3] [--large-runs 1] [--e-max-order 1000] [--no-scipy]\n"
                     "         [--no-memory] [--no-residual] [--no-level3] [--no-slicot]\n");
        return 2;
    }
    if (s.configuration < 0) return runConfigurations(s, argc, argv);

    // A fixed threshold, so that freed matrices go back to the system and
    // the peak memory of one call is not hidden by a heap kept from before.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    std::vector<Row> rows;
    for (int32_t n : s.orders)
        for (const std::string& kind : s.cases) {
            if (kind == "real-e" && n > s.eMaxOrder) continue;
            for (char domain : s.domains) {
                Row row;
                row.domain = domain;
                row.kind = kind;
                row.n = n;
                rows.push_back(row);
            }
        }

    // The first call of each routine pays for loading its code and the BLAS
    // buffers; small problems take that out of the runs that are timed.
    for (const std::string& kind : s.cases)
        for (char domain : s.domains) {
            Row warmUp;
            warmUp.domain = domain;
            warmUp.kind = kind;
            warmUp.n = 16;
            timeLibrariesOnce(s, warmUp);
        }
    inRounds(s, rows, [&](Row& row) { timeLibrariesOnce(s, row); });

    if (s.scipy && access("/usr/bin/python3", X_OK) == 0) {
        char folder[] = "/tmp/bench-ratios-XXXXXX";
        if (!mkdtemp(folder)) {
            std::perror("bench_ratios: mkdtemp");
            return 2;
        }
        Scipy scipy;
        inRounds(s, rows, [&](Row& row) {
            if (row.kind != "real-e") timeScipyOnce(scipy, folder, row);
        });
        scipy.stop();
        rmdir(folder);
    }

    // Memory and residuals are measured in the first configuration only.
    if (s.configuration == 0)
        for (Row& row : rows) measureMemoryAndResidual(s, row);

    const int threads = std::max(1, gramcholBlasThreads());
    for (const Row& row : rows) printRow(s, threads, row);
    return 0;
}
