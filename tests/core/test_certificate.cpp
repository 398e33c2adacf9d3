// The certificate of a factor gives the scaled residual of
// support/residual.h, which shares no code with it, on good and on spoilt
// factors, real and complex, at every scale and with the factor's power of
// two kept apart; its estimate agrees with it within the factors that its
// guarantee allows; and it runs on work from any source, outside a host
// frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "core/certificate.h"
#include "support/residual.h"
#include "tests/support/harness.h"
#include "tests/support/random_problems.h"

namespace {

struct CertificateCase {
    const char* name;
    char domain;
    bool withE, complex;
    int32_t n, p;
};

void PrintTo(const CertificateCase& c, std::ostream* out) { *out << c.name; }

// Work from malloc, with the count of blocks still out.
struct CountingScratch {
    int outstanding = 0;
    CertificateScratch scratch() {
        CertificateScratch s;
        s.context = this;
        s.grab = [](void* self, int64_t count) {
            ++static_cast<CountingScratch*>(self)->outstanding;
            return static_cast<double*>(std::calloc(static_cast<size_t>(count), sizeof(double)));
        };
        s.release = [](void* self, double* block) {
            --static_cast<CountingScratch*>(self)->outstanding;
            std::free(block);
        };
        return s;
    }
};

enum class Stage { exact, estimate, certify };

// The certificate's value (the check's for Stage::certify) on the matrices,
// the exact value in the form asked for.
double certificateOf(Stage stage, char domain, const Matrix& a, const Matrix* e, const Matrix& b,
                     const Matrix& u, int uExponent = 0, FactorCheck* check = nullptr,
                     ResidualForm form = ResidualForm::byOrder) {
    CountingScratch work;
    const bool continuous = domain == 'C';
    const int n = a.rows, p = b.rows;
    double value = 0.0;
    if (u.complex || a.complex || b.complex) {
        const std::vector<dcomplex> az = interleaved(a), bz = interleaved(b), uz = interleaved(u);
        std::vector<dcomplex> ez;
        if (e != nullptr) ez = interleaved(*e);
        const dcomplex* ep = e != nullptr ? ez.data() : nullptr;
        if (stage == Stage::exact)
            value = factorResidual(continuous, n, p, az.data(), ep, bz.data(), uz.data(), uExponent,
                                   work.scratch(), form);
        if (stage == Stage::estimate)
            value = estimatedFactorResidual(continuous, n, p, az.data(), ep, bz.data(), uz.data(),
                                            uExponent, work.scratch());
        if (stage == Stage::certify) {
            *check = certifyFactor(continuous, n, p, az.data(), ep, bz.data(), uz.data(), uExponent,
                                   work.scratch());
            value = check->residual;
        }
    } else {
        const double* ep = e != nullptr ? e->real.data() : nullptr;
        if (stage == Stage::exact)
            value = factorResidual(continuous, n, p, a.real.data(), ep, b.real.data(),
                                   u.real.data(), uExponent, work.scratch(), form);
        if (stage == Stage::estimate)
            value = estimatedFactorResidual(continuous, n, p, a.real.data(), ep, b.real.data(),
                                            u.real.data(), uExponent, work.scratch());
        if (stage == Stage::certify) {
            *check = certifyFactor(continuous, n, p, a.real.data(), ep, b.real.data(),
                                   u.real.data(), uExponent, work.scratch());
            value = check->residual;
        }
    }
    EXPECT_EQ(work.outstanding, 0);
    return value;
}

Matrix scaled(Matrix m, int k) {
    for (double& x : m.real) x = std::ldexp(x, k);
    for (double& x : m.imag) x = std::ldexp(x, k);
    return m;
}

const ResidualForm kExactForms[] = {ResidualForm::stacked, ResidualForm::triangular};
// How far the exact value may lie from the independent residual: forming
// R rounds by about one unit of the scaled residual whatever its size (the
// two form their sums in different orders), besides 1e-6 of it.
double exactTolerance(double reference) { return 1e-6 * reference + 1.0; }
const char* formName(ResidualForm form) {
    return form == ResidualForm::stacked ? "stacked form" : "triangular form";
}

class Certificate : public ::testing::TestWithParam<CertificateCase> {};

TEST_P(Certificate, IsTheScaledResidual) {
    const CertificateCase& c = GetParam();
    const char domain[2] = {c.domain, '\0'};
    Matrix a = c.complex ? randomStable(c.domain, c.n, 3, true)
                         : structuredStable(c.domain, c.n, 3, Structure::full);
    const Matrix e = nearIdentity(c.n, 4);
    const Matrix b = randomMatrix(c.p, c.n, 5, c.complex);
    const Matrix* ePointer = c.withE ? &e : nullptr;
    const CallResult result = solve(domain, a, ePointer, b);
    ASSERT_EQ(result.status, 0) << result.message;
    const Matrix& u = result.output;

    // A good factor: below the threshold by either measure (the exact value
    // in both its forms), and certified.
    for (const ResidualForm form : kExactForms)
        EXPECT_LT(certificateOf(Stage::exact, c.domain, a, ePointer, b, u, 0, nullptr, form),
                  residualThreshold)
            << formName(form);
    EXPECT_LT(scaledResidual(c.domain, a, ePointer, b, u), residualThreshold);
    FactorCheck check;
    certificateOf(Stage::certify, c.domain, a, ePointer, b, u, 0, &check);
    EXPECT_TRUE(check.certified) << check.residual;
    EXPECT_EQ(check.exact, c.n <= exactCertificateOrder);

    // Spoilt factors, whose residual dwarfs rounding: the same value, an
    // estimate within a factor 4 of it, and no certificate.
    for (const double size : {1e-10, 1e-4}) {
        Matrix spoilt = u;
        const Matrix noise = randomMatrix(c.n, c.n, 6, c.complex);
        for (int32_t j = 0; j < c.n; ++j)
            for (int32_t i = 0; i <= j; ++i) {
                spoilt(i, j) += size * noise(i, j);
                if (c.complex && i < j)
                    spoilt.imag[spoilt.index(i, j)] += size * noise.imag[noise.index(i, j)];
            }
        const double reference = scaledResidual(c.domain, a, ePointer, b, spoilt);
        EXPECT_GT(reference, residualThreshold);
        for (const ResidualForm form : kExactForms)
            EXPECT_NEAR(
                certificateOf(Stage::exact, c.domain, a, ePointer, b, spoilt, 0, nullptr, form),
                reference, exactTolerance(reference))
                << formName(form);
        const double estimate = certificateOf(Stage::estimate, c.domain, a, ePointer, b, spoilt);
        EXPECT_GT(estimate, reference / 4);
        EXPECT_LT(estimate, reference * 4);
        certificateOf(Stage::certify, c.domain, a, ePointer, b, spoilt, 0, &check);
        EXPECT_FALSE(check.certified);
        EXPECT_TRUE(check.exact);

        // Extreme scales: A (and E) times 2^k with U divided by 2^k (with E,
        // or the square root without E in "C"), B and U times 2^m; and the
        // factor's power of two passed apart, where the scaled factor
        // itself would underflow.
        const int k = c.withE ? 400 : (c.domain == 'C' ? 600 : 0);
        const int uShift = c.withE ? -k : -k / 2;
        const Matrix as = scaled(a, k), es = scaled(e, k);
        for (const Stage stage : {Stage::exact, Stage::estimate}) {
            // The estimate's products round differently once scaled: it
            // stays within rounding of the residual's terms, 1e-4 of it here.
            const double expected = stage == Stage::exact ? reference : estimate;
            const double tolerance =
                stage == Stage::exact ? exactTolerance(expected) : 1e-4 * expected;
            for (const ResidualForm form : kExactForms) {
                EXPECT_NEAR(
                    certificateOf(stage, c.domain, as, c.withE ? &es : nullptr, scaled(b, -300),
                                  scaled(spoilt, uShift - 300), 0, nullptr, form),
                    expected, tolerance)
                    << formName(form);
                EXPECT_NEAR(certificateOf(stage, c.domain, a, ePointer, scaled(b, -1000), spoilt,
                                          -1000, nullptr, form),
                            expected, tolerance)
                    << formName(form);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Certificate,
    ::testing::Values(CertificateCase{"C", 'C', false, false, 9, 2},
                      CertificateCase{"D", 'D', false, false, 9, 12},
                      CertificateCase{"C_withE", 'C', true, false, 9, 2},
                      CertificateCase{"D_withE", 'D', true, false, 30, 3},
                      CertificateCase{"D_withE_manyRows", 'D', true, false, 5, 17},
                      CertificateCase{"C_tiny", 'C', false, false, 2, 1},
                      CertificateCase{"D_complex_manyRows", 'D', false, true, 6, 40},
                      CertificateCase{"C_estimated", 'C', false, false, 100, 3},
                      CertificateCase{"D_withE_estimated", 'D', true, false, 110, 80},
                      CertificateCase{"C_withE_oneRow", 'C', true, false, 45, 1},
                      CertificateCase{"C_complex", 'C', false, true, 12, 2},
                      CertificateCase{"D_complex_estimated", 'D', false, true, 100, 4},
                      CertificateCase{"C_complex_manyRows", 'C', false, true, 40, 60}),
    [](const auto& info) { return std::string(info.param.name); });

// The factor of B = 1.5 2^1023 [1 1] with E = I: U of norm near 2^1023 is
// judged without overflow, by the estimate and by the exact value.
TEST(Certificate, OfAFactorNearOverflow) {
    const double big = std::ldexp(1.5, 1023);
    for (const char domain : {'C', 'D'}) {
        const int n = 40;
        Matrix a = zeros(n, n), e = zeros(n, n), b = zeros(1, n), u = zeros(n, n);
        // A = -I ("C") or I / 2 ("D"), B's first two columns big: X = B^T B / 2
        // ("C") or 4 B^T B / 3 ("D"), of rank one, U = [c c 0 ...] in row 0.
        const double diagonal = domain == 'C' ? -1.0 : 0.5;
        const double factor = domain == 'C' ? std::sqrt(0.5) : std::sqrt(4.0 / 3.0);
        for (int i = 0; i < n; ++i) {
            a(i, i) = diagonal;
            e(i, i) = 1.0;
        }
        b(0, 0) = b(0, 1) = big;
        u(0, 0) = u(0, 1) = big * factor;
        for (const Matrix* ep :
             {static_cast<const Matrix*>(nullptr), static_cast<const Matrix*>(&e)}) {
            Matrix wrong = u;
            wrong(0, 1) = -wrong(0, 1);
            for (const ResidualForm form : kExactForms) {
                EXPECT_LT(certificateOf(Stage::exact, domain, a, ep, b, u, 0, nullptr, form),
                          residualThreshold)
                    << formName(form);
                EXPECT_GT(certificateOf(Stage::exact, domain, a, ep, b, wrong, 0, nullptr, form),
                          1e10)
                    << formName(form);
            }
            EXPECT_LT(certificateOf(Stage::estimate, domain, a, ep, b, u), certifyingEstimate);
            EXPECT_GT(certificateOf(Stage::estimate, domain, a, ep, b, wrong), 1e10);
        }
    }
}

// "D" with A = 0: X = B^T B, and the terms of A drop out of both forms.
TEST(Certificate, WithAZeroA) {
    const Matrix a = zeros(4, 4), b = randomMatrix(2, 4, 7);
    const CallResult result = solve("D", a, nullptr, b);
    ASSERT_EQ(result.status, 0) << result.message;
    Matrix spoilt = result.output;
    spoilt(0, 3) += 1e-6;
    const double reference = scaledResidual('D', a, nullptr, b, spoilt);
    for (const ResidualForm form : kExactForms) {
        EXPECT_LT(certificateOf(Stage::exact, 'D', a, nullptr, b, result.output, 0, nullptr, form),
                  residualThreshold)
            << formName(form);
        EXPECT_NEAR(certificateOf(Stage::exact, 'D', a, nullptr, b, spoilt, 0, nullptr, form),
                    reference, exactTolerance(reference))
            << formName(form);
    }
}

TEST(Certificate, OfAZeroFactor) {
    const Matrix a = fromRows(2, 2, {-1.0, 0.0, 0.0, -2.0}), zero = zeros(2, 2);
    const Matrix b = fromRows(1, 2, {1.0, 0.0}), noRows = zeros(0, 2), zeroB = zeros(1, 2);
    EXPECT_EQ(certificateOf(Stage::exact, 'C', a, nullptr, zeroB, zero), 0.0);
    EXPECT_EQ(certificateOf(Stage::exact, 'C', a, nullptr, noRows, zero), 0.0);
    EXPECT_EQ(certificateOf(Stage::exact, 'C', a, nullptr, b, zero),
              std::numeric_limits<double>::infinity());
    FactorCheck check;
    certificateOf(Stage::certify, 'C', a, nullptr, b, zero, 0, &check);
    EXPECT_FALSE(check.certified);
}

}  // namespace
