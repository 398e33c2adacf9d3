// The module's certificate of a real factor gives the scaled residual of
// support/residual.h, which shares no code with it, on good and on spoilt
// factors, at every scale, and with the factor's power of two kept apart.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/certificate.h"
#include "host/tvframe.h"
#include "tests/support/harness.h"

namespace {

struct CertificateCase {
    const char* name;
    char domain;
    bool withE;
    int32_t n, p;
};

void PrintTo(const CertificateCase& c, std::ostream* out) { *out << c.name; }

class Certificate : public ::testing::TestWithParam<CertificateCase> {};

// The certificate takes its work from the host, as in a call of the module.
double certificateOf(char domain, const Matrix& a, const Matrix* e, const Matrix& b,
                     const Matrix& u, int uExponent = 0) {
    tvFrameEnter();
    const double value = factorResidual(domain == 'C', a.rows, b.rows, a.real.data(),
                                        e != nullptr ? e->real.data() : nullptr, b.real.data(),
                                        u.real.data(), uExponent);
    tvFrameLeave(nullptr, 0);
    return value;
}

Matrix scaled(Matrix m, int k) {
    for (double& x : m.real) x = std::ldexp(x, k);
    return m;
}

TEST_P(Certificate, IsTheScaledResidual) {
    const CertificateCase& c = GetParam();
    const char domain[2] = {c.domain, '\0'};
    const Matrix a = structuredStable(c.domain, c.n, 3, Structure::full);
    const Matrix e = nearIdentity(c.n, 4);
    const Matrix b = randomMatrix(c.p, c.n, 5);
    const Matrix* ePointer = c.withE ? &e : nullptr;
    const CallResult result = solve(domain, a, ePointer, b);
    ASSERT_EQ(result.status, 0) << result.message;
    const Matrix& u = result.output;

    // A good factor: both below the threshold.
    EXPECT_LT(certificateOf(c.domain, a, ePointer, b, u), residualThreshold);
    EXPECT_LT(scaledResidual(c.domain, a, ePointer, b, u), residualThreshold);

    // Spoilt factors, whose residual dwarfs rounding: the same value.
    for (const double size : {1e-10, 1e-4}) {
        Matrix spoilt = u;
        const Matrix noise = randomMatrix(c.n, c.n, 6);
        for (int32_t j = 0; j < c.n; ++j)
            for (int32_t i = 0; i <= j; ++i) spoilt(i, j) += size * noise(i, j);
        const double reference = scaledResidual(c.domain, a, ePointer, b, spoilt);
        EXPECT_GT(reference, residualThreshold);
        EXPECT_NEAR(certificateOf(c.domain, a, ePointer, b, spoilt), reference, 1e-6 * reference);

        // Extreme scales: A (and E) times 2^k with U divided by 2^k (with E,
        // or the square root without E in "C"), B and U times 2^m; and the
        // factor's power of two passed apart, where the scaled factor
        // itself would underflow.
        const int k = c.withE ? 400 : (c.domain == 'C' ? 600 : 0);
        const int uShift = c.withE ? -k : -k / 2;
        const Matrix as = scaled(a, k), es = scaled(e, k);
        EXPECT_NEAR(certificateOf(c.domain, as, c.withE ? &es : nullptr, scaled(b, -300),
                                  scaled(spoilt, uShift - 300)),
                    reference, 1e-6 * reference);
        EXPECT_NEAR(certificateOf(c.domain, a, ePointer, scaled(b, -1000), spoilt, -1000),
                    reference, 1e-6 * reference);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Certificate,
                         ::testing::Values(CertificateCase{"C", 'C', false, 9, 2},
                                           CertificateCase{"D", 'D', false, 9, 12},
                                           CertificateCase{"C_withE", 'C', true, 9, 2},
                                           CertificateCase{"D_withE", 'D', true, 30, 3},
                                           CertificateCase{"D_withE_manyRows", 'D', true, 5, 17}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Certificate, OfAZeroFactor) {
    const Matrix a = fromRows(2, 2, {-1.0, 0.0, 0.0, -2.0}), zero = zeros(2, 2);
    const Matrix b = fromRows(1, 2, {1.0, 0.0}), noRows = zeros(0, 2), zeroB = zeros(1, 2);
    EXPECT_EQ(certificateOf('C', a, nullptr, zeroB, zero), 0.0);
    EXPECT_EQ(certificateOf('C', a, nullptr, noRows, zero), 0.0);
    EXPECT_EQ(certificateOf('C', a, nullptr, b, zero), std::numeric_limits<double>::infinity());
}

}  // namespace
