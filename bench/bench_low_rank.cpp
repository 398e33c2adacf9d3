// The low-rank solver on the generated sparse models: for each model,
// domain and order, the shifts, solves, rank of L, certified residual,
// seconds (in all, and in the sparse factorizations and solves), the peak
// memory of the solve, and where the dense path runs, its time and the
// agreement of X = L^H L with its X = U^H U.
//
//   bench_low_rank [--models heat,convection-diffusion,triple-chain]
//                  [--domains C,D] [--grids 32,64,128,256,500]
//                  [--chains 100,1000,10000] [--dense-max 4096] [--tol 1e-10]
//
// Each case runs in a forked child, so that its peak resident set is its
// own: the growth of the peak over the model already built. Set
// OPENBLAS_NUM_THREADS (and OMP_NUM_THREADS) for the thread count.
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

// The result of one case, sent from child to parent as raw bytes through a pipe. It must stay
// trivially copyable: a std::string or other pointer would refer to the child's memory, which is
// why the error text is a fixed array.
struct Row {
    int64_t shifts = 0, solves = 0, rank = 0;
    double residual = notMeasured, seconds = notMeasured, sparseSeconds = notMeasured;
    double peakBytes = notMeasured, denseSeconds = notMeasured, agreement = notMeasured;
    bool cholesky = false, failed = false;
    char error[200] = "";
};

// The size is the side of the grid for the first two models and the chain length for the triple
// chain, which is also what a name other than those two selects.
SparseModel makeModel(const std::string& name, int64_t size, char domain) {
    if (name == "heat") return heatModel(size, domain);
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

Row runCase(const std::string& name, int64_t size, char domain, double tolerance,
            int64_t denseMax) {
    Row row;
    int channel[2];
    if (pipe(channel) != 0) return row;
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const Equation q = controllability(makeModel(name, size, domain));
        const SparseMatrixView a = q.a.view(), e = q.e.view();
        const DenseMatrixView b{q.p, q.n, q.b.data(), false};
        LowRankOptions options;
        options.tolerance = tolerance;
        // The order matters: the model is complete and its temporaries are gone before the peak is
        // reset, and the baseline is read before the solver allocates anything.
        resetPeak();
        const double before = statusBytes("VmRSS");
        LowRankResult r;
        try {
            // Only a LowRankError becomes a message in the row. Another exception ends the child
            // before it writes, and the parent then reports a failed process.
            r = lowRankFactor(domain, a, q.hasE ? &e : nullptr, b, options);
            row.shifts = r.shifts;
            row.solves = r.solves;
            row.rank = r.rank;
            row.residual = r.residual;
            row.seconds = r.seconds;
            row.sparseSeconds = r.factorizationSeconds + r.solveSeconds;
            row.cholesky = r.cholesky;
        } catch (const LowRankError& error) {
            row.failed = true;
            std::snprintf(row.error, sizeof row.error, "%s", error.what());
        }
        // Read before the dense solve, whose n x n arrays would otherwise raise the peak.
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
        // _exit runs no exit handlers and flushes no stdio buffers, which belong to the parent.
        if (write(channel[1], &row, sizeof row) != static_cast<ssize_t>(sizeof row)) _exit(1);
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read
    // return 0; with it open, the read would block forever.
    close(channel[1]);
    if (child < 0 || read(channel[0], &row, sizeof row) != static_cast<ssize_t>(sizeof row)) {
        row.failed = true;
        std::snprintf(row.error, sizeof row.error, "the child process failed");
    }
    close(channel[0]);
    int status = 0;
    // Skipped after a failed fork, since a pid of -1 would mean waiting for any child.
    if (child > 0) waitpid(child, &status, 0);
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> models = {"heat", "convection-diffusion", "triple-chain"};
    std::vector<std::string> domains = {"C", "D"};
    std::vector<std::string> grids = {"32", "64", "128", "256", "500"};
    std::vector<std::string> chains = {"100", "1000", "10000"};
    int64_t denseMax = 4096;
    double tolerance = 1e-10;
    // Options come in pairs, so a last option without a value is not looked at and its default
    // holds.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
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
        } else {
            std::fprintf(stderr, "bench_low_rank: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    const char* threads = std::getenv("OPENBLAS_NUM_THREADS");
    std::printf(
        "tolerance %g, OPENBLAS_NUM_THREADS=%s; sparse: seconds in the sparse "
        "factorizations and solves; other/sparse: the rest over them; memory: peak "
        "resident growth of the solve\n\n",
        tolerance, threads != nullptr ? threads : "(default)");
    std::printf("%-21s %s %9s %7s %6s %5s %10s %9s %9s %7s %9s %10s %9s %5s\n", "model", "D", "n",
                "shifts", "solves", "rank", "residual", "seconds", "sparse", "other/s", "memory MB",
                "dense s", "dense/low", "X agr");
    for (const std::string& model : models) {
        for (const std::string& domain : domains) {
            for (const std::string& size : model == "triple-chain" ? chains : grids) {
                const int64_t s = std::atoll(size.c_str());
                const Row r = runCase(model, s, domain[0], tolerance, denseMax);
                // The row does not carry the order, so it is derived again here: a grid of 32
                // gives 1024, a chain of 100 gives 602.
                const int64_t n = model == "triple-chain" ? 2 * (3 * s + 1) : s * s;
                if (r.failed) {
                    std::printf("%-21s %s %9lld  failed: %s\n", model.c_str(), domain.c_str(),
                                static_cast<long long>(n), r.error);
                    continue;
                }
                // A solve of 5 s with 2 s in the sparse steps gives 1.5.
                const double other = (r.seconds - r.sparseSeconds) / r.sparseSeconds;
                std::printf("%-21s %s %9lld %7lld %6lld %5lld %10.2e %9.3f %9.3f %7.2f %9.1f",
                            model.c_str(), domain.c_str(), static_cast<long long>(n),
                            static_cast<long long>(r.shifts), static_cast<long long>(r.solves),
                            static_cast<long long>(r.rank), r.residual, r.seconds, r.sparseSeconds,
                            other, r.peakBytes / 1e6);
                // Still NaN when the order exceeds denseMax or the dense call did not return a
                // result.
                if (std::isnan(r.denseSeconds)) {
                    std::printf(" %10s %9s %5s\n", "-", "-", "-");
                } else {
                    std::printf(" %10.3f %9.1f %5.0e\n", r.denseSeconds, r.denseSeconds / r.seconds,
                                r.agreement);
                }
                std::fflush(stdout);
            }
        }
    }
}
