// gramchol --low-rank run as a process: sparse Matrix Market files in, L
// out, its certified residual, and the refusals with their exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/matrix_market.h"
#include "common/gramchol_errors.h"
#include "core/errors.h"
#include "lowrank/dense.h"
#include "tests/cli/temporary_folder.h"
#include "tests/support/sparse_models.h"

namespace {

namespace fs = std::filesystem;

// The status stays -1 unless the command exited normally. An exit code is 0 or more, so the two
// cannot be confused.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// The matrix in the coordinate format: all entries, or for a symmetric one
// the lower triangle only.
std::string coordinateText(const CscMatrix& m, bool lowerOnly = false) {
    std::ostringstream out;
    // 17 significant digits are enough for every double to read back exactly.
    out.precision(17);
    int64_t count = 0;
    for (int64_t j = 0; j < m.columns; ++j) {
        for (int64_t k = m.starts[j]; k < m.starts[j + 1]; ++k) {
            // The size line comes before the entries, so they are counted in a pass of their own.
            // Its condition must stay the opposite of the skip in the loop below, or the announced
            // count would be wrong.
            count += !lowerOnly || m.rowIndices[k] >= j;
        }
    }
    out << "%%MatrixMarket matrix coordinate real " << (lowerOnly ? "symmetric" : "general") << "\n"
        << m.rows << " " << m.columns << " " << count << "\n";
    for (int64_t j = 0; j < m.columns; ++j) {
        for (int64_t k = m.starts[j]; k < m.starts[j + 1]; ++k) {
            if (lowerOnly && m.rowIndices[k] < j) continue;
            // The CSC indices start at 0, those of the file at 1.
            out << m.rowIndices[k] + 1 << " " << j + 1 << " " << m.values[k] << "\n";
        }
    }
    return out.str();
}

// B (p x n) in the array format, from its transpose bt (n x p, column-major).
std::string arrayText(const std::vector<double>& bt, int64_t n, int64_t p) {
    std::ostringstream b;
    b.precision(17);
    b << "%%MatrixMarket matrix array real general\n" << p << " " << n << "\n";
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < p; ++i) b << bt[j + i * n] << "\n";
    }
    return b.str();
}

// ||A^T X + X A + B^T B||_2 ('C') or ||A^T X A - X + B^T B||_2 ('D') over
// ||B^T B||_2 at X = L^T L, formed densely from a (n x n) and bt = B^T
// (n x p), both column-major. B and L are first scaled by the power of two
// that brings max |B| into [1, 2): the ratio stays what it is, and neither
// B^T B nor X underflows or overflows.
double relativeResidual(char domain, const std::vector<double>& a, int64_t n,
                        std::vector<double> bt, int64_t p, Matrix l) {
    double largest = 0.0;
    for (double v : bt) largest = std::max(largest, std::abs(v));
    const int shift = largest > 0.0 ? -std::ilogb(largest) : 0;
    for (double& v : bt) v = std::ldexp(v, shift);
    for (double& v : l.real) v = std::ldexp(v, shift);
    const int64_t k = l.rows;
    std::vector<double> x(static_cast<size_t>(n * n)), r(x.size()), ax(x.size());
    gram(k, n, l.real.data(), k, x.data());
    if (domain == 'C') {
        gemm("T", "N", n, n, n, 1.0, a.data(), n, x.data(), n, 0.0, r.data(), n);
        gemm("N", "N", n, n, n, 1.0, x.data(), n, a.data(), n, 1.0, r.data(), n);
    } else {
        gemm("T", "N", n, n, n, 1.0, a.data(), n, x.data(), n, 0.0, ax.data(), n);
        gemm("N", "N", n, n, n, 1.0, ax.data(), n, a.data(), n, 0.0, r.data(), n);
        for (size_t i = 0; i < r.size(); ++i) r[i] -= x[i];
    }
    std::vector<double> bb(x.size());
    gemm("N", "T", n, n, p, 1.0, bt.data(), n, bt.data(), n, 0.0, bb.data(), n);
    for (size_t i = 0; i < r.size(); ++i) r[i] += bb[i];
    return hermitianNorm(n, r.data(), n) / hermitianNorm(n, bb.data(), n);
}

// The heat model with one more state, decoupled, at the eigenvalue +1,
// which B (its last column zero) does not reach.
CscMatrix withUnreachedUnstableState(const CscMatrix& a) {
    std::vector<int64_t> rows, columns;
    std::vector<double> values;
    for (int64_t j = 0; j < a.columns; ++j) {
        for (int64_t k = a.starts[j]; k < a.starts[j + 1]; ++k) {
            rows.push_back(a.rowIndices[k]);
            columns.push_back(j);
            values.push_back(a.values[k]);
        }
    }
    rows.push_back(a.rows);
    columns.push_back(a.columns);
    values.push_back(1.0);
    return fromTriplets(a.rows + 1, a.columns + 1, rows, columns, values);
}

