// Tests of the complex factor solvers and their kernels. Results are judged
// by the scaled residual of the Lyapunov equation, exact triangularity and
// the real non-negative diagonal of U. Every solver call gets a work array
// of exactly the documented minimum length, so that the sanitizer build
// catches any access beyond it.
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
#include "tests/support/random_problems.h"

namespace {

using Matrix = std::vector<dcomplex>;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

dcomplex& element(Matrix& m, int ld, int i, int j) { return m[static_cast<size_t>(j) * ld + i]; }
dcomplex element(const Matrix& m, int ld, int i, int j) {
    return m[static_cast<size_t>(j) * ld + i];
}

// The test support layer's data as complex arrays, each from its own seed.
Matrix randomMatrix(int rows, int cols, uint32_t seed) {
    return interleaved(::randomMatrix(rows, cols, seed, true));
}
Matrix stableTriangular(char domain, int n, uint32_t seed) {
    return interleaved(::stableTriangular(domain, n, seed));
}

size_t minimumWork(char domain, int n, int p) {
    return static_cast<size_t>(factorSolverWorkLength(n, p, domain));
}

struct Solution {
    int status = -1;
    Matrix u;
};

// Solves with a zero-filled U, copies of T and B and a work array of
// exactly the minimum length, and checks that T is restored bit for bit.
Solution solve(char domain, int n, int p, const Matrix& t, Matrix b) {
    Solution solution;
    solution.u.assign(static_cast<size_t>(n) * n, 0.0);
    Matrix work(minimumWork(domain, n, p));
    Matrix tWork = t;
    if (domain == 'C')
        solveContinuousFactor(n, p, tWork.data(), b.data(), solution.u.data(), work.data(),
                              &solution.status);
    else
        solveDiscreteFactor(n, p, tWork.data(), b.data(), solution.u.data(), work.data(),
                            &solution.status);
    EXPECT_EQ(std::memcmp(tWork.data(), t.data(), t.size() * sizeof(dcomplex)), 0) << "T changed";
    return solution;
}

// U is exactly zero below the diagonal and its diagonal is real (imaginary
// parts exactly 0) and non-negative.
void expectTriangularWithRealDiagonal(int n, const Matrix& u) {
    for (int j = 0; j < n; ++j) {
        EXPECT_EQ(element(u, n, j, j).imag(), 0.0) << "U(" << j + 1 << "," << j + 1 << ")";
        EXPECT_GE(element(u, n, j, j).real(), 0.0) << "U(" << j + 1 << "," << j + 1 << ")";
        for (int i = j + 1; i < n; ++i)
            EXPECT_EQ(element(u, n, i, j), dcomplex(0.0, 0.0))
                << "U(" << i + 1 << "," << j + 1 << ")";
    }
}

bool containsNaN(const Matrix& m) {
    for (const dcomplex& z : m)
        if (std::isnan(z.real()) || std::isnan(z.imag())) return true;
    return false;
}

// ---- Accuracy -------------------------------------------------------------

struct AccuracyCase {
    char domain;
    int n;
    int p;
};

std::string caseName(const AccuracyCase& c) {
    return std::string(1, c.domain) + "_n" + std::to_string(c.n) + "_p" + std::to_string(c.p);
}

void PrintTo(const AccuracyCase& c, std::ostream* out) { *out << caseName(c); }

std::string accuracyName(const testing::TestParamInfo<AccuracyCase>& info) {
    return caseName(info.param);
}

// Each case draws its data from its own seeds.
uint32_t caseSeed(const AccuracyCase& c) {
    return static_cast<uint32_t>(c.n * 977 + c.p * 13 + c.domain);
}

class SolverAccuracy : public testing::TestWithParam<AccuracyCase> {};

TEST_P(SolverAccuracy, SolvesTheEquationWithATriangularFactor) {
    const auto [domain, n, p] = GetParam();
    const Matrix t = stableTriangular(domain, n, caseSeed(GetParam()));
    const Matrix b = randomMatrix(p, n, caseSeed(GetParam()) + 1);

    const Solution solution = solve(domain, n, p, t, b);

    ASSERT_EQ(solution.status, 0);
    EXPECT_LT(scaledResidual(domain, n, p, t.data(), nullptr, b.data(), solution.u.data()),
              residualThreshold);
    expectTriangularWithRealDiagonal(n, solution.u);
}

std::vector<AccuracyCase> accuracyCases() {
    std::vector<AccuracyCase> cases;
    for (char domain : {'C', 'D'}) {
        cases.push_back({domain, 1, 1});
        cases.push_back({domain, 1, 3});
        for (int p : {1, 2, 3}) cases.push_back({domain, 2, p});
        // With p = 1 the first element of the factor stays complex from
        // step 2 on, which is where its conjugations show.
        for (int p : {1, 4, 30, 47}) cases.push_back({domain, 30, p});
        for (int p : {3, 200, 230}) cases.push_back({domain, 200, p});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BothDomains, SolverAccuracy, testing::ValuesIn(accuracyCases()),
                         accuracyName);

// The QR factorisation of the discrete solver works only in the part of the
// minimum work array that follows its TAU, below and above the QR block size
// and the blocked-code crossover of LAPACK. The sanitizer checks the run on
// an array of exactly the minimum length; it does not see inside the
// uninstrumented LAPACK, so a guard region behind the minimum length shows
// any write there, in either build.
class DiscreteMinimumWorkspace : public testing::TestWithParam<AccuracyCase> {};

TEST_P(DiscreteMinimumWorkspace, StaysInsideTheMinimumWorkArray) {
    const auto [domain, n, p] = GetParam();
    const Matrix t = stableTriangular(domain, n, caseSeed(GetParam()));
    const Matrix b = randomMatrix(p, n, caseSeed(GetParam()) + 1);
    const Solution exactLength = solve(domain, n, p, t, b);
    ASSERT_EQ(exactLength.status, 0);
    EXPECT_LT(scaledResidual(domain, n, p, t.data(), nullptr, b.data(), exactLength.u.data()),
              residualThreshold);

    Matrix factor = b;
    Matrix u(static_cast<size_t>(n) * n, 0.0);
    // The guard covers everything up to the 2n(n+1) elements behind TAU that
    // a claimed QR workspace of that length would allow.
    const size_t minimum = minimumWork(domain, n, p);
    const size_t guard = static_cast<size_t>(n) * n + n;
    const dcomplex sentinel(-12345.0, 6789.0);
    Matrix work(minimum + guard, sentinel);
    int status = -1;

    Matrix tWork = t;
    solveDiscreteFactor(n, p, tWork.data(), factor.data(), u.data(), work.data(), &status);

    ASSERT_EQ(status, 0);
    EXPECT_EQ(Matrix(work.begin() + minimum, work.end()), Matrix(guard, sentinel));
    EXPECT_EQ(u, exactLength.u);
}

INSTANTIATE_TEST_SUITE_P(QrSizes, DiscreteMinimumWorkspace,
                         testing::Values(AccuracyCase{'D', 10, 4}, AccuracyCase{'D', 10, 25},
                                         AccuracyCase{'D', 80, 20}, AccuracyCase{'D', 80, 120},
                                         AccuracyCase{'D', 160, 170}),
                         accuracyName);

// ---- Statuses -------------------------------------------------------------

struct StatusCase {
    const char* name;
    char domain;
    bool atLastStep;  // the offending diagonal element is T(n,n), else T(1,1)
    dcomplex diagonal;
    int expectedStatus;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class SolverStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(SolverStatus, StopsAtTheFirstDiagonalOnOrBeyondTheBoundary) {
    const StatusCase& c = GetParam();
    const int n = 5, p = 2;
    Matrix t = stableTriangular(c.domain, n, 31);
    const int k = c.atLastStep ? n - 1 : 0;
    element(t, n, k, k) = c.diagonal;

    const Solution solution = solve(c.domain, n, p, t, randomMatrix(p, n, 32));

    EXPECT_EQ(solution.status, c.expectedStatus);
    // The rows before the offending one were computed.
    if (c.atLastStep) {
        EXPECT_GT(element(solution.u, n, 0, 0).real(), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    BothDomains, SolverStatus,
    testing::Values(StatusCase{"C_first_plus_zero", 'C', false, {0.0, 0.7}, 1},
                    StatusCase{"C_first_minus_zero", 'C', false, {-0.0, -0.3}, 1},
                    StatusCase{"C_first_positive", 'C', false, {1e-300, 0.0}, 2},
                    StatusCase{"C_last_plus_zero", 'C', true, {0.0, 0.0}, 1},
                    StatusCase{"C_last_minus_zero", 'C', true, {-0.0, 2.0}, 1},
                    StatusCase{"C_last_positive", 'C', true, {0.5, -1.0}, 2},
                    StatusCase{"D_first_one", 'D', false, {1.0, 0.0}, 1},
                    StatusCase{"D_first_minus_i", 'D', false, {0.0, -1.0}, 1},
                    StatusCase{"D_first_above", 'D', false, {0.8, 0.8}, 2},
                    StatusCase{"D_last_minus_one", 'D', true, {-1.0, 0.0}, 1},
                    StatusCase{"D_last_i", 'D', true, {0.0, 1.0}, 1},
                    StatusCase{"D_last_above", 'D', true, {1.0 + 1e-15, 0.0}, 2}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

class SolverBothDomains : public testing::TestWithParam<char> {};

TEST_P(SolverBothDomains, NaNDiagonalGivesNoStatusAndANaNResult) {
    const char domain = GetParam();
    const int n = 4, p = 2;
    Matrix t = stableTriangular(domain, n, 41);
    element(t, n, 0, 0) = dcomplex(kNaN, 0.0);

    const Solution solution = solve(domain, n, p, t, randomMatrix(p, n, 42));

    EXPECT_EQ(solution.status, 0);
    EXPECT_TRUE(containsNaN(solution.u));
}

// ---- Empty problems -------------------------------------------------------

TEST_P(SolverBothDomains, NoRowsLeaveUUntouchedAndExamineNoDiagonal) {
    const char domain = GetParam();
    const int n = 3;
    Matrix t = stableTriangular(domain, n, 51);
    element(t, n, 0, 0) = dcomplex(5.0, 5.0);  // unstable in both domains
    const dcomplex sentinel(7.0, -7.0);
    Matrix u(static_cast<size_t>(n) * n, sentinel);
    Matrix work(minimumWork(domain, n, 0));
    dcomplex unusedB(0.0, 0.0);
    int status = -1;

    if (domain == 'C')
        solveContinuousFactor(n, 0, t.data(), &unusedB, u.data(), work.data(), &status);
    else
        solveDiscreteFactor(n, 0, t.data(), &unusedB, u.data(), work.data(), &status);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(u, Matrix(u.size(), sentinel));
}

TEST_P(SolverBothDomains, OrderZeroDoesNothing) {
    const char domain = GetParam();
    const dcomplex sentinel(3.0, 4.0);
    dcomplex t = sentinel, b[2] = {sentinel, sentinel}, u = sentinel, work = sentinel;
    int status = -1;

    if (domain == 'C')
        solveContinuousFactor(0, 2, &t, b, &u, &work, &status);
    else
        solveDiscreteFactor(0, 2, &t, b, &u, &work, &status);

    EXPECT_EQ(status, 0);
    for (const dcomplex& z : {t, b[0], b[1], u, work}) EXPECT_EQ(z, sentinel);
}

// ---- A zero first column of B ---------------------------------------------

TEST_P(SolverBothDomains, ZeroFirstColumnGivesAZeroFirstRow) {
    const char domain = GetParam();
    for (int p : {3, 9}) {
        SCOPED_TRACE("p = " + std::to_string(p));
        const int n = 6;
        const Matrix t = stableTriangular(domain, n, 61);
        Matrix b = randomMatrix(p, n, 62 + p);
        for (int i = 0; i < p; ++i) element(b, p, i, 0) = 0.0;

        const Solution solution = solve(domain, n, p, t, b);

        ASSERT_EQ(solution.status, 0);
        for (int j = 0; j < n; ++j) EXPECT_EQ(element(solution.u, n, 0, j), dcomplex(0.0, 0.0));
        EXPECT_GT(element(solution.u, n, 1, 1).real(), 0.0);
        EXPECT_LT(scaledResidual(domain, n, p, t.data(), nullptr, b.data(), solution.u.data()),
                  residualThreshold);
        expectTriangularWithRealDiagonal(n, solution.u);
    }
}

INSTANTIATE_TEST_SUITE_P(BothDomains, SolverBothDomains, testing::Values('C', 'D'),
                         [](const testing::TestParamInfo<char>& info) {
                             return std::string(1, info.param);
                         });

// ---- retriangulate --------------------------------------------------------

// The Gram matrix of the parts of a rows x cols block that count: row 1
// from column 1 and row i >= 2 from column i - 1 (Hessenberg), or row i from
// column i (triangular).
Matrix gramOfCountedPart(int rows, int cols, const Matrix& block, bool hessenberg) {
    Matrix counted(block.size(), 0.0);
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows && i <= j + (hessenberg ? 1 : 0); ++i)
            element(counted, rows, i, j) = element(block, rows, i, j);
    Matrix gram(static_cast<size_t>(cols) * cols, 0.0);
    const dcomplex one(1.0, 0.0), zero(0.0, 0.0);
    zgemm("C", "N", &cols, &cols, &rows, &one, counted.data(), &rows, counted.data(), &rows, &zero,
          gram.data(), &cols);
    return gram;
}

double frobenius(const Matrix& m) {
    double sum = 0.0;
    for (const dcomplex& z : m) sum += std::norm(z);
    return std::sqrt(sum);
}

class Retriangulate : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(Retriangulate, KeepsTheGramMatrixAndNormalisesTheDiagonal) {
    const auto [rows, cols] = GetParam();
    const dcomplex sentinel(99.0, -99.0);
    Matrix block = randomMatrix(rows, cols, static_cast<uint32_t>(71 + rows * cols));
    for (int j = 0; j < cols; ++j)
        for (int i = j + 2; i < rows; ++i) element(block, rows, i, j) = sentinel;
    const Matrix before = gramOfCountedPart(rows, cols, block, true);

    retriangulate(rows, cols, block.data());

    const Matrix after = gramOfCountedPart(rows, cols, block, false);
    Matrix difference(before.size());
    for (size_t i = 0; i < before.size(); ++i) difference[i] = after[i] - before[i];
    const double eps = std::numeric_limits<double>::epsilon();
    // Measured: below 3 eps relative, up to 200 x 150 blocks.
    EXPECT_LT(frobenius(difference), 100.0 * eps * frobenius(before));

    const int normalised = std::min(cols, rows - 1);
    for (int j = 0; j < cols; ++j) {
        if (j < normalised) {
            EXPECT_EQ(element(block, rows, j, j).imag(), 0.0) << "diagonal " << j + 1;
            EXPECT_GE(element(block, rows, j, j).real(), 0.0) << "diagonal " << j + 1;
            EXPECT_EQ(element(block, rows, j + 1, j), dcomplex(0.0, 0.0)) << "column " << j + 1;
        }
        for (int i = j + 2; i < rows; ++i)
            EXPECT_EQ(element(block, rows, i, j), sentinel) << "below the subdiagonal";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Retriangulate,
                         testing::Values(std::pair{2, 1}, std::pair{6, 3}, std::pair{5, 5},
                                         std::pair{3, 7}, std::pair{40, 25}),
                         [](const testing::TestParamInfo<std::pair<int, int>>& info) {
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

// Rotations that leave a subnormal element on the diagonal, whose rows
// carry elements of 1e-3: their phase taken as d / |d| with |d| rounded to
// the subnormal grid scaled the rows by up to 1 + 1e-2 (the first block, as
// the discrete recursion met it on graded columns of B, by 1 + 4e-10).
TEST(RetriangulateSubnormalDiagonal, KeepsTheGramMatrix) {
    const double least = std::numeric_limits<double>::denorm_min();
    const std::vector<std::vector<dcomplex>> blocks = {
        // Column-major 2 x 2 blocks [f a; g b].
        {{-1.4211566e-317, -1.1726771e-316}, -2.56583565e-315, {5.3e-4, 4.4e-4}, 2.3e-2},
        {{5 * least, 3 * least}, {0.0, 4 * least}, {1e-3, -2e-3}, {-3e-3, 1e-3}},
        {{-3 * least, 0.0}, {2 * least, 2 * least}, 1e-3, {0.0, 1e-3}},
    };
    for (const auto& original : blocks) {
        Matrix block(original.begin(), original.end());
        const Matrix before = gramOfCountedPart(2, 2, block, true);
        retriangulate(2, 2, block.data());
        const Matrix after = gramOfCountedPart(2, 2, block, false);
        Matrix difference(before.size());
        for (size_t i = 0; i < before.size(); ++i) difference[i] = after[i] - before[i];
        const double eps = std::numeric_limits<double>::epsilon();
        EXPECT_LT(frobenius(difference), 8.0 * eps * frobenius(before)) << original[0];
        EXPECT_EQ(element(block, 2, 0, 0).imag(), 0.0);
        EXPECT_EQ(element(block, 2, 1, 0), dcomplex(0.0, 0.0));
    }
}

TEST(RetriangulateTrivial, OneRowOrNoColumnChangesNothing) {
    const Matrix row = randomMatrix(1, 5, 81);
    Matrix block = row;
    retriangulate(1, 5, block.data());
    EXPECT_EQ(block, row);

    const dcomplex sentinel(1.0, 2.0);
    dcomplex untouched = sentinel;
    retriangulate(4, 0, &untouched);
    EXPECT_EQ(untouched, sentinel);
}

// ---- conjCopy -------------------------------------------------------------

TEST(ConjCopy, ConjugatesInPlaceWithEqualStrides) {
    const Matrix original = randomMatrix(9, 1, 91);
    Matrix vector = original;

    conjCopy(3, vector.data(), 3, vector.data(), 3);

    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(vector[i], i % 3 == 0 ? std::conj(original[i]) : original[i]) << "element " << i;
}

}  // namespace
