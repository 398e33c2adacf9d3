// Tests of the solvers' block variant and of the column recursions that
// serve as its kernels. Accuracy is judged against an independent solution
// of the triangular equation (tests/support/oracles.h: Bartels and Stewart's
// triangular step for "C", Smith's squared iteration for "D") and by the
// scaled residual, on spread spectra and on fast-decaying factors. Up to the
// block size the solver is the column recursion, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "complex/factor_solvers.h"
#include "support/residual.h"
#include "tests/support/oracles.h"
#include "tests/support/random_problems.h"

namespace {

using Matrix = std::vector<dcomplex>;

const dcomplex kOneC(1.0, 0.0), kZeroC(0.0, 0.0);

dcomplex& element(Matrix& m, int ld, int i, int j) { return m[static_cast<size_t>(j) * ld + i]; }

// ---- Problems -------------------------------------------------------------

enum class Kind {
    kSpread,   // Schur form of G/sqrt(n) - 1.5 I ("C") or 0.7 G/sqrt(n) ("D")
    kDecaying  // Schur form of a convection-diffusion chain
};

struct Problem {
    int n = 0, p = 0;
    Matrix t, b;  // T upper triangular, exactly zero below; B p x n
};

// A = Q T Q^H by ZGEES; T is returned with its strict lower part cleared.
Matrix schurForm(int n, Matrix a, Matrix* q) {
    q->assign(static_cast<size_t>(n) * n, 0.0);
    Matrix w(n), work(static_cast<size_t>(n) * 66 + 1);
    std::vector<double> rwork(n);
    int sdim = 0, info = 0;
    const int lwork = static_cast<int>(work.size());
    zgees("V", "N", nullptr, &n, a.data(), &n, &sdim, w.data(), q->data(), &n, work.data(), &lwork,
          rwork.data(), nullptr, &info);
    EXPECT_EQ(info, 0);
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) element(a, n, i, j) = 0.0;
    return a;
}

// B has Gaussian entries, then B Q; for the decaying kind with p <= 2 its
// rows are the first and last unit vectors (boundary inputs of the chain).
Problem makeProblem(Kind kind, char domain, int n, int p, uint32_t seed) {
    Matrix a(static_cast<size_t>(n) * n, 0.0);
    if (kind == Kind::kSpread) {
        // G with complex entries of unit variance (both parts standard normal).
        a = interleaved(::randomMatrix(n, n, seed, true));
        const double scale = (domain == 'C' ? 1.0 : 0.7) / std::sqrt(2.0 * n);
        for (dcomplex& z : a) z *= scale;
        if (domain == 'C')
            for (int i = 0; i < n; ++i) element(a, n, i, i) -= 1.5;
    } else {
        // h^-2 tridiag(1.5, -2, 0.5) ("C"), I + tridiag(1.5, -2, 0.5)/4.5 ("D").
        const double scale = domain == 'C' ? (n + 1.0) * (n + 1.0) : 1.0 / 4.5;
        for (int i = 0; i < n; ++i) {
            element(a, n, i, i) = -2.0 * scale + (domain == 'C' ? 0.0 : 1.0);
            if (i > 0) element(a, n, i, i - 1) = 1.5 * scale;
            if (i + 1 < n) element(a, n, i, i + 1) = 0.5 * scale;
        }
    }
    Problem problem{n, p, {}, {}};
    Matrix q;
    problem.t = schurForm(n, a, &q);
    // At small orders a random spectrum may reach the boundary; such
    // diagonal elements are moved inside (T stays a triangular problem).
    for (int k = 0; k < n; ++k) {
        dcomplex& d = element(problem.t, n, k, k);
        if (domain == 'C' && d.real() > -0.1) d = dcomplex(-0.1, d.imag());
        if (domain == 'D' && std::abs(d) > 0.95) d *= 0.95 / std::abs(d);
    }

    Matrix b(static_cast<size_t>(p) * n, 0.0);
    if (kind == Kind::kDecaying && p <= 2) {
        element(b, p, 0, 0) = 1.0;
        if (p == 2) element(b, p, 1, n - 1) = 1.0;
    } else {
        b = interleaved(::randomMatrix(p, n, seed + 1, true));
    }
    problem.b.assign(b.size(), 0.0);
    if (p > 0)
        zgemm("N", "N", &p, &n, &n, &kOneC, b.data(), &p, q.data(), &n, &kZeroC, problem.b.data(),
              &p);
    return problem;
}

