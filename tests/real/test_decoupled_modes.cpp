// A in modal form (2 x 2 rotation blocks for complex pairs, decoupled) with
// B that does not reach some of the modes, so that B has columns of zeros,
// or of elements so small that their squares underflow: SB03OD and SG03BD
// return wrong factors with INFO = 0 for such data unless the path keeps
// such blocks of the right-hand side away from them. The factor must solve the equation, and agree
// with the complex path's on the same data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/harness.h"

namespace {

struct DecoupledCase {
    const char* name;
    char domain;
    bool hasE;
    bool lowerCoupling;  // one element below the subdiagonal: the transposed form
    int32_t n, p;
    std::vector<int32_t> reachedColumns;  // the columns of B of ordinary size
    double unreachedSize = 0.0;           // the size of the elements of the others
};

void PrintTo(const DecoupledCase& c, std::ostream* out) { *out << c.name; }

// Rotation blocks r (cos t, -sin t; sin t, cos t) with radii and angles
// drawn from the seed; a 1 x 1 block last for odd n. Stable in both domains
// once shifted by -1.2 I for continuous time.
Matrix modalForm(char domain, int32_t n, uint32_t seed) {
    const Matrix draws = randomMatrix(2, n, seed);
    Matrix a = zeros(n, n);
    for (int32_t k = 0; k < n; k += 2) {
        const double radius = 0.2 + 0.6 / (1.0 + std::abs(draws(0, k)));
        const double angle = 3.0 * draws(1, k);
        const double shift = domain == 'C' ? -1.2 : 0.0;
        a(k, k) = radius * std::cos(angle) + shift;
        if (k + 1 < n) {
            a(k + 1, k + 1) = a(k, k);
            a(k, k + 1) = -radius * std::sin(angle);
            a(k + 1, k) = radius * std::sin(angle);
        }
    }
    return a;
}

class DecoupledModes : public ::testing::TestWithParam<DecoupledCase> {};

TEST_P(DecoupledModes, SolveTheEquationAndAgreeWithTheComplexPath) {
    const DecoupledCase c = GetParam();
    const char domain[2] = {c.domain, '\0'};
    Matrix a = modalForm(c.domain, c.n, 11);
    if (c.lowerCoupling) a(c.n - 1, 0) = 0.3;
    Matrix e = zeros(c.n, c.n);
    for (int32_t i = 0; i < c.n; ++i) e(i, i) = 1.0 + 0.5 * (i / 2);
    const Matrix* ePointer = c.hasE ? &e : nullptr;
    const Matrix draws = randomMatrix(c.p, c.n, 12);
    Matrix b = zeros(c.p, c.n);
    for (int32_t column = 0; column < c.n; ++column)
        for (int32_t r = 0; r < c.p; ++r) b(r, column) = c.unreachedSize * draws(r, column);
    for (int32_t column : c.reachedColumns)
        for (int32_t r = 0; r < c.p; ++r) b(r, column) = draws(r, column);

    const CallResult real = solve(domain, a, ePointer, b);
    ASSERT_EQ(real.status, 0) << real.message;
    EXPECT_LT(scaledResidual(c.domain, a, ePointer, b, real.output), residualThreshold);
    if (c.hasE) return;  // the complex path takes no E

    Matrix aComplex = a, bComplex = b;
    aComplex.complex = bComplex.complex = true;
    aComplex.imag.assign(aComplex.real.size(), 0.0);
    bComplex.imag.assign(bComplex.real.size(), 0.0);
    const CallResult complex = solve(domain, aComplex, nullptr, bComplex);
    ASSERT_EQ(complex.status, 0) << complex.message;
    EXPECT_LT(solutionDistance(real.output, complex.output), agreementThreshold);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecoupledModes,
    ::testing::Values(
        DecoupledCase{"D_firstModeUnreached", 'D', false, false, 7, 2, {2, 3, 6}},
        DecoupledCase{"D_oneColumnReached", 'D', false, false, 7, 1, {5}},
        DecoupledCase{"D_manyRows", 'D', false, false, 9, 5, {2, 6, 7}},
        DecoupledCase{"D_transposedForm", 'D', false, true, 7, 3, {4, 5}},
        DecoupledCase{"D_withE", 'D', true, false, 8, 2, {2, 7}},
        DecoupledCase{"D_withE_transposedForm", 'D', true, true, 8, 2, {3, 4}},
        DecoupledCase{"C_firstModeUnreached", 'C', false, false, 7, 2, {2, 3, 6}},
        DecoupledCase{"C_withE", 'C', true, false, 8, 2, {2, 7}},
        DecoupledCase{"C_withE_tinyColumns", 'C', true, false, 8, 2, {2, 7}, 1e-300},
        DecoupledCase{"D_tinyColumns", 'D', false, false, 7, 2, {2, 3, 6}, 1e-300},
        DecoupledCase{"D_subnormalColumns", 'D', false, false, 7, 2, {2, 3, 6}, 1e-320},
        DecoupledCase{"C_subnormalColumns", 'C', false, false, 7, 2, {2, 3, 6}, 1e-320},
        DecoupledCase{"C_tinyColumns_transposedForm", 'C', false, true, 7, 3, {4, 5}, 1e-300}),
    [](const auto& info) { return std::string(info.param.name); });

// Diagonal A, E = I and a B of 2n rows with 40 % of its columns zero, at
// the orders where the route with E once returned wrong factors (from 50 on:
// relative errors of X up to 0.22) after a mend of B's zero columns. The
// factor must solve the equation and agree with the route without E, which
// solves the same one.
struct ZeroColumnsCase {
    const char* name;
    char domain;
    int32_t n;
    uint32_t seed;
};

void PrintTo(const ZeroColumnsCase& c, std::ostream* out) { *out << c.name; }

class DecoupledModesWithE : public ::testing::TestWithParam<ZeroColumnsCase> {};

TEST_P(DecoupledModesWithE, SolveTheEquationWithManyZeroColumns) {
    const ZeroColumnsCase& c = GetParam();
    const char domain[2] = {c.domain, '\0'};
    const Matrix draws = randomMatrix(2, c.n, c.seed);
    Matrix a = zeros(c.n, c.n), e = zeros(c.n, c.n), b = randomMatrix(2 * c.n, c.n, c.seed + 1);
    for (int32_t i = 0; i < c.n; ++i) {
        const double spread = 1.0 / (1.0 + std::abs(draws(0, i)));  // in (0, 1]
        a(i, i) = c.domain == 'C' ? -(0.3 + 1.7 * spread) : 0.9 * spread - 0.45;
        e(i, i) = 1.0;
        if (std::abs(draws(1, i)) < 0.52)  // 40 % of the columns of B zero
            for (int32_t r = 0; r < b.rows; ++r) b(r, i) = 0.0;
    }
    const CallResult withE = solve(domain, a, &e, b);
    ASSERT_EQ(withE.status, 0) << withE.message;
    EXPECT_LT(scaledResidual(c.domain, a, &e, b, withE.output), residualThreshold);
    const CallResult withoutE = solve(domain, a, nullptr, b);
    ASSERT_EQ(withoutE.status, 0) << withoutE.message;
    EXPECT_LT(solutionDistance(withE.output, withoutE.output), agreementThreshold);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecoupledModesWithE,
                         ::testing::Values(ZeroColumnsCase{"C_n50", 'C', 50, 13},
                                           ZeroColumnsCase{"C_n60", 'C', 60, 14},
                                           ZeroColumnsCase{"C_n100", 'C', 100, 15},
                                           ZeroColumnsCase{"D_n60", 'D', 60, 16},
                                           ZeroColumnsCase{"C_n200", 'C', 200, 18},
                                           ZeroColumnsCase{"D_n100", 'D', 100, 17},
                                           ZeroColumnsCase{"D_n200", 'D', 200, 19}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
