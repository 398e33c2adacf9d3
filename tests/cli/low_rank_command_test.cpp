// gramchol --low-rank run as a process: sparse Matrix Market files in, L
// out, its certified residual, and the refusals with their exit codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/matrix_market.h"
#include "common/gramchol_errors.h"
#include "core/errors.h"
#include "lowrank/dense.h"
#include "tests/cli/temporary_folder.h"
#include "tests/support/sparse_models.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

// The matrix in the coordinate format: all entries, or for a symmetric one
// the lower triangle only.
std::string coordinateText(const CscMatrix& m, bool lowerOnly = false) {
    std::ostringstream out;
    out.precision(17);
    int64_t count = 0;
    for (int64_t j = 0; j < m.columns; ++j) {
        for (int64_t k = m.starts[j]; k < m.starts[j + 1]; ++k) {
            count += !lowerOnly || m.rowIndices[k] >= j;
        }
    }
    out << "%%MatrixMarket matrix coordinate real " << (lowerOnly ? "symmetric" : "general") << "\n"
        << m.rows << " " << m.columns << " " << count << "\n";
    for (int64_t j = 0; j < m.columns; ++j) {
        for (int64_t k = m.starts[j]; k < m.starts[j + 1]; ++k) {
            if (lowerOnly && m.rowIndices[k] < j) continue;
            out << m.rowIndices[k] + 1 << " " << j + 1 << " " << m.values[k] << "\n";
        }
    }
    return out.str();
}

class LowRankCommandTest : public FileTest {
  protected:
    void SetUp() override {
        FileTest::SetUp();
        // The heat model's controllability equation: A symmetric, B = B^T (3 x n).
        model = heatModel(8);
        std::ofstream(folder / "A.mtx") << coordinateText(model.a);
        std::ofstream(folder / "As.mtx") << coordinateText(model.a, true);
        std::ostringstream b;
        b.precision(17);
        b << "%%MatrixMarket matrix array real general\n" << model.inputs << " " << model.n << "\n";
        for (int64_t j = 0; j < model.n; ++j) {
            for (int64_t i = 0; i < model.inputs; ++i) b << model.b[j + i * model.n] << "\n";
        }
        std::ofstream(folder / "B.mtx") << b.str();
    }

    Outcome run(const std::string& arguments) {
        const fs::path out = folder / "stdout", err = folder / "stderr";
        const std::string command = std::string(GRAMCHOL_PROGRAM) + " " + arguments + " >" +
                                    out.string() + " 2>" + err.string() + " </dev/null";
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(out), read(err)};
    }
    std::string path(const char* name) const { return (folder / name).string(); }

    // ||A^T X + X A + B^T B||_2 / ||B^T B||_2 at X = L^T L, formed densely.
    double residual(const Matrix& l) const {
        const int64_t n = model.n, k = l.rows;
        std::vector<double> x(static_cast<size_t>(n * n)), r(x.size());
        gram(k, n, l.real.data(), k, x.data());
        const std::vector<double> a = model.a.dense();
        gemm("T", "N", n, n, n, 1.0, a.data(), n, x.data(), n, 0.0, r.data(), n);
        gemm("N", "N", n, n, n, 1.0, x.data(), n, a.data(), n, 1.0, r.data(), n);
        std::vector<double> bb(x.size());
        gemm("N", "T", n, n, model.inputs, 1.0, model.b.data(), n, model.b.data(), n, 0.0,
             bb.data(), n);
        for (size_t i = 0; i < r.size(); ++i) r[i] += bb[i];
        return hermitianNorm(n, r.data(), n) / hermitianNorm(n, bb.data(), n);
    }

    SparseModel model;
};

TEST_F(LowRankCommandTest, WritesACertifiedFactor) {
    const Outcome o = run("--low-rank C " + path("A.mtx") + " " + path("B.mtx") + " -o " +
                          path("L.mtx") + " --check --quiet");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("certified relative residual"), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "");
    const Matrix l = readMatrixMarket(path("L.mtx"));
    EXPECT_EQ(l.columns, model.n);
    EXPECT_GT(l.rows, 0);
    EXPECT_LT(l.rows, model.n);
    EXPECT_LE(residual(l), 1e-10);

    // A symmetric file holding the lower triangle, and a looser tolerance.
    const Outcome s = run("--low-rank C " + path("As.mtx") + " " + path("B.mtx") +
                          " --tol 1e-6 -o " + path("Ls.mtx"));
    ASSERT_EQ(s.status, 0) << s.err;
    const Matrix ls = readMatrixMarket(path("Ls.mtx"));
    EXPECT_LE(ls.rows, l.rows);
    EXPECT_LE(residual(ls), 1e-6);
}

TEST_F(LowRankCommandTest, FactorToStandardOutputWithTheReportOnStandardError) {
    const Outcome o = run("--low-rank C " + path("A.mtx") + " " + path("B.mtx") + " --check");
    ASSERT_EQ(o.status, 0) << o.err;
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
         }) {
        const Outcome o = run(c.arguments);
        EXPECT_EQ(o.status, c.status) << c.arguments << "\n" << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.arguments << "\n" << o.err;
        EXPECT_EQ(o.out, "") << c.arguments;
    }
}

}  // namespace