// ---- Running the solvers ----------------------------------------------------

struct Outcome {
    int status = -1;
    Matrix u;
};

// The solver with exactly the minimum work array, on copies of T and B;
// T must come back bit for bit.
Outcome runSolver(char domain, const Problem& problem) {
    const int n = problem.n, p = problem.p;
    Outcome outcome;
    outcome.u.assign(static_cast<size_t>(n) * n, 0.0);
    Matrix t = problem.t, b = problem.b;
    Matrix work(static_cast<size_t>(factorSolverWorkLength(n, p, domain)));
    if (domain == 'C')
        solveContinuousFactor(n, p, t.data(), b.data(), outcome.u.data(), work.data(),
                              &outcome.status);
    else
        solveDiscreteFactor(n, p, t.data(), b.data(), outcome.u.data(), work.data(),
                            &outcome.status);
    EXPECT_EQ(std::memcmp(t.data(), problem.t.data(), t.size() * sizeof(dcomplex)), 0)
        << "T not restored";
    return outcome;
}

// The column recursion alone on the whole problem (for the discrete one,
// after the same QR of B as the solver's).
Outcome runRecursion(char domain, const Problem& problem) {
    const int n = problem.n, p = problem.p;
    Outcome outcome;
    outcome.u.assign(static_cast<size_t>(n) * n, 0.0);
    Matrix t = problem.t, b = problem.b;
    Matrix work(4 * static_cast<size_t>(n) + static_cast<size_t>(n) * n);
    if (domain == 'C') {
        continuousColumnRecursion(n, p, t.data(), n, b.data(), outcome.u.data(), n, work.data(),
                                  &outcome.status);
    } else {
        const int qrLength = static_cast<int>(work.size()) - n;
        int info = 0;
        zgeqrf_(&p, &n, b.data(), &p, work.data(), work.data() + n, &qrLength, &info);
        discreteColumnRecursion(n, p, t.data(), n, b.data(), outcome.u.data(), n, work.data(),
                                nullptr, 0, &outcome.status);
    }
    EXPECT_EQ(std::memcmp(t.data(), problem.t.data(), t.size() * sizeof(dcomplex)), 0)
        << "T not restored";
    return outcome;
}

double residualOf(char domain, const Problem& problem, const Outcome& outcome) {
    return scaledResidual(domain, problem.n, problem.p, problem.t.data(), nullptr, problem.b.data(),
                          outcome.u.data());
}

// The factor's distance from the oracle's X, in units of eps cond(K).
double distanceFromOracle(char domain, const Problem& problem, const Outcome& outcome) {
    const OracleSolution oracle =
        triangularSolve(domain, problem.n, problem.p, problem.t.data(), problem.b.data());
    return oracleDistance(oracle, outcome.u.data());
}

void expectTriangularWithRealDiagonal(int n, const Matrix& u) {
    for (int j = 0; j < n; ++j) {
        const dcomplex d = u[static_cast<size_t>(j) * n + j];
        EXPECT_EQ(d.imag(), 0.0) << "U(" << j + 1 << "," << j + 1 << ")";
        EXPECT_GE(d.real(), 0.0) << "U(" << j + 1 << "," << j + 1 << ")";
        for (int i = j + 1; i < n; ++i)
            EXPECT_EQ(u[static_cast<size_t>(j) * n + i], kZeroC)
                << "U(" << i + 1 << "," << j + 1 << ")";
    }
}

// A sound factor: the equation's residual and the distance from the oracle
// within the suite's threshold, exactly triangular with a real,
// non-negative diagonal. Measured on these problems, residuals stay below
// 0.8 and distances below 1.5 (the largest at orders 1 and 2; from order 7
// on, below 0.5 and 0.2).
void expectSoundFactor(char domain, const Problem& problem, const Outcome& outcome) {
    EXPECT_LT(residualOf(domain, problem, outcome), residualThreshold);
    EXPECT_LT(distanceFromOracle(domain, problem, outcome), residualThreshold);
    expectTriangularWithRealDiagonal(problem.n, outcome.u);
}

struct Case {
    char domain;
    Kind kind;
    int n, p;
};