class LowRankCommandTest : public FileTest {
  protected:
    void SetUp() override {
        FileTest::SetUp();
        // The heat model's controllability equation: A symmetric, B = B^T (3 x n).
        model = heatModel(8);
        std::ofstream(folder / "A.mtx") << coordinateText(model.a);
        std::ofstream(folder / "As.mtx") << coordinateText(model.a, true);
        std::ofstream(folder / "B.mtx") << arrayText(model.b, model.n, model.inputs);
    }

    // The arguments go through the shell as they stand, so paths in them must not need quoting.
    // Each run overwrites the output files of the one before, and the Outcome keeps their text.
    // With /dev/null as input the program cannot wait for a terminal.
    Outcome run(const std::string& arguments) {
        const fs::path out = folder / "stdout", err = folder / "stderr";
        const std::string command = std::string(GRAMCHOL_PROGRAM) + " " + arguments + " >" +
                                    out.string() + " 2>" + err.string() + " </dev/null";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(out), read(err)};
    }
    std::string path(const char* name) const { return (folder / name).string(); }

    // The residual of the heat model's equation at X = L^T L.
    double residual(const Matrix& l) const {
        return relativeResidual('C', model.a.dense(), model.n, model.b, model.inputs, l);
    }

    SparseModel model;
};

TEST_F(LowRankCommandTest, WritesACertifiedFactor) {
    const Outcome o = run("--low-rank C " + path("A.mtx") + " " + path("B.mtx") + " -o " +
                          path("L.mtx") + " --check --quiet");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("certified relative residual"), std::string::npos) << o.out;
    // L goes to a file here, so the report takes the standard output, and --quiet must leave the
    // standard error empty.
    EXPECT_EQ(o.err, "");
    const Matrix l = readMatrixMarket(path("L.mtx"));
    EXPECT_EQ(l.columns, model.n);
    EXPECT_GT(l.rows, 0);
    // Fewer rows than n show that the factor really is of low rank. The residual is then worked
    // out from the file, without relying on the program's own certificate.
    EXPECT_LT(l.rows, model.n);
    EXPECT_LE(residual(l), 1e-10);

    // A symmetric file holding the lower triangle, and a looser tolerance.
    const Outcome s = run("--low-rank C " + path("As.mtx") + " " + path("B.mtx") +
                          " --tol 1e-6 -o " + path("Ls.mtx"));
    ASSERT_EQ(s.status, 0) << s.err;
    const Matrix ls = readMatrixMarket(path("Ls.mtx"));
    // A looser tolerance must not need a higher rank.
    EXPECT_LE(ls.rows, l.rows);
    EXPECT_LE(residual(ls), 1e-6);
}

TEST_F(LowRankCommandTest, FactorToStandardOutputWithTheReportOnStandardError) {
    const Outcome o = run("--low-rank C " + path("A.mtx") + " " + path("B.mtx") + " --check");
    ASSERT_EQ(o.status, 0) << o.err;
    // Parsing the whole output also shows that the report is not mixed in, since a line beyond the
    // announced entries is refused.
    const Matrix l = parseMatrixMarket(o.out, "standard output");
    EXPECT_EQ(l.columns, model.n);
    EXPECT_NE(o.err.find("certified relative residual"), std::string::npos) << o.err;
}

