// The band tests, the choice of form and the workspace layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/band.h"
#include "core/workspace.h"
#include "tests/support/harness.h"

namespace {

struct BandCase {
    const char* name;
    int32_t n;
    int32_t row, col;  // the one element set, or -1
    double re, im;
    bool upper, lower;  // expected isUpperBand(., 1), isLowerBand(., 1)
};

void PrintTo(const BandCase& c, std::ostream* out) { *out << c.name; }

class BandTest : public ::testing::TestWithParam<BandCase> {};

TEST_P(BandTest, ClassifiesOneElement) {
    const BandCase& c = GetParam();
    Matrix m = zeros(c.n, c.n, c.im != 0.0);
    for (int32_t i = 0; i < c.n; ++i) m(i, i) = 1.0;  // a full diagonal never matters
    if (c.row >= 0) {
        m(c.row, c.col) = c.re;
        if (c.im != 0.0) m.im[static_cast<size_t>(c.col) * c.n + c.row] = c.im;
    }
    TvValue* value = makeValue(m);
    EXPECT_EQ(isUpperBand(value, 1), c.upper);
    EXPECT_EQ(isLowerBand(value, 1), c.lower);
    tvDestroy(value);
}

const double nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, BandTest,
    ::testing::Values(BandCase{"order0", 0, -1, -1, 0, 0, true, true},
                      BandCase{"order1", 1, -1, -1, 0, 0, true, true},
                      BandCase{"order2Full", 2, 1, 0, 5.0, 0, true, true},
                      BandCase{"diagonal", 4, -1, -1, 0, 0, true, true},
                      BandCase{"subdiagonalOnly", 4, 2, 1, 3.0, 0, true, true},
                      BandCase{"belowSubdiagonal", 4, 3, 1, 3.0, 0, false, true},
                      BandCase{"aboveSuperdiagonal", 4, 0, 2, 3.0, 0, true, false},
                      BandCase{"lastCornerBelow", 4, 3, 0, 1e-300, 0, false, true},
                      BandCase{"lastCornerAbove", 4, 0, 3, -1e-300, 0, true, false},
                      BandCase{"nanBelow", 4, 2, 0, nan, 0, false, true},
                      BandCase{"nanAbove", 4, 0, 2, nan, 0, true, false},
                      BandCase{"negativeZeroBelow", 4, 2, 0, -0.0, 0, true, true},
                      BandCase{"imaginaryBelow", 4, 3, 1, 0.0, 2.0, false, true},
                      BandCase{"imaginaryAbove", 4, 1, 3, 0.0, -2.0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkspaceLength, FollowsItsThreeTerms) {
    EXPECT_EQ(workspaceLength(0, 0), 48);        // t = 6: 6 * 8
    EXPECT_EQ(workspaceLength(1, 1), 63);        // t = 7: 7 * 9
    EXPECT_EQ(workspaceLength(10, 3), 330);      // 33 n
    EXPECT_EQ(workspaceLength(43, 1), 49 * 51);  // t = 49
    EXPECT_EQ(workspaceLength(44, 1), 50 * 52);  // t = 50, the largest second term
    EXPECT_EQ(workspaceLength(100, 300), 100 * 310 + 1);
    EXPECT_EQ(workspaceLength(1000, 1), 1000 * 1010 + 1);
}

TEST(WorkspaceLength, DoesNotOverflowForLargeDimensions) {
    const int64_t big = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(workspaceLength(big, big), big * (big + 10) + 1);
}

// The largest problems whose blocks still fit 32-bit counts, found from the
// block sizes: without E the real path's largest block is its solver work,
// 2 n^2 + 12 n + 1 doubles for p <= n; the complex path's is its scratch,
// 6 n^2 + 23 n + 2 doubles.
TEST(SizesFit, RefusesJustPastTheBoundary) {
    EXPECT_TRUE(sizesFit(32765, 1, false, false));   // 2,147,483,631 doubles
    EXPECT_FALSE(sizesFit(32766, 1, false, false));  // 2,147,614,705
    EXPECT_TRUE(sizesFit(18916, 1, false, true));    // 2,147,325,406
    EXPECT_FALSE(sizesFit(18917, 1, false, true));   // 2,147,552,427
    // With E the real path keeps three n x n matrices more.
    EXPECT_TRUE(sizesFit(26752, 1, true, false));
    EXPECT_FALSE(sizesFit(26753, 1, true, false));
}

TEST(SizesFit, RefusesATallRightHandSide) {
    const int32_t big = std::numeric_limits<int32_t>::max();
    EXPECT_TRUE(sizesFit(1, 1000, false, false));
    EXPECT_FALSE(sizesFit(1, big, false, false));  // n (ldb + 10) + 1 > 2^31 - 1
    EXPECT_FALSE(sizesFit(2, big / 2, false, true));
    EXPECT_TRUE(sizesFit(0, big, false, false));  // nothing to compute
}

}  // namespace
