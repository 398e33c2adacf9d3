// The low-rank solver on the generated sparse models: for each model,
// domain and order, the shifts, solves, rank of L, certified residual,
// seconds (in all, and in the sparse factorizations and solves), the peak
// memory of the solve, and where the dense path runs, its time and the
// agreement of X = L^H L with its X = U^H U.
//
//   bench_low_rank [--models heat,convection-diffusion,triple-chain]
//                  [--domains C,D] [--grids 32,64,128,256,500]
//                  [--chains 100,1000,10000] [--dense-max 4096] [--tol 1e-10]
//                  [--threads 1,8,15] [--budget BYTES] [--plain]
//   bench_low_rank --second-order [--chains 100000] [--threads 1,8]
//
// Each case runs in a forked child, so that its peak resident set is its
// own: the growth of the peak over the model already built. --threads runs
// each case once per count (the factorizations' threads, each with one BLAS
// thread), the rows giving the speed-up over the first count and whether
// the factor is the same bit for bit; --plain runs the plain batches of
// projection shifts too, for their solves. --second-order runs the
// mass-spring chain of m masses (the --chains sizes) on the second-order
// route and in first-order form, and compares the two factors.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "lowrank/dense.h"
#include "tests/support/harness.h"
#include "tests/support/sparse_models.h"

namespace {

// NaN stands for a figure that was not obtained. It passes through arithmetic, so a difference or
// ratio built on it is NaN too, and it must be tested with std::isnan because NaN compares unequal
// even to itself.
constexpr double notMeasured = std::numeric_limits<double>::quiet_NaN();

// Empty parts are dropped: "32,,64," gives 32 and 64, and an empty text gives no parts at all, so
// the loop over them in main runs nothing. A caller may therefore read the first character of a
// part.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ',')) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// A line of /proc/self/status (VmRSS, VmHWM), in bytes.
double statusBytes(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return notMeasured;
    char line[256];
    double bytes = notMeasured;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        // The colon must follow directly, so that the field matches a whole name and not just the
        // start of a longer one.
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            // The kernel reports these lines in units of 1024 bytes. atof skips the padding and
            // stops at the unit: "VmRSS:   2048 kB" gives 2097152.
            bytes = 1024.0 * std::atof(line + length + 1);
        }
    }
    std::fclose(status);
    return bytes;
}

// On Linux, writing 5 here sets VmHWM back to the current resident size. Without it the peak would
// still include whatever building the model needed for a while. Where the file cannot be opened,
// the old peak stays.
void resetPeak() {
    FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (clear != nullptr) {
        std::fputs("5", clear);
        std::fclose(clear);
    }
}

struct Row {
    int64_t shifts = 0, solves = 0, rank = 0, concurrent = 0;
    uint64_t hash = 0;
    double residual = notMeasured, seconds = notMeasured, sparseSeconds = notMeasured;
    double peakBytes = notMeasured, denseSeconds = notMeasured, agreement = notMeasured;
    bool cholesky = false, failed = false;
    char error[200] = "";
};

SparseModel makeModel(const std::string& name, int64_t size, char domain) {
    if (name == "heat") return heatModel(size, domain);
    if (name == "chain") return massSpringChainModel(size, domain);
    if (name == "convection-diffusion") return convectionDiffusionModel(size, 200.0, domain);
    return tripleChainModel(size, domain);
}

// The controllability form: the equation for A^T, E^T and B^T (p = inputs).
struct Equation {
    CscMatrix a, e;
    bool hasE = false;
    std::vector<double> b;  // p x n
    int64_t p = 0, n = 0;
};

// B goes from n x p to p x n, both by columns. With n = 3 and p = 2, the entry of row 1, column 0
// moves from m.b[1] to q.b[2]. Without E, q.e stays empty and hasE must be consulted before using
// it.
Equation controllability(const SparseModel& m) {
    Equation q;
    q.n = m.n;
    q.p = m.inputs;
    q.a = m.a.transposed();
    q.hasE = m.hasE;
    if (m.hasE) q.e = m.e.transposed();
    q.b.assign(m.b.size(), 0.0);
    for (int64_t i = 0; i < m.n; ++i) {
        for (int64_t j = 0; j < q.p; ++j) q.b[j + i * q.p] = m.b[i + j * m.n];
    }
    return q;
}

Matrix fromColumnMajor(int64_t rows, int64_t columns, std::vector<double> values) {
    Matrix m;
    m.rows = static_cast<int32_t>(rows);
    m.columns = static_cast<int32_t>(columns);
    m.real = std::move(values);
    return m;
}

