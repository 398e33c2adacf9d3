// The choice of scaling for extreme data, the exact power-of-two scaling and
// the Cholesky form of a factor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "core/factor_form.h"
#include "core/scaling.h"

namespace {

// One row of the table: the arguments of chooseScaling and the exponents it must return. Here a
// and b are powers of two for the pencil and for B, and factor is the power that takes the scaled
// problem's factor back. In the rows, factor is a - b with E and a/2 - b without: bothScaled has a
// = -300 and b = 300, so -600.
struct ScalingCase {
    const char* name;
    bool isContinuous, hasE;
    double aNorm, bNorm;
    int a, b, factor;  // expected exponents
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure instead of the struct's bytes.
void PrintTo(const ScalingCase& c, std::ostream* out) { *out << c.name; }

class ChooseScaling : public ::testing::TestWithParam<ScalingCase> {};

// The exponents are integers and compared exactly, so a choice that is off by one power of two
// fails even where the scaled norm would still be harmless.
TEST_P(ChooseScaling, ScalesOnlyOutOfRangeNorms) {
    const ScalingCase& c = GetParam();
    const DataScaling scaling = chooseScaling(c.isContinuous, c.hasE, c.aNorm, c.bNorm);
    EXPECT_EQ(scaling.a, c.a);
    EXPECT_EQ(scaling.b, c.b);
    EXPECT_EQ(scaling.factor, c.factor);
}

// The limit is inclusive at both ends: edgesAreInRange passes 2^80 as one norm and 2^-80 as the
// other and expects no scaling.
const double edge = std::ldexp(1.0, 80);

// The odd cases fix the rounding direction: 2^201 gets -200 and 2^-201 gets 202, so both leave a
// norm of 2, not 1/2. Each name also becomes part of a test name, so it must be unique and a valid
// identifier part.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseScaling,
    ::testing::Values(
        ScalingCase{"ordinary", true, false, 3.0, 0.5, 0, 0, 0},
        ScalingCase{"edgesAreInRange", true, true, edge, 1.0 / edge, 0, 0, 0},
        ScalingCase{"zeroNorms", true, false, 0.0, 0.0, 0, 0, 0},
        // B of 2^100 (exponent 100) becomes 1; U is scaled back by 2^100.
        ScalingCase{"largeB", false, false, 1.0, std::ldexp(1.0, 100), 0, -100, 100},
        ScalingCase{"smallB", true, true, 1.0, std::ldexp(1.5, -900), 0, 900, -900},
        ScalingCase{"subnormalB", true, false, 1.0, std::ldexp(1.0, -1070), 0, 1070, -1070},
        // With E, U(2^a A, 2^a E, B) = U / 2^a.
        ScalingCase{"largePencil", true, true, std::ldexp(1.0, 200), 1.0, -200, 0, -200},
        ScalingCase{"smallPencil", false, true, std::ldexp(1.0, -200), 1.0, 200, 0, 200},
        // Without E in continuous time the exponent is even: U / 2^(a/2).
        ScalingCase{"largeAEven", true, false, std::ldexp(1.0, 200), 1.0, -200, 0, -100},
        ScalingCase{"largeAOdd", true, false, std::ldexp(1.0, 201), 1.0, -200, 0, -100},
        ScalingCase{"smallAOdd", true, false, std::ldexp(1.0, -201), 1.0, 202, 0, 101},
        // Without E in discrete time A is never scaled.
        ScalingCase{"discreteAUnscaled", false, false, std::ldexp(1.0, 200), 1.0, 0, 0, 0},
        ScalingCase{"bothScaled", true, true, std::ldexp(1.0, 300), std::ldexp(1.0, -300), -300,
                    300, -600}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither 2^2000 nor 2^-1500 is a double, so multiplying once by the whole factor would give
// infinity or zero, although the results themselves are representable.
TEST(ScaleByPowerOfTwo, IsExactBeyondTheRangeOfOneFactor) {
    const double tiny = std::numeric_limits<double>::denorm_min();
    std::vector<double> data = {tiny, 3.0 * tiny, -std::ldexp(1.0, -1000), 0.0};
    // The smallest subnormal is 2^-1074, so it must become 2^(2000 - 1074) = 2^926. Zero stays
    // zero.
    scaleByPowerOfTwo(2, 2, data.data(), 2, 2000);
    EXPECT_EQ(data, (std::vector<double>{std::ldexp(1.0, 926), std::ldexp(3.0, 926),
                                         -std::ldexp(1.0, 1000), 0.0}));
    std::vector<dcomplex> z = {{std::ldexp(1.0, 1000), -std::ldexp(3.0, 900)}};
    // Both parts are scaled alike: 2^1000 becomes 2^-500 and 3 * 2^900 becomes 3 * 2^-600. Both
    // are normal numbers, so no rounding excuses a difference.
    scaleByPowerOfTwo(1, 1, z.data(), 1, -1500);
    EXPECT_EQ(z[0], dcomplex(std::ldexp(1.0, -500), -std::ldexp(3.0, -600)));
}

TEST(AllFinite, FindsEveryKindOfNonFiniteValue) {
    const double inf = std::numeric_limits<double>::infinity();
    // The extremes of the finite range, which a test by magnitude could mistake for non-finite
    // values.
    std::vector<double> data = {1.0, -0.0, std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min()};
    EXPECT_TRUE(allFinite(data.data(), 4));
    EXPECT_TRUE(allFinite(nullptr, 0));
    for (double bad : {inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
        std::vector<double> withBad = data;
        // The bad value sits in the last element, so a scan that stops early misses it.
        withBad[3] = bad;
        EXPECT_FALSE(allFinite(withBad.data(), 4)) << bad;
    }
}

TEST(MakeDiagonalNonNegative, MultipliesRowsWhoseDiagonalIsNotNonNegative) {
    // Column-major 3 x 3 upper triangular factors with leading dimension 4.
    std::vector<double> u = {-2.0, 0, 0, 99, 1.0, 3.0, 0, 99, 4.0, -5.0, -0.0, 99};
    // Row 0 is negated as a whole, (-2, 1, 4) to (2, -1, -4), because a row times a number of
    // modulus one leaves U^H U unchanged. Row 1 keeps its -5 since its diagonal is 3, and the
    // padding 99s must stay.
    makeDiagonalNonNegative(3, u.data(), 4);
    EXPECT_EQ(u, (std::vector<double>{2.0, 0, 0, 99, -1.0, 3.0, 0, 99, -4.0, -5.0, -0.0, 99}));

    const dcomplex i(0.0, 1.0);
    // The multiplier of a row is conj(d) / |d|. For d = 3i that is -i, which takes row 0 from (3i,
    // 1, 1 + i) to (3, -i, 1 - i).
    std::vector<dcomplex> z = {3.0 * i, 0.0, 0.0, 1.0, -2.0, 0.0, 1.0 + i, 5.0, -7.0};
    makeDiagonalNonNegative(3, z.data(), 3);
    // Row 0 times -i (|d| = 3), row 1 times -1, row 2 times -1.
    EXPECT_EQ(z[0], dcomplex(3.0));
    EXPECT_EQ(z[3], dcomplex(0.0, -1.0));
    EXPECT_EQ(z[6], dcomplex(1.0, -1.0));
    EXPECT_EQ(z[4], dcomplex(2.0));
    EXPECT_EQ(z[7], dcomplex(-5.0));
    EXPECT_EQ(z[8], dcomplex(7.0));
}

// A subnormal diagonal element (its modulus rounded to the subnormal grid)
// in a row whose other elements are of size 1: the row's scaling must be
// unitary to rounding, or U^H U changes by as much as the rounding of |d|
// (6 % for d of a few times the least subnormal).
TEST(MakeDiagonalNonNegative, KeepsTheGramMatrixWhereTheDiagonalIsSubnormal) {
    const double least = std::numeric_limits<double>::denorm_min();
    const double eps = std::numeric_limits<double>::epsilon();
    for (const dcomplex d : {dcomplex(5 * least, 3 * least), dcomplex(-7 * least, 4 * least),
                             dcomplex(-1.4e-317, -1.17e-316), dcomplex(0.0, -3 * least)}) {
        // Column-major 2 x 2: row 0 is (d, 1 + 2i), row 1 (0, 0.5).
        std::vector<dcomplex> u = {d, 0.0, dcomplex(1.0, 2.0), 0.5};
        makeDiagonalNonNegative(2, u.data(), 2);
        EXPECT_EQ(u[0].imag(), 0.0) << d;
        EXPECT_GE(u[0].real(), 0.0) << d;
        // X(2,2) = |u(1,2)|^2 + |u(2,2)|^2 = 5.25 as before.
        EXPECT_NEAR(std::norm(u[2]) + std::norm(u[3]), 5.25, 8 * eps * 5.25) << d;
    }
}

TEST(UnitPhase, IsOfModulusOneAndTheDirectionOfItsArgument) {
    const double least = std::numeric_limits<double>::denorm_min();
    const double eps = std::numeric_limits<double>::epsilon();
    for (const dcomplex z :
         {dcomplex(3.0, -4.0), dcomplex(5 * least, 3 * least), dcomplex(-least, 0.0),
          dcomplex(1e-310, 2e-320), dcomplex(1.5e308, -1.7e308), dcomplex(0.0, -2e-300)}) {
        const dcomplex phase = unitPhase(z);
        EXPECT_NEAR(std::abs(phase), 1.0, 2 * eps) << z;
        // z is |z| times the phase: conj(phase) z is real and positive,
        // measured on z scaled by a power of two into the normal range.
        const int up = -std::ilogb(std::max(std::abs(z.real()), std::abs(z.imag())));
        const dcomplex scaled(std::ldexp(z.real(), up), std::ldexp(z.imag(), up));
        const dcomplex turned = std::conj(phase) * scaled;
        EXPECT_GT(turned.real(), 0.0) << z;
        EXPECT_LE(std::abs(turned.imag()), 4 * eps * std::abs(scaled)) << z;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const dcomplex z : {dcomplex(nan, 1.0), dcomplex(1.0, nan), dcomplex(inf, 1.0)})
        EXPECT_TRUE(std::isnan(std::abs(unitPhase(z)))) << z;
}

}  // namespace
