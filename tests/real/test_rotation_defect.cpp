// The generalized solver's plane rotations must not depend on the system
// BLAS's DROTG: OpenBLAS 0.3.21 returns wrong or NaN rotations for entries
// below about 1e-154 or above about 1e154.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/harness.h"

namespace {

Matrix scaled(Matrix m, double factor) {
    for (double& x : m.real) x *= factor;
    return m;
}

TEST(RotationDefect, HugeAndTinyRightHandSidesScaleTheFactor) {
    const Matrix a = structuredStable('C', 5, 51, Structure::full);
    const Matrix e = nearIdentity(5, 52, Structure::full);
    const Matrix b = randomMatrix(2, 5, 53);
    const CallResult reference = solve("C", a, &e, b);
    ASSERT_EQ(reference.status, 0);
    ASSERT_LT(scaledResidual('C', a, &e, b, reference.output), residualThreshold);
    for (double factor : {1e160, 1e-160}) {
        const CallResult result = solve("C", a, &e, scaled(b, factor));
        ASSERT_EQ(result.status, 0) << factor;
        // U(s B) / s solves the unscaled equation.
        const Matrix u = scaled(result.output, 1.0 / factor);
        EXPECT_LT(scaledResidual('C', a, &e, b, u), residualThreshold) << factor;
    }
}

TEST(RotationDefect, LargePencilWithRapidlyDecayingFactor) {
    const int32_t n = 700, p = 3;
    const Matrix a = structuredStable('C', n, 61, Structure::full);
    const Matrix e = nearIdentity(n, 62, Structure::full);
    const Matrix b = randomMatrix(p, n, 63);
    const CallResult result = solve("C", a, &e, b);
    ASSERT_EQ(result.status, 0) << result.message;
    double smallestDiagonal = INFINITY;
    for (int32_t i = 0; i < n; ++i) {
        ASSERT_TRUE(std::isfinite(result.output(i, i))) << "diagonal " << i;
        smallestDiagonal = std::min(smallestDiagonal, std::fabs(result.output(i, i)));
    }
    // The problem reaches the range where the defective rotations fail.
    EXPECT_LT(smallestDiagonal, 1e-154);
    EXPECT_LT(scaledResidual('C', a, &e, b, result.output), residualThreshold);
}

}  // namespace