// ||L^H L - U^H U||_F / ||U^H U||_F.
double agreement(const LowRankResult& r, const Matrix& u) {
    const int64_t n = r.order, k = r.rank;
    std::vector<double> xl(static_cast<size_t>(n * n)), xu(xl.size());
    gram(k, n, r.factor.data(), k, xl.data());
    gram(n, n, u.real.data(), n, xu.data());
    double difference = 0.0, size = 0.0;
    for (size_t i = 0; i < xl.size(); ++i) {
        difference += (xl[i] - xu[i]) * (xl[i] - xu[i]);
        size += xu[i] * xu[i];
    }
    return std::sqrt(difference / size);
}

// FNV-1a over the factor's bytes.
uint64_t hashOf(const std::vector<double>& values) {
    uint64_t h = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    for (size_t i = 0; i < values.size() * sizeof(double); ++i) {
        h = (h ^ bytes[i]) * 1099511628211ull;
    }
    return h;
}

// Runs fill(row) in a forked child, so that each case starts from a fresh
// process (its peak memory its own), and returns the row it sent back; a
// child that died is a failed row.
template <class RowType, class Fill>
RowType inChildProcess(Fill fill) {
    RowType row;
    int channel[2];
    if (pipe(channel) != 0) return row;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        fill(row);
        if (write(channel[1], &row, sizeof row) != static_cast<ssize_t>(sizeof row)) _exit(1);
        _exit(0);
    }
    close(channel[1]);
    if (child < 0 || read(channel[0], &row, sizeof row) != static_cast<ssize_t>(sizeof row)) {
        row.failed = true;
        std::snprintf(row.error, sizeof row.error, "the child process failed");
    }
    close(channel[0]);
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
    return row;
}

Row runCase(const std::string& name, int64_t size, char domain, double tolerance, int64_t denseMax,
            int threads, double budget, bool plain) {
    return inChildProcess<Row>([&](Row& row) {
        const Equation q = controllability(makeModel(name, size, domain));
        const SparseMatrixView a = q.a.view(), e = q.e.view();
        const DenseMatrixView b{q.p, q.n, q.b.data(), false};
        LowRankOptions options;
        options.tolerance = tolerance;
        options.threads = threads;
        options.memoryBudget = budget;
        if (plain) options.shifts = LowRankOptions::Shifts::plainBatches;
        resetPeak();
        const double before = statusBytes("VmRSS");
        LowRankResult r;
        try {
            r = lowRankFactor(domain, a, q.hasE ? &e : nullptr, b, options);
            row.shifts = r.shifts;
            row.solves = r.solves;
            row.rank = r.rank;
            row.residual = r.residual;
            row.seconds = r.seconds;
            row.sparseSeconds = r.factorizationSeconds + r.solveSeconds;
            row.cholesky = r.cholesky;
            row.concurrent = r.concurrentFactorizations;
            row.hash = hashOf(r.factor);
        } catch (const LowRankError& error) {
            row.failed = true;
            std::snprintf(row.error, sizeof row.error, "%s", error.what());
        }
        row.peakBytes = statusBytes("VmHWM") - before;
        if (!row.failed && q.n <= denseMax) {
            const Matrix ad = fromColumnMajor(q.n, q.n, q.a.dense());
            const Matrix ed = q.hasE ? fromColumnMajor(q.n, q.n, q.e.dense()) : Matrix();
            const Matrix bd = fromColumnMajor(q.p, q.n, q.b);
            const char text[2] = {domain, '\0'};
            const CallResult dense = solve(text, ad, q.hasE ? &ed : nullptr, bd);
            if (dense.returned) {
                row.denseSeconds = dense.seconds;
                row.agreement = agreement(r, dense.output);
            }
        }
    });
}

// The chain of m masses on its second-order route and in first-order form,
// in one child: seconds of each, solves, and ||X1 - X2||_F / ||X1||_F from
// the k x k products of the two factors.
struct SecondOrderRow {
    double firstSeconds = notMeasured, secondSeconds = notMeasured, difference = notMeasured;
    int64_t firstSolves = 0, secondSolves = 0, firstRank = 0, secondRank = 0;
    double firstResidual = notMeasured, secondResidual = notMeasured;
    bool failed = false;
    char error[200] = "";
};

