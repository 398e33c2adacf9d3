#include "cli/examples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

namespace {

double at(const std::vector<double>& m, int n, int r, int c) {
    return m[static_cast<size_t>(c) * n + r];
}

std::vector<double> product(int n, const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> z(static_cast<size_t>(n) * n, 0.0);
    for (int c = 0; c < n; ++c)
        for (int k = 0; k < n; ++k)
            for (int r = 0; r < n; ++r)
                z[static_cast<size_t>(c) * n + r] += at(x, n, r, k) * at(y, n, k, c);
    return z;
}

// exp of the rotation generator [0 t; -t 0] is [cos t sin t; -sin t cos t];
// large t needs many squarings.
TEST(MatrixExponential, MatchesRotations) {
    for (double t : {0.0, 0.3, 3.0, 30.0}) {
        SCOPED_TRACE(t);
        const std::vector<double> e = matrixExponential(2, {0.0, -t, t, 0.0});
        EXPECT_NEAR(std::cos(t), at(e, 2, 0, 0), 1e-13);
        EXPECT_NEAR(std::sin(t), at(e, 2, 0, 1), 1e-13);
        EXPECT_NEAR(-std::sin(t), at(e, 2, 1, 0), 1e-13);
        EXPECT_NEAR(std::cos(t), at(e, 2, 1, 1), 1e-13);
    }
}

TEST(MatrixExponential, NilpotentAndInverse) {
    const std::vector<double> jordan = matrixExponential(2, {0.0, 0.0, 1.0, 0.0});
    EXPECT_EQ((std::vector<double>{1.0, 0.0, 1.0, 1.0}), jordan);
    EXPECT_TRUE(matrixExponential(0, {}).empty());

    // exp(M) exp(-M) = I for a random M of norm about 6.
    const int n = 6;
    std::mt19937 random(3);
    std::normal_distribution<double> normal;
    std::vector<double> m(n * n), minus(n * n);
    for (size_t i = 0; i < m.size(); ++i) minus[i] = -(m[i] = 1.5 * normal(random));
    const std::vector<double> identity =
        product(n, matrixExponential(n, m), matrixExponential(n, minus));
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) EXPECT_NEAR(r == c ? 1.0 : 0.0, at(identity, n, r, c), 1e-11);
}

TEST(Examples, HaveConsistentShapes) {
    const std::vector<std::string> names = exampleNames();
    ASSERT_EQ(3u, names.size());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Example example = makeExample(name);
        EXPECT_EQ(name, example.name);
        EXPECT_TRUE(example.domain == "C" || example.domain == "D");
        EXPECT_EQ(example.a.rows, example.a.columns);
        EXPECT_EQ(example.a.columns, example.b.columns);
        EXPECT_EQ(1, example.b.rows);
    }
    EXPECT_TRUE(makeExample("cavity-chain").a.complex);
    EXPECT_THROW(makeExample("nothing"), std::invalid_argument);
}

// The zero-order hold model (Ad, bd) of (Ac, bc) satisfies Ac Ad = Ad Ac and
// Ac bd = (Ad - I) bc. The examples hold A = Ac^T, B = bc^T and A = Ad^T, B = bd^T.
TEST(Examples, SampledChainIsTheZeroOrderHoldOfTheChain) {
    const Example continuous = makeExample("spring-chain");
    const Example sampled = makeExample("spring-chain-sampled");
    const int n = continuous.a.rows;
    ASSERT_EQ(n, sampled.a.rows);
    const std::vector<double> acT = continuous.a.real, adT = sampled.a.real;
    const std::vector<double> left = product(n, acT, adT), right = product(n, adT, acT);
    for (size_t i = 0; i < left.size(); ++i) EXPECT_NEAR(left[i], right[i], 1e-13);
    for (int r = 0; r < n; ++r) {
        double acBd = 0.0, adBc = 0.0;
        for (int k = 0; k < n; ++k) {
            acBd += at(acT, n, k, r) * sampled.b.real[k];
            adBc += at(adT, n, k, r) * continuous.b.real[k];
        }
        EXPECT_NEAR(acBd, adBc - continuous.b.real[r], 1e-14);
    }
}

}  // namespace
