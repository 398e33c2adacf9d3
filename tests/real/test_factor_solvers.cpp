// The real factor solvers on quasi-triangular T:
// - small orders against the Kronecker solution, over mixes of 1 x 1 and
//   2 x 2 blocks, every shape of B and zero columns of B;
// - orders at and above the block size against the triangular oracle on
//   the complex Schur form of T (ZGEES), with 2 x 2 blocks at and across
//   the block boundaries, and on fast-decaying factors;
// - zero blocks of the right-hand side give exact zero rows, B's scale
//   passes exactly into U, and the statuses stop at the first refused block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/fortran.h"
#include "real/factor_solvers.h"
#include "support/residual.h"
#include "tests/support/oracles.h"
#include "tests/support/random_problems.h"

namespace {

// U from the real solver of the domain for T and B (both copied).
Matrix realFactor(char domain, const Matrix& t, const Matrix& b, int* status) {
    const int n = t.rows, p = b.rows;
    std::vector<double> work(static_cast<size_t>(realFactorSolverWorkLength(n, p, domain)));
    Matrix u = zeros(n, n);
    std::vector<double> bCopy = b.real;
    if (domain == 'C')
        solveContinuousFactor(n, p, t.real.data(), bCopy.data(), u.real.data(), work.data(),
                              status);
    else
        solveDiscreteFactor(n, p, t.real.data(), bCopy.data(), u.real.data(), work.data(), status);
    return u;
}

// The distance of U from the triangular oracle on the complex Schur form
// T = Q Tc Q^H (ZGEES): Xc = Q^H X Q has the factor U Q.
double triangularOracleDistance(char domain, const Matrix& t, const Matrix& b, const Matrix& u) {
    int n = t.rows, p = b.rows;
    std::vector<dcomplex> tc = interleaved(t), q(tc.size()), w(n), bq(static_cast<size_t>(p) * n),
                          uq(tc.size());
    std::vector<double> rwork(n);
    int sdim = 0, info = 0, lwork = 8 * n;
    std::vector<dcomplex> work(lwork);
    zgees("V", "N", nullptr, &n, tc.data(), &n, &sdim, w.data(), q.data(), &n, work.data(), &lwork,
          rwork.data(), nullptr, &info);
    EXPECT_EQ(info, 0);
    const std::vector<dcomplex> bz = interleaved(b), uz = interleaved(u);
    const dcomplex one = 1.0, zero = 0.0;
    zgemm("N", "N", &p, &n, &n, &one, bz.data(), &p, q.data(), &n, &zero, bq.data(), &p);
    zgemm("N", "N", &n, &n, &n, &one, uz.data(), &n, q.data(), &n, &zero, uq.data(), &n);
    return oracleDistance(triangularSolve(domain, n, p, tc.data(), bq.data()), uq.data());
}

// Checks the form of a factor: exact zeros below the diagonal, a
// non-negative diagonal.
void expectCholeskyForm(const Matrix& u) {
    for (int32_t c = 0; c < u.columns; ++c) {
        EXPECT_GE(u(c, c), 0.0) << "diagonal " << c;
        for (int32_t r = c + 1; r < u.rows; ++r) ASSERT_EQ(u(r, c), 0.0) << r << ", " << c;
    }
}

std::vector<int32_t> repeated(int32_t order, int32_t count) {
    return std::vector<int32_t>(static_cast<size_t>(count), order);
}

std::vector<int32_t> concatenated(std::vector<int32_t> first, const std::vector<int32_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

int32_t orderOf(const std::vector<int32_t>& blocks) {
    int32_t n = 0;
    for (int32_t order : blocks) n += order;
    return n;
}

// ---- small orders against the Kronecker solution ----------------------------

struct SmallCase {
    const char* name;
    std::vector<int32_t> blocks;
    int32_t p;
    std::vector<int32_t> zeroColumns;  // columns of B set to zero
};

void PrintTo(const SmallCase& c, std::ostream* out) { *out << c.name; }

class SmallOrders : public ::testing::TestWithParam<std::tuple<char, SmallCase>> {};

TEST_P(SmallOrders, AgreeWithTheKroneckerSolution) {
    const char domain = std::get<0>(GetParam());
    const SmallCase& c = std::get<1>(GetParam());
    const int32_t n = orderOf(c.blocks);
    const uint32_t seed = static_cast<uint32_t>(n * 37 + c.p + (domain == 'C' ? 0 : 1000));
    const Matrix t = stableQuasiTriangular(domain, c.blocks, seed);
    Matrix b = randomMatrix(c.p, n, seed + 1);
    for (int32_t column : c.zeroColumns)
        for (int32_t r = 0; r < c.p; ++r) b(r, column) = 0.0;

    int status = -1;
    const Matrix u = realFactor(domain, t, b, &status);
    ASSERT_EQ(status, 0);
    expectCholeskyForm(u);
    EXPECT_LT(oracleDistance(kroneckerSolve(domain, t, nullptr, b), u), residualThreshold);
    EXPECT_LT(scaledResidual(domain, t, nullptr, b, u), residualThreshold);
}

const SmallCase smallCases[] = {
    {"one", {1}, 1, {}},
    {"pair", {2}, 1, {}},
    {"pairTwoRows", {2}, 2, {}},
    {"pairManyRows", {2}, 5, {}},
    {"realEigenvalues", repeated(1, 9), 2, {}},
    {"pairsOnly", repeated(2, 6), 1, {}},
    {"pairsOnlySquareB", repeated(2, 5), 10, {}},
    {"alternating", {1, 2, 1, 2, 1, 2, 1}, 3, {}},
    {"pairsThenReal", {2, 2, 2, 1, 1, 1}, 2, {}},
    {"realThenPairs", {1, 1, 1, 2, 2, 2}, 2, {}},
    {"tallB", {2, 1, 2, 2, 1}, 14, {}},
    {"squareB", {1, 2, 2, 1, 2}, 8, {}},
    {"zeroColumnOfAPair", {1, 2, 2, 1}, 2, {3}},
    {"zeroPair", {1, 2, 2, 1}, 2, {1, 2}},
    {"zeroFirstPair", {2, 1, 2, 1}, 3, {0, 1}},
    {"zeroLastPair", {1, 2, 1, 2}, 2, {4, 5}},
    {"zeroFirstColumn", {1, 2, 1, 2}, 1, {0}},
    {"zeroColumnsEverywhere", {2, 1, 2, 1, 2}, 4, {0, 2, 5, 6}},
};

INSTANTIATE_TEST_SUITE_P(Cases, SmallOrders,
                         ::testing::Combine(::testing::Values('C', 'D'),
                                            ::testing::ValuesIn(smallCases)),
                         [](const auto& info) {
                             return std::string(1, std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- orders around and above the block size, against the triangular oracle --

struct LargeCase {
    const char* name;
    std::vector<int32_t> blocks;
    int32_t p;
};

void PrintTo(const LargeCase& c, std::ostream* out) { *out << c.name; }

class LargeOrders : public ::testing::TestWithParam<std::tuple<char, LargeCase>> {};

TEST_P(LargeOrders, AgreeWithTheTriangularOracle) {
    const char domain = std::get<0>(GetParam());
    const LargeCase& c = std::get<1>(GetParam());
    const int32_t n = orderOf(c.blocks);
    const uint32_t seed = static_cast<uint32_t>(n * 41 + c.p + (domain == 'C' ? 0 : 1000));
    const Matrix t = stableQuasiTriangular(domain, c.blocks, seed);
    const Matrix b = randomMatrix(c.p, n, seed + 1);

    int status = -1;
    const Matrix u = realFactor(domain, t, b, &status);
    ASSERT_EQ(status, 0);
    expectCholeskyForm(u);
    EXPECT_LT(triangularOracleDistance(domain, t, b, u), residualThreshold);
    EXPECT_LT(scaledResidual(domain, t, nullptr, b, u), residualThreshold);
}

const int32_t nb = kRealFactorSolverBlockSize;
const LargeCase largeCases[] = {
    {"blockSizeAllPairs", repeated(2, nb / 2), 3},
    {"blockSizePlusOne", repeated(1, nb + 1), 3},
    {"pairAcrossTheBoundary", concatenated(repeated(1, nb - 1), repeated(2, 10)), 2},
    {"pairAtTheBoundary", concatenated(repeated(1, nb), repeated(2, 10)), 2},
    {"pairAcrossTheSecondBoundary",
     concatenated(repeated(1, 2 * nb - 1), concatenated(repeated(2, 5), repeated(1, 3))), 4},
    {"mixedThreeBlocks", concatenated(repeated(2, 60), concatenated(repeated(1, 21), {2, 1, 2})),
     3},
    {"oneRow", concatenated(repeated(1, 30), repeated(2, 70)), 1},
    {"squareB", concatenated(repeated(2, 40), repeated(1, 50)), 130},
    {"tallB", repeated(2, 50), 150},
};

INSTANTIATE_TEST_SUITE_P(Cases, LargeOrders,
                         ::testing::Combine(::testing::Values('C', 'D'),
                                            ::testing::ValuesIn(largeCases)),
                         [](const auto& info) {
                             return std::string(1, std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- Schur forms of real data: fast-decaying factors ---------------------------

// T = Q^T A Q and B Q from DGEES.
void realSchurForm(const Matrix& a, const Matrix& b, Matrix* t, Matrix* bq) {
    int n = a.rows, p = b.rows, sdim = 0, info = 0, lwork = 8 * n;
    *t = a;
    Matrix q = zeros(n, n);
    std::vector<double> wr(n), wi(n), work(lwork);
    dgees("V", "N", nullptr, &n, t->real.data(), &n, &sdim, wr.data(), wi.data(), q.real.data(), &n,
          work.data(), &lwork, nullptr, &info);
    ASSERT_EQ(info, 0);
    for (int j = 0; j < n; ++j)
        for (int i = j + 2; i < n; ++i) (*t)(i, j) = 0.0;
    *bq = zeros(p, n);
    const double one = 1.0, zero = 0.0;
    dgemm("N", "N", &p, &n, &n, &one, b.real.data(), &p, q.real.data(), &n, &zero, bq->real.data(),
          &p);
}

// Diffusion with upwind convection on n points (the continuous matrix),
// or I + (h^2 / 4.5) times it (the discrete one): strongly non-normal, with
// a factor whose diagonal decays by many orders of magnitude for one row of
// B. With coupling, a second chain turns the spectrum complex (and the
// discrete matrix is shrunk by 0.97 to keep it stable).
Matrix chain(char domain, int32_t n, double coupling) {
    const double h2 = 1.0 / ((n + 1.0) * (n + 1.0));
    const double scale = domain == 'C' ? 1.0 / h2 : 1.0 / 4.5;
    Matrix a = zeros(n, n);
    for (int32_t i = 0; i < n; ++i) {
        a(i, i) = -2.0 * scale + (domain == 'C' ? 0.0 : 1.0);
        if (i > 0) a(i, i - 1) = 1.5 * scale;
        if (i + 1 < n) a(i, i + 1) = 0.5 * scale;
        if (i + n / 2 < n) a(i, i + n / 2) = coupling * scale;
        if (i >= n / 2) a(i, i - n / 2) = -coupling * scale;
    }
    if (domain == 'D')
        for (double& x : a.real) x *= 0.97;
    return a;
}

class DecayingFactors : public ::testing::TestWithParam<std::tuple<char, double>> {};

TEST_P(DecayingFactors, AgreeWithTheTriangularOracle) {
    const char domain = std::get<0>(GetParam());
    const double coupling = std::get<1>(GetParam());
    const int32_t n = 160;
    Matrix t, bq;
    realSchurForm(chain(domain, n, coupling), randomMatrix(1, n, 77), &t, &bq);
    int status = -1;
    const Matrix u = realFactor(domain, t, bq, &status);
    ASSERT_EQ(status, 0);
    expectCholeskyForm(u);
    double smallest = INFINITY, largest = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        smallest = std::min(smallest, u(i, i));
        largest = std::max(largest, u(i, i));
    }
    EXPECT_LT(smallest, 1e-12 * largest);  // the decay the case is about
    EXPECT_LT(scaledResidual(domain, t, nullptr, bq, u), residualThreshold);
    EXPECT_LT(triangularOracleDistance(domain, t, bq, u), residualThreshold);
}

INSTANTIATE_TEST_SUITE_P(Chains, DecayingFactors,
                         ::testing::Combine(::testing::Values('C', 'D'),
                                            ::testing::Values(0.0, 0.3)),
                         [](const auto& info) {
                             return std::string(1, std::get<0>(info.param)) +
                                    (std::get<1>(info.param) == 0.0 ? "_realSpectrum"
                                                                    : "_complexSpectrum");
                         });

// ---- exact properties -----------------------------------------------------------

// The factor of (T, B) solves the equation, is in Cholesky form, and agrees
// with the Kronecker solution where that is affordable.
Matrix expectSolution(char domain, const Matrix& t, const Matrix& b) {
    int status = -1;
    const Matrix u = realFactor(domain, t, b, &status);
    EXPECT_EQ(status, 0);
    expectCholeskyForm(u);
    EXPECT_LT(scaledResidual(domain, t, nullptr, b, u), residualThreshold);
    if (t.rows < 20)
        EXPECT_LT(oracleDistance(kroneckerSolve(domain, t, nullptr, b), u), residualThreshold);
    return u;
}

// A block-diagonal T with B zero in the columns of some blocks: those
// blocks are not reached, so their rows of U are exactly zero, and the
// rest agrees with the Kronecker solution.
TEST(RealFactorSolvers, UnreachedBlocksGiveExactZeroRows) {
    for (const char domain : {'C', 'D'}) {
        for (const int32_t n : {11, 151}) {
            SCOPED_TRACE(std::string(1, domain) + " n = " + std::to_string(n));
            std::vector<int32_t> blocks;
            for (int32_t j = 0; orderOf(blocks) < n;)
                blocks.push_back(n - orderOf(blocks) > 1 && j++ % 3 ? 2 : 1);
            Matrix t = stableQuasiTriangular(domain, blocks, 5);
            // Decouple: zero everything above the diagonal blocks.
            int32_t start = 0;
            std::vector<int32_t> unreached;
            for (size_t k = 0; k < blocks.size(); ++k) {
                for (int32_t c = start; c < start + blocks[k]; ++c) {
                    for (int32_t r = 0; r < start; ++r) t(r, c) = 0.0;
                    if (k % 4 == 1) unreached.push_back(c);
                }
                start += blocks[k];
            }
            Matrix b = randomMatrix(3, n, 6);
            for (int32_t c : unreached)
                for (int32_t r = 0; r < 3; ++r) b(r, c) = 0.0;
            const Matrix u = expectSolution(domain, t, b);
            for (int32_t row : unreached)
                for (int32_t c = 0; c < n; ++c) ASSERT_EQ(u(row, c), 0.0) << row << ", " << c;
        }
    }
}

// Columns of B whose elements are tiny or subnormal beside ordinary ones:
// their blocks' U11 is tiny, but U's rows beside them are of ordinary size,
// and the coupling must keep its accuracy.
TEST(RealFactorSolvers, TinyColumnsBesideOrdinaryOnes) {
    for (const char domain : {'C', 'D'}) {
        for (const double size : {1e-300, 1e-322}) {
            SCOPED_TRACE(std::string(1, domain) + " size " + std::to_string(std::log10(size)));
            const std::vector<int32_t> blocks = {2, 1, 2, 2, 1, 2};
            const Matrix t = stableQuasiTriangular(domain, blocks, 21);
            Matrix b = randomMatrix(2, t.rows, 22);
            for (const int32_t column : {0, 1, 2, 5, 6})
                for (int32_t r = 0; r < b.rows; ++r) b(r, column) *= size;
            expectSolution(domain, t, b);
        }
    }
}

// Pairs near a double real eigenvalue, [a omega r; -omega / r a] with a
// tiny omega, normal (r = 1) or nearly defective (r = 30), with B of one
// or two rows: U11 is then nearly singular, and the pair's M and S (or G)
// must still be an exact image of the data for the rest to stay accurate.
TEST(RealFactorSolvers, PairsNearADoubleRealEigenvalue) {
    for (const char domain : {'C', 'D'}) {
        for (const int32_t n : {8, 150}) {
            for (const double omega : {1e-4, 1e-8, 1e-12, 1e-15}) {
                for (const double r : {1.0, 30.0}) {
                    for (const int32_t p : {1, 2}) {
                        SCOPED_TRACE(std::string(1, domain) + " n = " + std::to_string(n) +
                                     " omega = " + std::to_string(std::log10(omega)) +
                                     " r = " + std::to_string(r) + " p = " + std::to_string(p));
                        std::vector<int32_t> blocks = {2, 1, 2, 2, 1};
                        while (orderOf(blocks) < n)
                            blocks.push_back(orderOf(blocks) + 1 < n ? 2 : 1);
                        Matrix t = stableQuasiTriangular(domain, blocks, 31);
                        const double a = domain == 'C' ? -0.5 : 0.5;
                        for (const int32_t j : {0, 3, n - 2}) {
                            if (t(j + 1, j) == 0.0) continue;
                            t(j, j) = t(j + 1, j + 1) = a;
                            t(j, j + 1) = omega * r;
                            t(j + 1, j) = -omega / r;
                        }
                        const Matrix b = randomMatrix(p, n, 32);
                        expectSolution(domain, t, b);
                    }
                }
            }
        }
    }
}

// Pairs in canonical form whose superdiagonal element is below rounding of
// the block, beside a pair that is not and a real eigenvalue, as DGEES
// leaves them from a pencil's block (B's second column 1.5e-16 of its
// first, from the Schur form's rotation): the exchange of each such pair's
// unknowns is an exact permutation that leaves the block upper triangular
// to rounding, and the solvers must then solve the equation. Unpermuted,
// the pair's formulas gave NaN in "C".
TEST(RealFactorSolvers, LowerTriangularPairsAfterTheirUnknownsAreExchanged) {
    for (const char domain : {'C', 'D'}) {
        const double x = domain == 'C' ? -0.75942923706303 : 0.5;
        const double y = domain == 'C' ? -1.6183757133875436 : 0.3;
        for (const double above : {-2.4651903288156619e-32, 1e-20, -1e-17}) {
            SCOPED_TRACE(std::string(1, domain) + " superdiagonal " + std::to_string(above));
            // Blocks: the lower triangular pair, an ordinary pair, one real eigenvalue.
            Matrix t = fromRows(5, 5, {x,      above, 0.3,   -0.2,  0.1,   //
                                       0.2188, x,     0.1,   0.4,   -0.3,  //
                                       0.0,    0.0,   x / 2, 0.5,   0.2,   //
                                       0.0,    0.0,   -0.4,  x / 2, 0.1,   //
                                       0.0,    0.0,   0.0,   0.0,   y});
            const Matrix b = fromRows(
                1, 5, {0.5769911687249426, 1.4637145817e-16, 0.8793347649870749, -0.3, 0.7});
            EXPECT_TRUE(isLowerTriangularPair(t.real.data(), 5, 0));
            EXPECT_FALSE(isLowerTriangularPair(t.real.data(), 5, 2));
            const Matrix original = t;
            Matrix q = zeros(5, 5);
            for (int32_t i = 0; i < 5; ++i) q(i, i) = 1.0;
            permuteLowerTriangularPairs(5, t.real.data(), 5, 5, q.real.data(), 5);
            // q = P, t = P^T T P exactly, for the exchange of unknowns 0 and 1.
            const int32_t to[5] = {1, 0, 2, 3, 4};
            for (int32_t c = 0; c < 5; ++c) {
                EXPECT_EQ(q(to[c], c), 1.0);
                for (int32_t r = 0; r < 5; ++r)
                    if (r <= c + 1) EXPECT_EQ(t(r, c), original(to[r], to[c])) << r << ", " << c;
            }
            // The solvers on P^T T P and B P; X = P X' P^T solves the equation on T.
            Matrix bp = b;
            std::swap(bp(0, 0), bp(0, 1));
            const Matrix u = expectSolution(domain, t, bp);
            Matrix up = u;  // U' P^T: X = (U' P^T)^T (U' P^T)
            for (int32_t r = 0; r < 5; ++r) std::swap(up(r, 0), up(r, 1));
            EXPECT_LT(oracleDistance(kroneckerSolve(domain, original, nullptr, b), up),
                      residualThreshold);
        }
    }
}

// U(2^k B) = 2^k U(B), bit for bit, in both variants: nothing in the
// solvers depends on B's scale. (LAPACK's rotations, DLARTG and ZLARTG,
// choose their formulas by the sizes of squares, so the scales stay where
// the squares of B's elements lie between sqrt of the smallest and of the
// largest double.)
TEST(RealFactorSolvers, ScaleOfBPassesExactlyIntoTheFactor) {
    for (const char domain : {'C', 'D'}) {
        for (const int32_t n : {9, 150}) {
            std::vector<int32_t> blocks =
                concatenated(repeated(2, n / 3), repeated(1, n - 2 * (n / 3)));
            const Matrix t = stableQuasiTriangular(domain, blocks, 8);
            const Matrix b = randomMatrix(2, n, 9);
            int status = -1;
            const Matrix reference = realFactor(domain, t, b, &status);
            ASSERT_EQ(status, 0);
            for (const int k : {-200, 200}) {
                SCOPED_TRACE(std::string(1, domain) + " n = " + std::to_string(n) +
                             " k = " + std::to_string(k));
                Matrix scaled = b;
                for (double& x : scaled.real) x = std::ldexp(x, k);
                Matrix expected = reference;
                for (double& x : expected.real) x = std::ldexp(x, k);
                EXPECT_EQ(realFactor(domain, t, scaled, &status).real, expected.real);
                EXPECT_EQ(status, 0);
            }
        }
    }
}

TEST(RealFactorSolvers, EmptyProblemsReturnAtOnce) {
    int status = -1;
    const Matrix t = stableQuasiTriangular('C', {2, 1}, 3);
    EXPECT_EQ(realFactor('C', t, zeros(0, 3), &status).real, std::vector<double>(9, 0.0));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(realFactor('D', t, zeros(0, 3), &status).real, std::vector<double>(9, 0.0));
    EXPECT_EQ(status, 0);
}

// ---- statuses -------------------------------------------------------------------

struct StatusCase {
    const char* name;
    char domain;
    int32_t n;
    // Diagonal blocks replaced: (start, order, diagonal element x, and for
    // a pair omega: the block [x omega; -omega x]); status expected.
    std::vector<std::tuple<int32_t, int32_t, double, double>> blocks;
    int expected;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class Statuses : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Statuses, ReportTheFirstRefusedBlock) {
    const StatusCase& c = GetParam();
    std::vector<int32_t> orders;
    for (int32_t j = 0; j < c.n;) {
        int32_t order = 1;
        for (const auto& block : c.blocks)
            if (std::get<0>(block) == j) order = std::get<1>(block);
        if (order == 1 && j + 1 < c.n && j % 5 == 2) order = 2;
        for (const auto& block : c.blocks)
            if (order == 2 && std::get<0>(block) == j + 1) order = 1;
        orders.push_back(order);
        j += order;
    }
    Matrix t = stableQuasiTriangular(c.domain, orders, 13);
    for (const auto& [start, order, x, omega] : c.blocks) {
        t(start, start) = x;
        if (order == 2) {
            t(start + 1, start + 1) = x;
            t(start, start + 1) = omega;
            t(start + 1, start) = -omega;
        }
    }
    int status = -1;
    realFactor(c.domain, t, randomMatrix(2, c.n, 14), &status);
    EXPECT_EQ(status, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Statuses,
    ::testing::Values(
        StatusCase{"C_unstableSingle", 'C', 10, {{4, 1, 0.5, 0.0}}, 2},
        StatusCase{"C_marginalSingle", 'C', 10, {{4, 1, 0.0, 0.0}}, 1},
        StatusCase{"C_marginalPair", 'C', 10, {{5, 2, 0.0, 1.0}}, 1},
        StatusCase{"C_unstablePair", 'C', 10, {{0, 2, 1e-3, 1.0}}, 2},
        StatusCase{"C_firstInOrder", 'C', 10, {{3, 1, 0.0, 0.0}, {7, 2, 2.0, 1.0}}, 1},
        StatusCase{"D_unitSingle", 'D', 10, {{4, 1, -1.0, 0.0}}, 1},
        StatusCase{"D_unstablePair", 'D', 10, {{5, 2, 0.9, 0.5}}, 2},
        StatusCase{"D_unitPair", 'D', 10, {{0, 2, 0.0, 1.0}}, 1},
        StatusCase{"D_firstInOrder", 'D', 10, {{2, 1, 1.5, 0.0}, {6, 1, 1.0, 0.0}}, 2},
        StatusCase{"C_inTheSecondBlockStep", 'C', 200, {{100, 1, 0.25, 0.0}}, 2},
        StatusCase{"C_pairInTheLastBlock", 'C', 200, {{190, 2, 0.0, 0.5}}, 1},
        StatusCase{"D_inTheFirstBlockStep", 'D', 150, {{10, 2, 0.0, 1.0}, {120, 1, 2.0, 0.0}}, 1},
        StatusCase{"D_onlyLate", 'D', 150, {{149, 1, 1.25, 0.0}}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