TEST_F(LowRankCommandTest, RefusalsHaveTheirExitCodes) {
    // -A: unstable, refused by the solver.
    CscMatrix negated = model.a;
    for (double& v : negated.values) v = -v;
    std::ofstream(folder / "N.mtx") << coordinateText(negated);
    // One entry in a declared order of 5e7: once 790 MB of column arrays
    // before anything tied the order to B.
    std::ofstream(folder / "Huge.mtx")
        << "%%MatrixMarket matrix coordinate real general\n50000000 50000000 1\n1 1 -1\n";
    // A zero matrix without stored entries: A = 0 or E = 0 in 'C' is singular.
    std::ofstream(folder / "Zero.mtx")
        << "%%MatrixMarket matrix coordinate real general\n64 64 0\n";
    // An unstable state that B misses: once certified and returned.
    std::ofstream(folder / "Unreached.mtx") << coordinateText(withUnreachedUnstableState(model.a));
    std::vector<double> unreachedB(static_cast<size_t>((model.n + 1) * model.inputs), 0.0);
    for (int64_t i = 0; i < model.inputs; ++i)
        std::copy_n(model.b.begin() + i * model.n, model.n, unreachedB.begin() + i * (model.n + 1));
    std::ofstream(folder / "UnreachedB.mtx") << arrayText(unreachedB, model.n + 1, model.inputs);
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    const std::string files = path("A.mtx") + " " + path("B.mtx");
    for (const Case& c : {
             Case{"--low-rank C " + path("N.mtx") + " " + path("B.mtx"), 1,
                  ownErrors::notConverged.identifier},
             // A bad domain is the solver's refusal, as on the dense command.
             Case{"--low-rank X " + files, 1, errors::domainUnknown.message},
             Case{"--low-rank CD " + files, 1, "Domain must be 'C' or 'D'"},
             Case{"--low-rank c " + files, 1, "Domain must be 'C' or 'D'"},
             Case{"--low-rank C " + path("missing.mtx") + " " + path("B.mtx"), 2, "missing.mtx"},
             Case{"--low-rank C " + files + " --tol nothing", 2, "--tol needs a positive number"},
             Case{"--low-rank C " + files + " --tol 2", 1, "tolerance"},
             Case{"--low-rank C " + files + " --max-rank 4", 1, "rank limit"},
             Case{"--low-rank C " + files + " -E " + path("B.mtx"), 2, "it must be n x n"},
             Case{"--low-rank C " + path("Huge.mtx") + " " + path("B.mtx"), 2,
                  "it must be n x n with n = 64"},
             Case{"--low-rank C " + files + " --max-elements 10", 2, "more than the limit"},
             // The order of A (64) beyond the limit, before B's 192 elements are read.
             Case{"--low-rank C " + files + " --max-elements 63", 2,
                  "the order 64 is more than the limit of 63"},
             Case{"--low-rank C " + files + " --max-rank 0", 2,
                  "--max-rank needs a positive integer"},
             Case{"--low-rank C " + files + " --time", 2, "unknown option"},
             Case{"--low-rank C " + path("Zero.mtx") + " " + path("B.mtx"), 1,
                  "A is zero: the equation is singular"},
             Case{"--low-rank C " + files + " -E " + path("Zero.mtx"), 1,
                  "E is zero: the equation is singular"},
             Case{"--low-rank C " + path("Unreached.mtx") + " " + path("UnreachedB.mtx"), 1,
                  "which B does not reach"},
         }) {
        const Outcome o = run(c.arguments);
        EXPECT_EQ(o.status, c.status) << c.arguments << "\n" << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.arguments << "\n" << o.err;
        EXPECT_EQ(o.out, "") << c.arguments;
    }
}

// Data of extreme scale and a zero matrix without stored entries: each a
// well-posed equation, once answered by an empty factor with residual 0 (B
// of 1e-165), a meaningless certificate (1e-160), no usable shift (1e154) or
// CHOLMOD's failure to multiply (no entries). The command must write a
// certified factor that solves it.
TEST_F(LowRankCommandTest, ExtremeAndEmptyDataGiveCertifiedFactors) {
    struct Extreme {
        const char* name;
        char domain;
        CscMatrix a;
        std::vector<double> bt;  // n x p
        int64_t p;
    };
    const std::vector<double> heatB = model.b;
    auto scaled = [](std::vector<double> v, double factor) {
        for (double& x : v) x *= factor;
        return v;
    };
    const Extreme cases[] = {
        {"tinyBOnMinusIdentity",
         'C',
         fromTriplets(2, 2, {0, 1}, {0, 1}, {-1.0, -1.0}),
         {1e-165, 1e-165},
         1},
        {"heatTinyB", 'C', model.a, scaled(heatB, 1e-160), model.inputs},
        {"heatHugeB", 'C', model.a, scaled(heatB, 1e154), model.inputs},
        {"zeroADiscrete", 'D', fromTriplets(50, 50, {}, {}, {}), std::vector<double>(50, 1.0), 1},
    };
    for (const Extreme& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t n = c.a.rows;
        std::ofstream(folder / "Ax.mtx") << coordinateText(c.a);
        std::ofstream(folder / "Bx.mtx") << arrayText(c.bt, n, c.p);
        const Outcome o = run(std::string("--low-rank ") + c.domain + " " + path("Ax.mtx") + " " +
                              path("Bx.mtx") + " -o " + path("Lx.mtx") + " --quiet");
        ASSERT_EQ(o.status, 0) << o.err;
        const Matrix l = readMatrixMarket(path("Lx.mtx"));
        ASSERT_EQ(l.columns, n);
        ASSERT_GT(l.rows, 0) << "a nonzero B needs a nonzero factor";
        EXPECT_LE(relativeResidual(c.domain, c.a.dense(), n, c.bt, c.p, l), 1e-10);
    }
}

}  // namespace
