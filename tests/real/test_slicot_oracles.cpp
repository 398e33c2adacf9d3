// The real path without E against SLICOT as an oracle: SB03OD called
// directly, on data where it is right (B of full rank, spectra clear of the
// boundary), and the Lyapunov benchmark collections CTLEX (BB03AD,
// continuous time) and DTLEX (BB04AD, discrete time), whose Example 4.1
// comes with its exact solution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/fortran.h"
#include "core/workspace.h"
#include "tests/support/harness.h"

namespace {

// SB03OD's factor (plain form, its own Schur form), divided by its scale.
Matrix sb03odFactor(char domain, Matrix a, const Matrix& b) {
    const int n = a.rows, p = b.rows, ldb = std::max(n, p);
    const auto lwork = static_cast<int>(workspaceLength(n, p));
    std::vector<double> factor(static_cast<size_t>(ldb) * n, 0.0), q(static_cast<size_t>(n) * n),
        wr(n), wi(n), dwork(lwork);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < p; ++r) factor[static_cast<size_t>(c) * ldb + r] = b(r, c);
    const char dico[2] = {domain, '\0'};
    double scale = 1.0;
    int info = 0;
    sb03od(dico, "N", "N", &n, &p, a.real.data(), &n, q.data(), &n, factor.data(), &ldb, &scale,
           wr.data(), wi.data(), dwork.data(), &lwork, &info);
    EXPECT_EQ(info, 0);
    Matrix u = zeros(n, n);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) u(r, c) = factor[static_cast<size_t>(c) * ldb + r] / scale;
    return u;
}

struct SB03ODCase {
    const char* name;
    char domain;
    int32_t n, p;
    Structure structure;
};

void PrintTo(const SB03ODCase& c, std::ostream* out) { *out << c.name; }

class AgainstSB03OD : public ::testing::TestWithParam<SB03ODCase> {};

TEST_P(AgainstSB03OD, AgreesOnTheSolution) {
    const SB03ODCase& c = GetParam();
    const char domain[2] = {c.domain, '\0'};
    const uint32_t seed = static_cast<uint32_t>(c.n * 17 + c.p);
    const Matrix a = randomStable(c.domain, c.n, seed, false, c.structure);
    const Matrix b = randomMatrix(c.p, c.n, seed + 1);
    const CallResult result = solve(domain, a, nullptr, b);
    ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
    EXPECT_LT(scaledResidual(c.domain, a, nullptr, b, result.output), residualThreshold);
    EXPECT_LT(solutionDistance(result.output, sb03odFactor(c.domain, a, b)), agreementThreshold);
}

