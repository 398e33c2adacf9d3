// The back-transformation: R upper triangular with a real non-negative
// diagonal and R^H R = M M^H for M = V Us^H, the same R to rounding from the
// unblocked LQ step (small orders) and the blocked one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "calls/blas_threads.h"
#include "common/fortran.h"
#include "core/back_transform.h"

namespace {

template <typename T>
T gaussian(std::mt19937& random);
template <>
double gaussian<double>(std::mt19937& random) {
    return std::normal_distribution<double>()(random);
}
template <>
dcomplex gaussian<dcomplex>(std::mt19937& random) {
    std::normal_distribution<double> g;
    const double re = g(random);
    return {re, g(random)};
}

double conj(double x) { return x; }
dcomplex conj(const dcomplex& z) { return std::conj(z); }

// An orthogonal (unitary) n x n matrix: the Q of a Gaussian matrix.
template <typename T>
void orthogonalize(int n, std::vector<T>& v) {
    std::vector<T> tau(n), work(static_cast<size_t>(64) * n);
    const int lwork = static_cast<int>(work.size());
    int info = 0;
    if constexpr (std::is_same_v<T, double>) {
        dgeqrf_(&n, &n, v.data(), &n, tau.data(), work.data(), &lwork, &info);
        dorgqr_(&n, &n, &n, v.data(), &n, tau.data(), work.data(), &lwork, &info);
    } else {
        zgeqrf_(&n, &n, v.data(), &n, tau.data(), work.data(), &lwork, &info);
        zungqr_(&n, &n, &n, v.data(), &n, tau.data(), work.data(), &lwork, &info);
    }
}

template <typename T>
struct Data {
    int n;
    std::vector<T> us, v;
};

// V orthogonal and Us upper triangular with a diagonal away from zero, so
// that M = V Us^H and its factor are well conditioned.
template <typename T>
Data<T> makeData(int n, uint32_t seed) {
    std::mt19937 random(seed);
    Data<T> d{n, std::vector<T>(static_cast<size_t>(n) * n, T(0.0)),
              std::vector<T>(static_cast<size_t>(n) * n)};
    for (T& x : d.v) x = gaussian<T>(random);
    orthogonalize(n, d.v);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) d.us[j * n + i] = gaussian<T>(random) / std::sqrt(double(n));
        d.us[j * n + j] = 1.0 + std::abs(gaussian<T>(random));
    }
    return d;
}

template <typename T>
std::vector<T> factorOf(const Data<T>& d, LqStep step) {
    std::vector<T> r = d.v, work(static_cast<size_t>(backTransformWorkLength(d.n)));
    int info = -1;
    backTransformFactor(d.n, d.us.data(), d.n, r.data(), d.n, work.data(),
                        static_cast<int64_t>(work.size()), &info, step);
    EXPECT_EQ(info, 0);
    return r;
}

// A^H B for n x n matrices, by the BLAS's general product (the code under
// test takes a triangular one and an LQ factorisation).
template <typename T>
std::vector<T> adjointTimes(int n, const std::vector<T>& a, const std::vector<T>& b) {
    std::vector<T> c(a.size());
    const T one = 1.0, zero = 0.0;
    if constexpr (std::is_same_v<T, double>)
        dgemm("T", "N", &n, &n, &n, &one, a.data(), &n, b.data(), &n, &zero, c.data(), &n);
    else
        zgemm("C", "N", &n, &n, &n, &one, a.data(), &n, b.data(), &n, &zero, c.data(), &n);
    return c;
}

// M M^H = V Us^H Us V^H, as (Us V^H)^H (Us V^H) with Us V^H = (V Us^H)^H
// formed by plain sums.
template <typename T>
std::vector<T> gramOf(const Data<T>& d) {
    const int n = d.n;
    std::vector<T> w(static_cast<size_t>(n) * n, T(0.0));  // Us V^H
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            T sum(0.0);
            for (int k = i; k < n; ++k) sum += d.us[k * n + i] * conj(d.v[k * n + j]);
            w[j * n + i] = sum;
        }
    return adjointTimes(n, w, w);
}

template <typename T>
double frobenius(const std::vector<T>& a) {
    double s = 0.0;
    for (const T& x : a) s += std::norm(x);
    return std::sqrt(s);
}

template <typename T>
void expectCholeskyFactor(const Data<T>& d, const std::vector<T>& r) {
    const int n = d.n;
    for (int j = 0; j < n; ++j) {
        for (int i = j + 1; i < n; ++i) ASSERT_EQ(r[j * n + i], T(0.0)) << i << ", " << j;
        const T diagonal = r[j * n + j];
        EXPECT_EQ(std::imag(diagonal), 0.0) << j;
        EXPECT_GE(std::real(diagonal), 0.0) << j;
    }
    const std::vector<T> x = gramOf(d);
    std::vector<T> difference = adjointTimes(n, r, r);
    for (size_t k = 0; k < x.size(); ++k) difference[k] -= x[k];
    const double eps = std::numeric_limits<double>::epsilon();
    EXPECT_LE(frobenius(difference), 10.0 * n * eps * frobenius(x));
}

template <typename T>
void expectBothStepsAgree(int n) {
    const Data<T> d = makeData<T>(n, 1000 + n);
    const std::vector<T> unblocked = factorOf(d, LqStep::unblocked);
    const std::vector<T> blocked = factorOf(d, LqStep::blocked);
    expectCholeskyFactor(d, unblocked);
    expectCholeskyFactor(d, blocked);
    std::vector<T> difference(unblocked.size());
    for (size_t k = 0; k < difference.size(); ++k) difference[k] = unblocked[k] - blocked[k];
    const double eps = std::numeric_limits<double>::epsilon();
    EXPECT_LE(frobenius(difference), 100.0 * n * eps * frobenius(blocked));
}

// On one BLAS thread: the products are too small to gain from more, and
// threads waiting for each other on a busy machine would take most of the
// test's time.
class BackTransform : public ::testing::TestWithParam<int> {
  protected:
    calls::OneBlasThread oneThread_;
};

TEST_P(BackTransform, BothLqStepsGiveTheCholeskyFactorOfTheRealProduct) {
    expectBothStepsAgree<double>(GetParam());
}

TEST_P(BackTransform, BothLqStepsGiveTheCholeskyFactorOfTheComplexProduct) {
    expectBothStepsAgree<dcomplex>(GetParam());
}

// Orders on both sides of the change of LQ step and of the blocked step's
// block size (128 rows).
INSTANTIATE_TEST_SUITE_P(Orders, BackTransform,
                         ::testing::Values(1, 2, 5, 10, 50, 129, kUnblockedLqBelow - 1,
                                           kUnblockedLqBelow, 300),
                         [](const auto& info) { return "n" + std::to_string(info.param); });

}  // namespace