std::string caseName(const Case& c) {
    return std::string(1, c.domain) + (c.kind == Kind::kSpread ? "_spread" : "_decaying") + "_n" +
           std::to_string(c.n) + "_p" + std::to_string(c.p);
}

void PrintTo(const Case& c, std::ostream* out) { *out << caseName(c); }

std::string testName(const testing::TestParamInfo<Case>& info) { return caseName(info.param); }

uint32_t seedOf(const Case& c) {
    return 7919u * c.n + 104729u * c.p + (c.domain == 'C' ? 1u : 2u) +
           (c.kind == Kind::kSpread ? 0u : 3u);
}

// The orders in the tables below straddle one and two blocks.
static_assert(kFactorSolverBlockSize == 64, "the test tables assume a block size of 64");

// ---- The column recursions ------------------------------------------------

class ColumnRecursion : public testing::TestWithParam<Case> {};

TEST_P(ColumnRecursion, SolvesTheEquationAndIsTheSolverUpToTheBlockSize) {
    const Case& c = GetParam();
    const Problem problem = makeProblem(c.kind, c.domain, c.n, c.p, seedOf(c));

    const Outcome recursion = runRecursion(c.domain, problem);

    ASSERT_EQ(recursion.status, 0);
    expectSoundFactor(c.domain, problem, recursion);
    // Up to the block size the solver is the recursion.
    if (c.n <= kFactorSolverBlockSize) {
        const Outcome solver = runSolver(c.domain, problem);
        EXPECT_EQ(solver.status, 0);
        EXPECT_EQ(
            std::memcmp(solver.u.data(), recursion.u.data(), solver.u.size() * sizeof(dcomplex)),
            0);
    }
}