using S = Structure;
INSTANTIATE_TEST_SUITE_P(
    Cases, AgainstSB03OD,
    ::testing::Values(
        SB03ODCase{"C_small", 'C', 5, 2, S::full}, SB03ODCase{"D_small", 'D', 5, 2, S::full},
        SB03ODCase{"C_oneRow", 'C', 90, 1, S::full}, SB03ODCase{"D_oneRow", 'D', 90, 1, S::full},
        SB03ODCase{"C_blocks", 'C', 200, 3, S::full}, SB03ODCase{"D_blocks", 'D', 200, 3, S::full},
        SB03ODCase{"C_tallB", 'C', 70, 75, S::full}, SB03ODCase{"D_tallB", 'D', 70, 75, S::full},
        SB03ODCase{"C_lowerHessenberg", 'C', 120, 2, S::lowerHessenberg},
        SB03ODCase{"D_lowerHessenberg", 'D', 120, 2, S::lowerHessenberg}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the benchmark collections ---------------------------------------------

struct Example {
    Matrix a, b;
    std::vector<double> x;  // empty when the collection gives no solution
};

// Example 4.number of CTLEX ('C') or DTLEX ('D') with the parameters given
// (DEF = 'N'): two real parameters and the order.
Example collectionExample(char domain, int number, double first, double second, int order) {
    const int ld = 400;
    std::vector<double> e(ld * ld), a(ld * ld), y(ld * ld), b(ld * ld), x(ld * ld), u(ld * ld),
        dwork(2 * ld);
    const lapack_int nr[2] = {4, number}, ldwork = 2 * ld;
    double dpar[2] = {first, second};
    lapack_int ipar[1] = {order}, vec[8] = {}, n = 0, m = 0, info = 0;
    char note[70];
    if (domain == 'C') {
        bb03ad("N", nr, dpar, ipar, vec, &n, &m, e.data(), &ld, a.data(), &ld, y.data(), &ld,
               b.data(), &ld, x.data(), &ld, u.data(), &ld, note, dwork.data(), &ldwork, &info);
    } else {
        bb04ad("N", nr, dpar, ipar, vec, &n, &m, e.data(), &ld, a.data(), &ld, y.data(), &ld,
               b.data(), &ld, x.data(), &ld, u.data(), &ld, note, dwork.data(), &ldwork, &info);
    }
    EXPECT_EQ(info, 0);
    EXPECT_FALSE(vec[2]) << "E is the identity";
    EXPECT_TRUE(vec[5]) << "B is given";
    Example example;
    example.a = zeros(n, n);
    example.b = zeros(m, n);
    for (int c = 0; c < n; ++c) {
        for (int r = 0; r < n; ++r) example.a(r, c) = a[static_cast<size_t>(c) * ld + r];
        for (int r = 0; r < m; ++r) example.b(r, c) = b[static_cast<size_t>(c) * ld + r];
    }
    if (vec[6]) {
        example.x.resize(static_cast<size_t>(n) * n);
        for (int c = 0; c < n; ++c)
            for (int r = 0; r < n; ++r)
                example.x[static_cast<size_t>(c) * n + r] = x[static_cast<size_t>(c) * ld + r];
    }
    return example;
}

// ||U^T U - X||_F in units of eps ||X||_F, the unit of solutionDistance.
double distanceFromSolution(const Matrix& u, const std::vector<double>& x) {
    const int n = u.columns;
    double difference = 0.0, size = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double gram = 0.0;
            for (int k = 0; k < n; ++k) gram += u(k, i) * u(k, j);
            const double exact = x[static_cast<size_t>(j) * n + i];
            difference += (gram - exact) * (gram - exact);
            size += exact * exact;
        }
    return std::sqrt(difference / size) / std::numeric_limits<double>::epsilon();
}

struct CollectionCase {
    const char* name;
    char domain;
    int number;
    double first, second;
    int order;
    // The collection's solution is compared only where the example is well
    // conditioned: its conditioning grows quickly with the parameters and
    // the order, and then only the residual tells a sound factor.
    bool compareSolution;
};

void PrintTo(const CollectionCase& c, std::ostream* out) { *out << c.name; }

class BenchmarkCollections : public ::testing::TestWithParam<CollectionCase> {};

TEST_P(BenchmarkCollections, AreSolved) {
    const CollectionCase& c = GetParam();
    const Example example = collectionExample(c.domain, c.number, c.first, c.second, c.order);
    ASSERT_EQ(example.a.rows, c.order);
    const char domain[2] = {c.domain, '\0'};
    const CallResult result = solve(domain, example.a, nullptr, example.b);
    ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
    EXPECT_EQ(largestBelowDiagonal(result.output), 0.0);
    EXPECT_LT(scaledResidual(c.domain, example.a, nullptr, example.b, result.output),
              residualThreshold);
    if (c.compareSolution) {
        ASSERT_FALSE(example.x.empty());
        EXPECT_LT(distanceFromSolution(result.output, example.x), agreementThreshold);
    }
}

// Example 4.1 (parameters r, s) comes with its solution, 4.2 (lambda, s)
// without; the parameters lie in the ranges the collections allow.
INSTANTIATE_TEST_SUITE_P(
    Cases, BenchmarkCollections,
    ::testing::Values(CollectionCase{"C_4_1_default", 'C', 1, 1.5, 1.5, 10, true},
                      CollectionCase{"C_4_1_order40", 'C', 1, 1.1, 1.1, 40, true},
                      CollectionCase{"C_4_1_r3", 'C', 1, 3.0, 1.1, 10, true},
                      CollectionCase{"C_4_1_illConditioned", 'C', 1, 3.0, 1.5, 20, false},
                      CollectionCase{"C_4_2_default", 'C', 2, -0.5, 1.5, 10, false},
                      CollectionCase{"C_4_2_order40", 'C', 2, -2.0, 1.5, 40, false},
                      CollectionCase{"D_4_1_default", 'D', 1, 1.5, 1.5, 10, true},
                      CollectionCase{"D_4_1_s3", 'D', 1, 3.0, 3.0, 10, true},
                      CollectionCase{"D_4_1_order40", 'D', 1, 1.5, 1.1, 40, true},
                      CollectionCase{"D_4_1_illConditioned", 'D', 1, 1.5, 1.5, 40, false},
                      CollectionCase{"D_4_2_default", 'D', 2, -0.5, 1.5, 10, false},
                      CollectionCase{"D_4_2_lambda09", 'D', 2, 0.9, 1.1, 10, false},
                      CollectionCase{"D_4_2_order20", 'D', 2, 0.5, 1.5, 20, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