// ||L1^T L1 - L2^T L2||_F / ||L1^T L1||_F for real factors k_i x n: with
// the QR factorization [L1^T, L2^T] = Q R, the difference is Q R J R^T Q^T,
// J = diag(I, -I), so its norm is that of the small R J R^T, without the
// cancellation of forming the two Gramians apart.
double gramianDifference(const LowRankResult& l1, const LowRankResult& l2) {
    const int64_t n = l1.order, k1 = l1.rank, k2 = l2.rank, k = k1 + k2;
    std::vector<double> m(static_cast<size_t>(n * k));
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < k1; ++i) m[j + i * n] = l1.factor[i + j * k1];
        for (int64_t i = 0; i < k2; ++i) m[j + (k1 + i) * n] = l2.factor[i + j * k2];
    }
    qrInPlace(n, k, m.data(), n);
    const int64_t r = std::min(n, k);
    std::vector<double> R(static_cast<size_t>(r * k), 0.0), RJ(R.size(), 0.0);
    for (int64_t j = 0; j < k; ++j) {
        for (int64_t i = 0; i <= std::min(j, r - 1); ++i) {
            R[i + j * r] = m[i + j * n];
            RJ[i + j * r] = j < k1 ? m[i + j * n] : -m[i + j * n];
        }
    }
    std::vector<double> d(static_cast<size_t>(r * r)), x(static_cast<size_t>(r * r));
    gemm("N", "T", r, r, k, 1.0, RJ.data(), r, R.data(), r, 0.0, d.data(), r);
    // ||X1||_F from the first k1 columns alone.
    gemm("N", "T", r, r, k1, 1.0, R.data(), r, R.data(), r, 0.0, x.data(), r);
    double dd = 0.0, xx = 0.0;
    for (size_t i = 0; i < d.size(); ++i) {
        dd += d[i] * d[i];
        xx += x[i] * x[i];
    }
    return std::sqrt(dd / xx);
}