std::vector<Case> recursionCases() {
    std::vector<Case> cases;
    for (char domain : {'C', 'D'}) {
        for (int n : {1, 2, 7, 40, 64, 150, 300})
            for (int p : {1, 3, n + 5}) cases.push_back({domain, Kind::kSpread, n, p});
        for (int n : {30, 120}) cases.push_back({domain, Kind::kDecaying, n, 1});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BothDomains, ColumnRecursion, testing::ValuesIn(recursionCases()),
                         testName);

// A zero modulus of lambda makes the shifted triangular matrix the identity;
// the recursion skips that solve.
TEST(DiscreteColumnRecursion, ZeroEigenvaluesSolveTheEquation) {
    const int n = 9, p = 2;
    Problem problem = makeProblem(Kind::kSpread, 'D', n, p, 4242);
    for (int k = 0; k < n; ++k) element(problem.t, n, k, k) = 0.0;

    const Outcome recursion = runRecursion('D', problem);

    ASSERT_EQ(recursion.status, 0);
    expectSoundFactor('D', problem, recursion);
}

// ---- The block variant ----------------------------------------------------

class BlockVariant : public testing::TestWithParam<Case> {};

TEST_P(BlockVariant, SolvesTheEquation) {
    const Case& c = GetParam();
    const Problem problem = makeProblem(c.kind, c.domain, c.n, c.p, seedOf(c));

    const Outcome solver = runSolver(c.domain, problem);

    ASSERT_EQ(solver.status, 0);
    expectSoundFactor(c.domain, problem, solver);
}

std::vector<Case> blockCases() {
    std::vector<Case> cases;
    for (char domain : {'C', 'D'}) {
        // Orders at and around one and two blocks; p below, between and
        // above the block size and the order (p > 64 runs the structured
        // QR of the discrete variant).
        for (int n : {65, 127, 128, 129, 300})
            for (int p : {1, 3}) cases.push_back({domain, Kind::kSpread, n, p});
        for (int p : {63, 64, 65, 100, 199, 200, 230})
            cases.push_back({domain, Kind::kSpread, 200, p});
        for (int n : {100, 300})
            for (int p : {1, 2, 5}) cases.push_back({domain, Kind::kDecaying, n, p});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BothDomains, BlockVariant, testing::ValuesIn(blockCases()), testName);

// Leading zero columns of B make the leading rows of U zero (a singular
// diagonal block, also across a block boundary); the rest solves the
// equation.
class ZeroLeadingColumns : public testing::TestWithParam<std::tuple<char, int>> {};

TEST_P(ZeroLeadingColumns, GiveZeroRowsAndASolution) {
    const auto [domain, zeros] = GetParam();
    const int n = 200, p = 3;
    Problem problem = makeProblem(Kind::kSpread, domain, n, p, 99 + zeros);
    for (int j = 0; j < zeros; ++j)
        for (int i = 0; i < p; ++i) element(problem.b, p, i, j) = 0.0;

    const Outcome solver = runSolver(domain, problem);

    ASSERT_EQ(solver.status, 0);
    for (int i = 0; i < zeros; ++i)
        for (int j = i; j < n; ++j)
            ASSERT_EQ(solver.u[static_cast<size_t>(j) * n + i], kZeroC)
                << "U(" << i + 1 << "," << j + 1 << ")";
    EXPECT_GT(solver.u[static_cast<size_t>(zeros) * n + zeros].real(), 0.0);
    expectSoundFactor(domain, problem, solver);
}

INSTANTIATE_TEST_SUITE_P(BothDomains, ZeroLeadingColumns,
                         testing::Combine(testing::Values('C', 'D'),
                                          testing::Values(1, 40, 64, 70)),
                         [](const testing::TestParamInfo<std::tuple<char, int>>& info) {
                             return std::string(1, std::get<0>(info.param)) + "_zeros" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Subnormal leading columns of B (the first third, column j times
// 10^-(310 + j mod 13)) before columns of size 1: the discrete recursion's
// steps on the tiny columns carry the large ones, and its rotations leave
// subnormal diagonal elements in rows of large elements, whose phases must
// keep the rows' norms, in the recursion and in the transform that the
// block variant tracks.
class SubnormalLeadingColumns : public testing::TestWithParam<std::tuple<char, int>> {};

TEST_P(SubnormalLeadingColumns, SolveTheEquation) {
    const auto [domain, n] = GetParam();
    const int p = 4;
    Problem problem = makeProblem(Kind::kSpread, domain, n, p, 311 + n);
    for (int j = 0; j < n / 3; ++j) {
        const double scale = std::pow(10.0, -(310.0 + j % 13));
        for (int i = 0; i < p; ++i) element(problem.b, p, i, j) *= scale;
    }

    const Outcome solver = runSolver(domain, problem);

    ASSERT_EQ(solver.status, 0);
    expectSoundFactor(domain, problem, solver);
}

INSTANTIATE_TEST_SUITE_P(BothDomains, SubnormalLeadingColumns,
                         testing::Combine(testing::Values('C', 'D'), testing::Values(40, 130)),
                         [](const testing::TestParamInfo<std::tuple<char, int>>& info) {
                             return std::string(1, std::get<0>(info.param)) + "_n" +
                                    std::to_string(std::get<1>(info.param));
                         });

// The first failing diagonal element, wherever it lies relative to the
// blocks, gives the status that the column recursion gives.
struct StatusCase {
    char domain;
    int index;  // of the failing diagonal element, from 0
    dcomplex diagonal;
    int expected;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.domain << " T(" << c.index + 1 << "," << c.index + 1 << ") = " << c.diagonal
         << ", status " << c.expected;
}

class BlockStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(BlockStatus, IsTheColumnRecursionsStatus) {
    const StatusCase& c = GetParam();
    const int n = 200, p = 3;
    Problem problem = makeProblem(Kind::kSpread, c.domain, n, p, 555 + c.index);
    element(problem.t, n, c.index, c.index) = c.diagonal;
    // A second, later failure of the other kind must not be the one reported.
    if (c.index + 10 < n)
        element(problem.t, n, c.index + 10, c.index + 10) = c.expected == 1 ? 3.0 : 0.0;

    const Outcome solver = runSolver(c.domain, problem);
    const Outcome recursion = runRecursion(c.domain, problem);

    EXPECT_EQ(recursion.status, c.expected);
    EXPECT_EQ(solver.status, c.expected);
}

std::vector<StatusCase> statusCases() {
    std::vector<StatusCase> cases;
    for (int index : {0, 63, 64, 65, 130, 199}) {
        cases.push_back({'C', index, {0.0, 0.5}, 1});
        cases.push_back({'C', index, {-0.0, 0.0}, 1});
        cases.push_back({'C', index, {0.25, -1.0}, 2});
        cases.push_back({'D', index, {0.0, -1.0}, 1});
        cases.push_back({'D', index, {0.6, 0.8000001}, 2});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BothDomains, BlockStatus, testing::ValuesIn(statusCases()),
                         [](const testing::TestParamInfo<StatusCase>& info) {
                             return std::string(1, info.param.domain) + "_at" +
                                    std::to_string(info.param.index) + "_status" +
                                    std::to_string(info.param.expected) + "_" +
                                    std::to_string(info.index);
                         });

class BlockBothDomains : public testing::TestWithParam<char> {};

TEST_P(BlockBothDomains, NaNDiagonalGivesNoStatusAndANaNResult) {
    const char domain = GetParam();
    const int n = 150, p = 2;
    Problem problem = makeProblem(Kind::kSpread, domain, n, p, 31);
    element(problem.t, n, 70, 70) = dcomplex(std::numeric_limits<double>::quiet_NaN(), 0.0);

    const Outcome solver = runSolver(domain, problem);

    EXPECT_EQ(solver.status, 0);
    bool nan = false;
    for (const dcomplex& z : solver.u) nan = nan || std::isnan(z.real()) || std::isnan(z.imag());
    EXPECT_TRUE(nan);
}

// Only the diagonal of T and the part above it take effect in the
// continuous solver, in the block variant as in the recursion.
TEST(BlockContinuous, IgnoresThePartOfTBelowTheDiagonal) {
    const int n = 150, p = 3;
    const Problem problem = makeProblem(Kind::kSpread, 'C', n, p, 77);
    Problem filled = problem;
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) element(filled.t, n, i, j) = dcomplex(1e3 * (i - j), -7.0);

    const Outcome clean = runSolver('C', problem);
    const Outcome withFill = runSolver('C', filled);

    ASSERT_EQ(withFill.status, 0);
    EXPECT_EQ(withFill.u, clean.u);
}

// The solvers' work array is the documented minimum: a guard region behind
// it stays untouched, also inside LAPACK, which the sanitizer cannot see.
TEST_P(BlockBothDomains, StaysInsideTheMinimumWorkArray) {
    const char domain = GetParam();
    for (const auto& [n, p] : {std::pair{64, 70}, std::pair{65, 3}, std::pair{200, 3},
                               std::pair{200, 130}, std::pair{300, 400}}) {
        SCOPED_TRACE("n = " + std::to_string(n) + ", p = " + std::to_string(p));
        const Problem problem = makeProblem(Kind::kSpread, domain, n, p, 1000 + n + p);
        const size_t minimum = static_cast<size_t>(factorSolverWorkLength(n, p, domain));
        const size_t guard = static_cast<size_t>(n) * n;
        const dcomplex sentinel(-12345.0, 6789.0);
        Matrix work(minimum + guard, sentinel);
        Matrix t = problem.t, b = problem.b, u(static_cast<size_t>(n) * n, 0.0);
        int status = -1;

        if (domain == 'C')
            solveContinuousFactor(n, p, t.data(), b.data(), u.data(), work.data(), &status);
        else
            solveDiscreteFactor(n, p, t.data(), b.data(), u.data(), work.data(), &status);

        ASSERT_EQ(status, 0);
        EXPECT_TRUE(std::all_of(work.begin() + minimum, work.end(),
                                [&](const dcomplex& z) { return z == sentinel; }));
        EXPECT_LT(
            scaledResidual(domain, n, p, problem.t.data(), nullptr, problem.b.data(), u.data()),
            residualThreshold);
    }
}

INSTANTIATE_TEST_SUITE_P(BothDomains, BlockBothDomains, testing::Values('C', 'D'),
                         [](const testing::TestParamInfo<char>& info) {
                             return std::string(1, info.param);
                         });

// The work demand is O(n nb): well below one n x n matrix from n = 500 on.
TEST(FactorSolverWorkLength, GrowsLinearlyAboveTheBlockSize) {
    for (char domain : {'C', 'D'}) {
        EXPECT_EQ(factorSolverWorkLength(1, 3, domain), domain == 'C' ? 2 : 4);
        const int64_t at1000 = factorSolverWorkLength(1000, 3, domain);
        const int64_t at2000 = factorSolverWorkLength(2000, 3, domain);
        EXPECT_LT(at1000, 1000 * 1000 / 4) << domain;
        EXPECT_LT(at2000, 2 * at1000 + 10000) << domain;
        EXPECT_EQ(factorSolverWorkLength(2000, 1, domain),
                  factorSolverWorkLength(2000, 5000, domain));
    }
}

}  // namespace
