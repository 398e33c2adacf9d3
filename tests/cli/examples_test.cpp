#include "cli/examples.h"

#include <gtest/gtest.h>

#include <cmath>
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

// The sampled chain against the Taylor series of its definition: Ad = exp(Ac h)
// = sum (Ac h)^k / k! and bd = sum h^(k+1) Ac^k bc / (k+1)!, which converge to
// rounding in 40 terms at ||Ac h|| below 3.
TEST(Examples, SampledChainMatchesTheTaylorSeries) {
    const Example continuous = makeExample("spring-chain");
    const Example sampled = makeExample("spring-chain-sampled");
    const int n = continuous.a.rows;
    const double h = 0.5;
    // Ac = A^T, bc = B^T of the continuous example.
    std::vector<double> ac(static_cast<size_t>(n) * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            ac[static_cast<size_t>(c) * n + r] = at(continuous.a.real, n, c, r);
    std::vector<double> term(static_cast<size_t>(n) * n, 0.0), ad(term);
    for (int i = 0; i < n; ++i)
        term[static_cast<size_t>(i) * n + i] = ad[static_cast<size_t>(i) * n + i] = 1.0;
    std::vector<double> bTerm(continuous.b.real), bd(static_cast<size_t>(n), 0.0);
    for (double& x : bTerm) x *= h;
    for (int k = 1; k <= 40; ++k) {
        for (int r = 0; r < n; ++r) bd[r] += bTerm[r];
        term = product(n, ac, term);
        std::vector<double> next(static_cast<size_t>(n), 0.0);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) next[r] += at(ac, n, r, c) * bTerm[c];
        for (size_t i = 0; i < term.size(); ++i) ad[i] += (term[i] *= h / k);
        for (int r = 0; r < n; ++r) bTerm[r] = next[r] * h / (k + 1);
    }
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c)
            EXPECT_NEAR(at(ad, n, r, c), at(sampled.a.real, n, c, r), 1e-14);
        EXPECT_NEAR(bd[r], sampled.b.real[r], 1e-14);
    }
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