SecondOrderRow runSecondOrderCase(int64_t masses, double tolerance, int threads) {
    return inChildProcess<SecondOrderRow>([&](SecondOrderRow& row) {
        const SecondOrderModel model = massSpringChain(masses);
        const SparseModel first = firstOrderModel(model);
        // The controllability form: (A^T, E^T) and B^T.
        const Equation q = controllability(first);
        LowRankOptions options;
        options.tolerance = tolerance;
        options.threads = threads;
        try {
            const SparseMatrixView a = q.a.view(), e = q.e.view();
            const DenseMatrixView b{q.p, q.n, q.b.data(), false};
            const LowRankResult r1 = lowRankFactor('C', a, &e, b, options);
            const SecondOrderView view{model.mass.view(), model.damping.view(),
                                       model.stiffness.view(), true};
            const LowRankResult r2 = lowRankSecondOrderFactor('C', view, b, options);
            row.firstSeconds = r1.seconds;
            row.secondSeconds = r2.seconds;
            row.firstSolves = r1.solves;
            row.secondSolves = r2.solves;
            row.firstRank = r1.rank;
            row.secondRank = r2.rank;
            row.firstResidual = r1.residual;
            row.secondResidual = r2.residual;
            row.difference = gramianDifference(r1, r2);
        } catch (const LowRankError& error) {
            row.failed = true;
            std::snprintf(row.error, sizeof row.error, "%s", error.what());
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> models = {"heat", "convection-diffusion", "triple-chain", "chain"};
    std::vector<std::string> domains = {"C", "D"};
    std::vector<std::string> grids = {"32", "64", "128", "256", "500"};
    std::vector<std::string> chains = {"100", "1000", "10000"};  // masses of a chain
    int64_t denseMax = 4096;
    double tolerance = 1e-10, budget = 0.0;
    std::vector<std::string> threadCounts = {"0"};
    bool plain = false, secondOrder = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--plain") {
            plain = true;
            continue;
        }
        if (option == "--second-order") {
            secondOrder = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "bench_low_rank: %s needs a value\n", option.c_str());
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--models") {
            models = split(value);
        } else if (option == "--domains") {
            domains = split(value);
        } else if (option == "--grids") {
            grids = split(value);
        } else if (option == "--chains") {
            chains = split(value);
        } else if (option == "--dense-max") {
            denseMax = std::atoll(value.c_str());
        } else if (option == "--tol") {
            tolerance = std::atof(value.c_str());
        } else if (option == "--threads") {
            threadCounts = split(value);
        } else if (option == "--budget") {
            budget = std::atof(value.c_str());
        } else {
            std::fprintf(stderr, "bench_low_rank: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (secondOrder) {
        // The chain's controllability Gramian by both routes, per chain size.
        std::printf(
            "tolerance %g; the mass-spring chain of m masses (n = 2 m), controllability "
            "form; seconds, solves, rank and certified residual of the first-order and "
            "the second-order route, their ratio, and ||X1 - X2||_F / ||X1||_F\n\n",
            tolerance);
        std::printf("%9s %7s %10s %6s %5s %9s %10s %6s %5s %9s %7s %9s\n", "m", "threads",
                    "first s", "solves", "rank", "residual", "second s", "solves", "rank",
                    "residual", "ratio", "X diff");
        for (const std::string& size : chains) {
            for (const std::string& t : threadCounts) {
                const int64_t m = std::atoll(size.c_str());
                const SecondOrderRow r = runSecondOrderCase(m, tolerance, std::atoi(t.c_str()));
                if (r.failed) {
                    std::printf("%9lld failed: %s\n", static_cast<long long>(m), r.error);
                    continue;
                }
                std::printf(
                    "%9lld %7s %10.3f %6lld %5lld %9.2e %10.3f %6lld %5lld %9.2e %7.2f "
                    "%9.1e\n",
                    static_cast<long long>(m), t.c_str(), r.firstSeconds,
                    static_cast<long long>(r.firstSolves), static_cast<long long>(r.firstRank),
                    r.firstResidual, r.secondSeconds, static_cast<long long>(r.secondSolves),
                    static_cast<long long>(r.secondRank), r.secondResidual,
                    r.firstSeconds / r.secondSeconds, r.difference);
                std::fflush(stdout);
            }
        }
        return 0;
    }
    std::printf(
        "tolerance %g; threads: of the factorizations (0: every core), each with one BLAS "
        "thread; conc: most factorizations at once; sparse: seconds in the sparse "
        "factorizations and solves, added over the threads; memory: peak resident growth of "
        "the solve; speed-up and same: over the first thread count's run, and whether its "
        "factor is the same bit for bit; plain solves: those of the plain batches of "
        "projection shifts\n\n",
        tolerance);
    std::printf("%-21s %s %9s %7s %6s %5s %10s %7s %4s %9s %9s %9s %8s %4s %10s %9s %5s %6s\n",
                "model", "D", "n", "shifts", "solves", "rank", "residual", "threads", "conc",
                "seconds", "sparse", "memory MB", "speed-up", "same", "dense s", "dense/low",
                "X agr", "plain");
    for (const std::string& model : models) {
        for (const std::string& domain : domains) {
            for (const std::string& size :
                 model == "triple-chain" || model == "chain" ? chains : grids) {
                const int64_t s = std::atoll(size.c_str());
                const int64_t n = model == "triple-chain" ? 2 * (3 * s + 1)
                                  : model == "chain"      ? 2 * s
                                                          : s * s;
                Row first;
                int64_t plainSolves = -1;
                if (plain) {
                    const Row p = runCase(model, s, domain[0], tolerance, 0, 0, budget, true);
                    plainSolves = p.failed ? -1 : p.solves;
                }
                for (size_t t = 0; t < threadCounts.size(); ++t) {
                    const int threads = std::atoi(threadCounts[t].c_str());
                    const Row r = runCase(model, s, domain[0], tolerance, t == 0 ? denseMax : 0,
                                          threads, budget, false);
                    if (r.failed) {
                        std::printf("%-21s %s %9lld  failed: %s\n", model.c_str(), domain.c_str(),
                                    static_cast<long long>(n), r.error);
                        break;
                    }
                    if (t == 0) first = r;
                    std::printf(
                        "%-21s %s %9lld %7lld %6lld %5lld %10.2e %7d %4lld %9.3f %9.3f %9.1f "
                        "%8.2f %4s",
                        model.c_str(), domain.c_str(), static_cast<long long>(n),
                        static_cast<long long>(r.shifts), static_cast<long long>(r.solves),
                        static_cast<long long>(r.rank), r.residual, threads,
                        static_cast<long long>(r.concurrent), r.seconds, r.sparseSeconds,
                        r.peakBytes / 1e6, first.seconds / r.seconds,
                        r.hash == first.hash ? "yes" : "no");
                    if (std::isnan(r.denseSeconds)) {
                        std::printf(" %10s %9s %5s", "-", "-", "-");
                    } else {
                        std::printf(" %10.3f %9.1f %5.0e", r.denseSeconds,
                                    r.denseSeconds / r.seconds, r.agreement);
                    }
                    std::printf(" %6lld\n", static_cast<long long>(plainSolves));
                    std::fflush(stdout);
                }
            }
        }
    }
}
