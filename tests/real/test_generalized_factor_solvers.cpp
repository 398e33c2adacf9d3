// The generalized factor solvers on pencils (S, T) in generalized Schur
// form, S = Lambda T with Lambda quasi-triangular and stable and T upper
// triangular, so that the pencil's eigenvalues are Lambda's:
// - small orders against the Kronecker solution of the pencil equation,
//   over mixes of 1 x 1 and 2 x 2 blocks, every shape of B, zero columns of
//   B and 2 x 2 blocks of T that are not diagonal;
// - orders at and above the block size against the Schur-form solution of
//   the equivalent standard equation for (Lambda, B T^-1), with 2 x 2 blocks
//   at and across the block boundaries, a T spread over decades, and
//   fast-decaying factors;
// - zero blocks of the right-hand side give exact zero rows, tiny and huge
//   right-hand sides pass into U, a nearly real pair keeps its accuracy,
//   and the statuses stop at the first refused block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/fortran.h"
#include "real/generalized_factor_solvers.h"
#include "support/residual.h"
#include "tests/support/oracles.h"
#include "tests/support/random_problems.h"

namespace {

struct Pencil {
    Matrix lambda, s, t;
};

// S = Lambda T for Lambda = stableQuasiTriangular(domain, blocks, seed) and
// T upper triangular: its diagonal between 0.75 and 1.25 times a factor
// falling from 1 to 10^-decades along the diagonal, the part above it
// Gaussian / sqrt(n), and its 2 x 2 blocks under Lambda's pairs diagonal (as
// DGGES3 leaves them) unless triangularPairs.
Pencil stablePencil(char domain, const std::vector<int32_t>& blocks, uint32_t seed,
                    double decades = 0.0, bool triangularPairs = false) {
    Pencil pencil;
    pencil.lambda = stableQuasiTriangular(domain, blocks, seed);
    int n = pencil.lambda.rows;
    const Matrix draws = randomMatrix(n, n, seed + 1);
    pencil.t = zeros(n, n);
    for (int j = 0; j < n; ++j) {
        const double fall = n > 1 ? std::pow(10.0, -decades * j / (n - 1)) : 1.0;
        pencil.t(j, j) = fall * (1.0 + 0.25 * std::tanh(draws(j, j)));
        for (int i = 0; i < j; ++i) pencil.t(i, j) = draws(i, j) / std::sqrt(n);
    }
    if (!triangularPairs)
        for (int j = 0; j + 1 < n; ++j)
            if (pencil.lambda(j + 1, j) != 0.0) pencil.t(j, j + 1) = 0.0;
    pencil.s = zeros(n, n);
    const double one = 1.0, zero = 0.0;
    dgemm("N", "N", &n, &n, &n, &one, pencil.lambda.real.data(), &n, pencil.t.real.data(), &n,
          &zero, pencil.s.real.data(), &n);
    return pencil;
}

// U from the solver for (S, T) and B (copied); status as it reports.
Matrix generalizedFactor(char domain, const Matrix& s, const Matrix& t, const Matrix& b,
                         int* status) {
    const int n = s.rows, p = b.rows;
    const int64_t length = generalizedFactorWorkLength(n, p, domain);
    std::vector<double> work(static_cast<size_t>(length), NAN);
    Matrix u = zeros(n, n);
    std::vector<double> bCopy = b.real;
    solveGeneralizedFactor(domain, n, p, s.real.data(), t.real.data(), bCopy.data(), u.real.data(),
                           work.data(), status);
    return u;
}

// The standard form of the pencil equation: with S = Lambda T, the
// equation for (S, T, B) is T^T (the equation for (Lambda, B T^-1)) T.
OracleSolution standardFormSolve(char domain, const Pencil& pencil, const Matrix& b) {
    int n = pencil.t.rows, p = b.rows;
    Matrix bt = b;
    const double one = 1.0;
    if (p > 0)
        dtrsm("R", "U", "N", "N", &p, &n, &one, pencil.t.real.data(), &n, bt.real.data(), &p);
    return schurSolve(domain, pencil.lambda, bt);
}

void expectCholeskyForm(const Matrix& u) {
    for (int32_t c = 0; c < u.columns; ++c) {
        EXPECT_GE(u(c, c), 0.0) << "diagonal " << c;
        for (int32_t r = c + 1; r < u.rows; ++r) ASSERT_EQ(u(r, c), 0.0) << r << ", " << c;
    }
}

std::vector<int32_t> repeated(int32_t order, int32_t count) {
    return std::vector<int32_t>(static_cast<size_t>(count), order);
}

std::vector<int32_t> joined(std::vector<std::vector<int32_t>> parts) {
    std::vector<int32_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

int32_t orderOf(const std::vector<int32_t>& blocks) {
    int32_t n = 0;
    for (int32_t order : blocks) n += order;
    return n;
}

// B (p x n) Gaussian, with the listed columns zero.
Matrix rightHandSide(int32_t p, int32_t n, uint32_t seed, const std::vector<int32_t>& zeroColumns) {
    Matrix b = randomMatrix(p, n, seed);
    for (int32_t c : zeroColumns)
        for (int32_t r = 0; r < p; ++r) b(r, c) = 0.0;
    return b;
}

struct PencilCase {
    const char* name;
    std::vector<int32_t> blocks;
    int32_t p;
    std::vector<int32_t> zeroColumns;
    double decades = 0.0;
    bool triangularPairs = false;
};

void PrintTo(const PencilCase& c, std::ostream* out) { *out << c.name; }

using S = std::vector<int32_t>;

// ---- small orders: the Kronecker solution ----------------------------------

class SmallPencils : public ::testing::TestWithParam<std::tuple<char, PencilCase>> {};

TEST_P(SmallPencils, MatchTheKroneckerSolution) {
    const char domain = std::get<0>(GetParam());
    const PencilCase& c = std::get<1>(GetParam());
    const int32_t n = orderOf(c.blocks);
    ASSERT_LE(n, kroneckerMaxOrder);
    const Pencil pencil = stablePencil(domain, c.blocks, 300 + n, c.decades, c.triangularPairs);
    const Matrix b = rightHandSide(c.p, n, 400 + n, c.zeroColumns);
    int status = -1;
    const Matrix u = generalizedFactor(domain, pencil.s, pencil.t, b, &status);
    ASSERT_EQ(status, 0);
    expectCholeskyForm(u);
    const OracleSolution oracle = kroneckerSolve(domain, pencil.s, &pencil.t, b);
    EXPECT_LT(oracleDistance(oracle, u), residualThreshold);
    EXPECT_LT(scaledResidual(domain, pencil.s, &pencil.t, b, u), residualThreshold);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmallPencils,
    ::testing::Combine(
        ::testing::Values('C', 'D'),
        ::testing::Values(
            PencilCase{"one", S{1}, 1, {}}, PencilCase{"onePair", S{2}, 1, {}},
            PencilCase{"onePairTwoRows", S{2}, 2, {}},
            PencilCase{"realEigenvalues", repeated(1, 12), 3, {}},
            PencilCase{"pairs", repeated(2, 6), 1, {}},
            PencilCase{"mixedSquareB", S{2, 1, 1, 2, 2, 1, 2, 1}, 12, {}},
            PencilCase{"mixedTallB", S{1, 2, 2, 1, 2}, 17, {}},
            PencilCase{"mixedOneRow", S{2, 1, 2, 2, 1, 1, 2}, 1, {}},
            PencilCase{"zeroColumns", S{2, 1, 2, 1, 2, 2}, 2, {0, 1, 4, 7}},
            PencilCase{"lastColumnsZero", S{1, 2, 1, 2}, 3, {4, 5}},
            PencilCase{"triangularPairsOfT", S{2, 2, 1, 2, 1}, 2, {}, 0.0, true},
            PencilCase{"spreadT", S{2, 1, 1, 2, 2, 1, 2, 1, 2}, 2, {}, 6.0},
            PencilCase{"largestKronecker", joined({repeated(2, 15), repeated(1, 10)}), 3, {}})),
    [](const auto& info) {
        return std::string(1, std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// ---- the block variant ---------------------------------------------------------

class LargePencils : public ::testing::TestWithParam<std::tuple<char, PencilCase>> {};

TEST_P(LargePencils, MatchTheStandardFormSolution) {
    const char domain = std::get<0>(GetParam());
    const PencilCase& c = std::get<1>(GetParam());
    const int32_t n = orderOf(c.blocks);
    const Pencil pencil = stablePencil(domain, c.blocks, 500 + n, c.decades, c.triangularPairs);
    const Matrix b = rightHandSide(c.p, n, 600 + n, c.zeroColumns);
    int status = -1;
    const Matrix u = generalizedFactor(domain, pencil.s, pencil.t, b, &status);
    ASSERT_EQ(status, 0);
    expectCholeskyForm(u);
    EXPECT_LT(scaledResidual(domain, pencil.s, &pencil.t, b, u), residualThreshold);
    if (c.decades == 0.0) {  // the standard form is as well conditioned as the pencil
        EXPECT_LT(oracleDistance(standardFormSolve(domain, pencil, b), u), residualThreshold);
    }
}

const int32_t nb = kGeneralizedBlockSize;

INSTANTIATE_TEST_SUITE_P(
    Cases, LargePencils,
    ::testing::Combine(
        ::testing::Values('C', 'D'),
        ::testing::Values(
            PencilCase{"exactlyTheBlockSize", repeated(1, nb), 3, {}},
            PencilCase{"oneAboveTheBlockSize", repeated(1, nb + 1), 2, {}},
            // A pair at columns nb - 1 and nb: the first block takes nb - 1.
            PencilCase{"pairAcrossTheBoundary",
                       joined({repeated(1, nb - 1), repeated(2, 20), repeated(1, 3)}),
                       3,
                       {}},
            // A pair at nb - 2 and nb - 1 ends the first block.
            PencilCase{"pairEndsTheBlock", joined({repeated(1, nb - 2), repeated(2, 25)}), 1, {}},
            PencilCase{"pairsOnly", repeated(2, 80), 3, {}},
            PencilCase{"mixedSquareB",
                       joined({repeated(2, 30), repeated(1, 7), repeated(2, 40)}),
                       147,
                       {}},
            PencilCase{"mixedTallB", joined({repeated(1, 5), repeated(2, 50)}), 130, {}},
            PencilCase{"zeroColumns",
                       joined({repeated(2, 40), repeated(1, 20), repeated(2, 20)}),
                       2,
                       {0, 1, 2, 3, 63, 64, 65, 100, 101, 139}},
            PencilCase{
                "spreadT", joined({repeated(2, 35), repeated(1, 30), repeated(2, 20)}), 3, {}, 8.0},
            PencilCase{
                "threeBlocks", joined({repeated(1, 3), repeated(2, 90), repeated(1, 10)}), 4, {}})),
    [](const auto& info) {
        return std::string(1, std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// A fast-decaying factor: real eigenvalues spread over four decades, one
// row of B. The factor's diagonal falls far below its largest element.
TEST(GeneralizedSolvers, FastDecayingFactor) {
    for (char domain : {'C', 'D'}) {
        const int32_t n = 150;
        Pencil pencil = stablePencil(domain, repeated(1, n), 71);
        for (int32_t j = 0; j < n; ++j) {
            const double lambda = domain == 'C' ? -std::pow(10.0, 4.0 * j / (n - 1)) - 1e-3
                                                : 0.999 * std::pow(10.0, -4.0 * j / (n - 1));
            pencil.lambda(j, j) = lambda;
            for (int32_t i = 0; i < j; ++i) pencil.lambda(i, j) *= 0.1;
        }
        int order = n;
        const double one = 1.0, zero = 0.0;
        dgemm("N", "N", &order, &order, &order, &one, pencil.lambda.real.data(), &order,
              pencil.t.real.data(), &order, &zero, pencil.s.real.data(), &order);
        const Matrix b = randomMatrix(1, n, 72);
        int status = -1;
        const Matrix u = generalizedFactor(domain, pencil.s, pencil.t, b, &status);
        ASSERT_EQ(status, 0) << domain;
        expectCholeskyForm(u);
        double smallest = INFINITY, largest = 0.0;
        for (int32_t j = 0; j < n; ++j) {
            smallest = std::min(smallest, u(j, j));
            largest = std::max(largest, u(j, j));
        }
        EXPECT_LT(smallest, 1e-12 * largest) << domain;
        EXPECT_LT(scaledResidual(domain, pencil.s, &pencil.t, b, u), residualThreshold) << domain;
        EXPECT_LT(oracleDistance(standardFormSolve(domain, pencil, b), u), residualThreshold)
            << domain;
    }
}

// ---- zero and extreme right-hand sides -------------------------------------------

// Decoupled blocks (S and T block diagonal) that B does not reach have
// exactly zero rows in U, and the rest is the factor of the reached part.
TEST(GeneralizedSolvers, UnreachedBlocksGiveExactZeroRows) {
    for (char domain : {'C', 'D'}) {
        for (int32_t pairs : {8, 70}) {
            const std::vector<int32_t> blocks = joined({repeated(2, pairs), repeated(1, 6)});
            const int32_t n = orderOf(blocks);
            Pencil pencil = stablePencil(domain, blocks, 81 + n);
            for (int32_t j = 0; j < n; ++j)
                for (int32_t i = 0; i < j; ++i) {
                    const bool sameBlock = i + 1 == j && pencil.lambda(j, i) != 0.0;
                    if (!sameBlock) pencil.s(i, j) = pencil.t(i, j) = pencil.lambda(i, j) = 0.0;
                }
            // Unreached: the pairs at 0 and 6, and the second 1 x 1 block.
            const std::vector<int32_t> unreached = {0, 1, 6, 7, 2 * pairs + 1};
            const Matrix b = rightHandSide(3, n, 82 + n, unreached);
            int status = -1;
            const Matrix u = generalizedFactor(domain, pencil.s, pencil.t, b, &status);
            ASSERT_EQ(status, 0);
            for (int32_t row : unreached)
                for (int32_t c = 0; c < n; ++c)
                    ASSERT_EQ(u(row, c), 0.0) << domain << " n " << n << " row " << row;
            EXPECT_LT(oracleDistance(standardFormSolve(domain, pencil, b), u), residualThreshold);
        }
    }
}

// B's scale passes into U: U(s B) = s U(B), for s far beyond the range where
// the squares of B's elements are representable (a power of two, so that
// U(s B) / s is exact), and for a B whose columns in some blocks are that
// small beside the others. (Where the solution is numerically singular its
// factor is not unique, so the solutions are compared.)
TEST(GeneralizedSolvers, TinyAndHugeRightHandSides) {
    for (char domain : {'C', 'D'}) {
        for (int32_t pairs : {6, 45}) {
            const std::vector<int32_t> blocks = joined({repeated(1, 3), repeated(2, pairs)});
            const int32_t n = orderOf(blocks);
            const Pencil pencil = stablePencil(domain, blocks, 91 + n);
            const Matrix b = randomMatrix(2, n, 92 + n);
            int status = -1;
            const Matrix u = generalizedFactor(domain, pencil.s, pencil.t, b, &status);
            ASSERT_EQ(status, 0);
            for (int exponent : {-600, 600}) {
                Matrix scaled = b;
                for (double& x : scaled.real) x = std::ldexp(x, exponent);
                Matrix back = generalizedFactor(domain, pencil.s, pencil.t, scaled, &status);
                ASSERT_EQ(status, 0);
                for (double& x : back.real) x = std::ldexp(x, -exponent);
                EXPECT_LT(solutionDistance(back, u), agreementThreshold)
                    << domain << " " << exponent;
            }
            // Columns 0, 3 and 4 (the first pair) at 1e-300 of the rest.
            Matrix mixed = b;
            for (int32_t c : {0, 3, 4})
                for (int32_t r = 0; r < 2; ++r) mixed(r, c) *= 1e-300;
            const Matrix um = generalizedFactor(domain, pencil.s, pencil.t, mixed, &status);
            ASSERT_EQ(status, 0);
            expectCholeskyForm(um);
            EXPECT_LT(scaledResidual(domain, pencil.s, &pencil.t, mixed, um), residualThreshold);
            EXPECT_GT(um(0, 0), 0.0);
            EXPECT_LT(um(0, 0), 1e-290);
        }
    }
}

// A pair whose eigenvalues are nearly real, 0.5 +- s i, with a right-hand
// side of one row: U11 is nearly singular, M1 and M2 are not.
TEST(GeneralizedSolvers, NearlyRealPair) {
    for (char domain : {'C', 'D'}) {
        for (double s : {1e-4, 1e-8, 1e-12, 1e-14}) {
            Pencil pencil = stablePencil(domain, {2, 1, 2}, 101);
            const double centre = domain == 'C' ? -0.5 : 0.5;
            pencil.lambda(0, 0) = pencil.lambda(1, 1) = centre;
            pencil.lambda(0, 1) = -s;
            pencil.lambda(1, 0) = s;
            int order = 5;
            const double one = 1.0, zero = 0.0;
            dgemm("N", "N", &order, &order, &order, &one, pencil.lambda.real.data(), &order,
                  pencil.t.real.data(), &order, &zero, pencil.s.real.data(), &order);
            const Matrix b = randomMatrix(1, 5, 102);
            int status = -1;
            const Matrix u = generalizedFactor(domain, pencil.s, pencil.t, b, &status);
            ASSERT_EQ(status, 0);
            const OracleSolution oracle = kroneckerSolve(domain, pencil.s, &pencil.t, b);
            EXPECT_LT(oracleDistance(oracle, u), residualThreshold) << domain << " " << s;
            EXPECT_LT(scaledResidual(domain, pencil.s, &pencil.t, b, u), residualThreshold)
                << domain << " " << s;
        }
    }
}

// A pencil's pair whose S11 has a superdiagonal element far below rounding
// (5e-32 beside 0.14) and a diagonal T11 of unequal elements, with B
// missing the pair's second column: Lambda = S11 T11^-1 comes out of its
// Schur form lower triangular to rounding, which the reduction must turn
// into two real eigenvalues (the pair's formulas gave residuals of 1e14).
TEST(GeneralizedSolvers, LowerTriangularPairOfLambda) {
    for (const char domain : {'C', 'D'}) {
        const double scale = domain == 'C' ? 1.0 : 0.6;  // inside the unit circle in "D"
        Matrix s = fromRows(3, 3,
                            {-0.48065934997114207, -5.0275466842021869e-32, 0.0,  //
                             0.1384978667947622, -0.93573553514058905, 0.0,       //
                             0.0, 0.0, -0.5543351735253389});
        for (double& x : s.real) x *= scale;
        const Matrix t = fromRows(3, 3,
                                  {0.63292183986754913, 0.0, 0.0,  //
                                   0.0, 1.2321563214492441, 0.0,   //
                                   0.0, 0.0, 0.34252563786008527});
        const Matrix b = fromRows(1, 3, {0.36519031209671815, 0.0, 0.30119470126974601});
        int status = -1;
        const Matrix u = generalizedFactor(domain, s, t, b, &status);
        ASSERT_EQ(status, 0) << domain;
        EXPECT_LT(scaledResidual(domain, s, &t, b, u), residualThreshold) << domain;
        EXPECT_LT(oracleDistance(kroneckerSolve(domain, s, &t, b), u), residualThreshold) << domain;
    }
}

TEST(GeneralizedSolvers, EmptyAndZeroRightHandSides) {
    for (char domain : {'C', 'D'}) {
        const Pencil pencil = stablePencil(domain, joined({repeated(2, 40), repeated(1, 5)}), 111);
        const int32_t n = pencil.s.rows;
        int status = -1;
        const Matrix none = generalizedFactor(domain, pencil.s, pencil.t, zeros(0, n), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(none.real, std::vector<double>(static_cast<size_t>(n) * n, 0.0));
        const Matrix zero = generalizedFactor(domain, pencil.s, pencil.t, zeros(3, n), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(zero.real, std::vector<double>(static_cast<size_t>(n) * n, 0.0));
    }
}

// ---- statuses ----------------------------------------------------------------------

struct StatusCase {
    const char* name;
    char domain;
    int32_t n, at;
    bool pair;
    double value;  // Lambda(at, at), or the real part ("C") / modulus ("D") of the pair
    int status;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class GeneralizedStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(GeneralizedStatus, StopsAtTheFirstRefusedBlock) {
    const StatusCase& c = GetParam();
    std::vector<int32_t> blocks;
    for (int32_t j = 0; j < c.n;) {
        int32_t order = 2;
        if (j == c.at)
            order = c.pair ? 2 : 1;
        else if (j + 1 == c.at || j + 1 == c.n)
            order = 1;
        blocks.push_back(order);
        j += order;
    }
    ASSERT_EQ(orderOf(blocks), c.n);
    Pencil pencil = stablePencil(c.domain, blocks, 121);
    const int32_t j = c.at;
    if (c.pair) {
        // [v 0.7; -0.7 v] ("C", real part v) or [0 v; -v 0] ("D", modulus
        // v), over T's block I, so that S11 T11^-1 is that block exactly.
        const double re = c.domain == 'C' ? c.value : 0.0;
        const double im = c.domain == 'C' ? 0.7 : c.value;
        pencil.lambda(j, j) = pencil.lambda(j + 1, j + 1) = re;
        pencil.lambda(j, j + 1) = im;
        pencil.lambda(j + 1, j) = -im;
        pencil.t(j, j) = pencil.t(j + 1, j + 1) = 1.0;
    } else {
        pencil.lambda(j, j) = c.value;
    }
    int order = c.n;
    const double one = 1.0, zero = 0.0;
    dgemm("N", "N", &order, &order, &order, &one, pencil.lambda.real.data(), &order,
          pencil.t.real.data(), &order, &zero, pencil.s.real.data(), &order);
    const Matrix b = randomMatrix(2, c.n, 122);
    int status = -1;
    generalizedFactor(c.domain, pencil.s, pencil.t, b, &status);
    EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GeneralizedStatus,
    ::testing::Values(StatusCase{"C_zeroFirst", 'C', 7, 0, false, 0.0, 1},
                      StatusCase{"C_positiveLast", 'C', 7, 6, false, 0.2, 2},
                      StatusCase{"C_pairOnTheAxis", 'C', 9, 4, true, 0.0, 1},
                      StatusCase{"C_pairBeyond", 'C', 9, 2, true, 0.1, 2},
                      StatusCase{"D_unitModulus", 'D', 7, 3, false, -1.0, 1},
                      StatusCase{"D_beyond", 'D', 7, 0, false, 1.5, 2},
                      StatusCase{"D_pairOnTheCircle", 'D', 9, 6, true, 1.0, 1},
                      StatusCase{"D_pairBeyond", 'D', 9, 0, true, 1.2, 2},
                      // The block variant hands the block with the first
                      // refused element to the column recursion.
                      StatusCase{"C_blockVariantLate", 'C', 150, 121, false, 0.0, 1},
                      StatusCase{"C_blockVariantPair", 'C', 150, 64, true, 0.3, 2},
                      StatusCase{"D_blockVariantEarly", 'D', 150, 3, false, 1.0, 1},
                      StatusCase{"D_blockVariantPair", 'D', 150, 140, true, 1.1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
