// The peak gain through AB13DD: SLICOT's published example, every option
// on systems whose peak is known in closed form, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/gramchol_errors.h"
#include "control/peak_gain.h"

namespace {

struct System {
    int64_t n, m, p;
    std::vector<double> a, e, b, c, d;  // column-major; e or d empty for I or 0
};

struct Peak {
    int status;
    double gain, frequency;
    TvCallReport report;
};

Peak peakGain(const System& s, bool discrete, bool equilibrate, double tolerance = 1e-10) {
    Peak peak{-1, NAN, NAN, {}};
    peak.status =
        gramcholPeakGain(discrete, s.n, s.m, s.p, s.a.data(), s.e.empty() ? nullptr : s.e.data(),
                         s.b.data(), s.c.data(), s.d.empty() ? nullptr : s.d.data(), tolerance,
                         equilibrate, &peak.gain, &peak.frequency, &peak.report);
    return peak;
}

// SLICOT's example program for AB13DD (TAB13DD with AB13DD.dat): three
// lightly damped oscillators; published result 0.5000000001D+06 at
// 0.1414213562D+01, with TOL = 1e-9 and EQUIL = 'N'.
System slicotExample() {
    System s{6, 1, 1, {}, {}, {}, {}, {}};
    const double rows[6][6] = {
        {0.0, 1.0, 0.0, 0.0, 0.0, 0.0}, {-0.5, -0.0002, 0.0, 0.0, 0.0, 0.0},
        {0.0, 0.0, 0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, -1.0, -0.00002, 0.0, 0.0},
        {0.0, 0.0, 0.0, 0.0, 0.0, 1.0}, {0.0, 0.0, 0.0, 0.0, -2.0, -0.000002}};
    for (int j = 0; j < 6; ++j) {
        for (int i = 0; i < 6; ++i) s.a.push_back(rows[i][j]);
    }
    s.b = {1.0, 0.0, 1.0, 0.0, 1.0, 0.0};
    s.c = {1.0, 0.0, 1.0, 0.0, 1.0, 0.0};
    s.d = {0.0};
    return s;
}

TEST(PeakGain, SlicotExampleGivesThePublishedResult) {
    const Peak peak = peakGain(slicotExample(), false, false, 1e-9);
    ASSERT_EQ(peak.status, 0);
    EXPECT_NEAR(peak.gain, 0.5000000001e6, 1e-10 * 0.5e6);
    EXPECT_NEAR(peak.frequency, 0.1414213562e1, 1e-9);
}

// G(s) = c / (s + a) (continuous) or c / (z - a) (discrete), in E-form
// scaled by 3 when asked: the peak is at w = 0 with gain c / a (c / (1 - a)),
// plus D.
System firstOrder(double pole, bool withE, bool withD) {
    const double scale = withE ? 3.0 : 1.0;
    System s{1, 1, 1, {scale * pole}, {}, {scale * 1.0}, {2.0}, {}};
    if (withE) s.e = {scale};
    if (withD) s.d = {0.5};
    return s;
}

TEST(PeakGain, EveryOptionFindsTheKnownPeak) {
    for (bool discrete : {false, true}) {
        for (bool withE : {false, true}) {
            for (bool equilibrate : {false, true}) {
                for (bool withD : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "discrete " << discrete << " E " << withE << " equilibrate "
                                 << equilibrate << " D " << withD);
                    const double pole = discrete ? 0.5 : -4.0;
                    const Peak peak =
                        peakGain(firstOrder(pole, withE, withD), discrete, equilibrate);
                    ASSERT_EQ(peak.status, 0);
                    const double expected =
                        (discrete ? 2.0 / (1.0 - pole) : 2.0 / -pole) + (withD ? 0.5 : 0.0);
                    EXPECT_NEAR(peak.gain, expected, 1e-9 * expected);
                    EXPECT_NEAR(peak.frequency, 0.0, 1e-8);
                }
            }
        }
    }
}

// A stable system of order 20 with 2 inputs and 3 outputs, with entries
// from a fixed formula, and the same system in E-form with E a diagonal
// scaling (E = diag(s), A and B scaled alike): both give one G.
System mimoSystem(bool discrete, bool withE, bool withD) {
    const int64_t n = 20, m = 2, p = 3;
    System s{n, m, p, {}, {}, {}, {}, {}};
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < n; ++i) {
            const double coupling = 0.3 * std::sin(1.0 + 3.0 * i + 7.0 * j) / std::sqrt(n);
            s.a.push_back((discrete ? 0.0 : (i == j ? -1.0 - 0.1 * i : 0.0)) + coupling);
        }
    }
    for (int64_t k = 0; k < n * m; ++k) s.b.push_back(std::cos(2.0 * k));
    for (int64_t k = 0; k < p * n; ++k) s.c.push_back(std::sin(0.5 + k));
    if (withD) {
        for (int64_t k = 0; k < p * m; ++k) s.d.push_back(0.1 * (k + 1));
    }
    if (withE) {
        s.e.assign(n * n, 0.0);
        for (int64_t i = 0; i < n; ++i) {
            const double scale = 1.0 + i % 3;
            s.e[i * (n + 1)] = scale;
            for (int64_t j = 0; j < n; ++j) s.a[i + j * n] *= scale;
            for (int64_t j = 0; j < m; ++j) s.b[i + j * n] *= scale;
        }
    }
    return s;
}

TEST(PeakGain, EveryOptionGivesOneGainForOneSystem) {
    for (bool discrete : {false, true}) {
        for (bool withD : {false, true}) {
            const Peak reference = peakGain(mimoSystem(discrete, false, withD), discrete, false);
            ASSERT_EQ(reference.status, 0);
            for (bool withE : {false, true}) {
                for (bool equilibrate : {false, true}) {
                    SCOPED_TRACE(testing::Message()
                                 << "discrete " << discrete << " D " << withD << " E " << withE
                                 << " equilibrate " << equilibrate);
                    const Peak peak =
                        peakGain(mimoSystem(discrete, withE, withD), discrete, equilibrate);
                    ASSERT_EQ(peak.status, 0);
                    EXPECT_NEAR(peak.gain, reference.gain, 1e-8 * reference.gain);
                }
            }
        }
    }
}

TEST(PeakGain, TheInputsAreOnlyRead) {
    for (bool discrete : {false, true}) {
        System s = slicotExample();
        if (discrete) {
            for (double& x : s.a) x *= 0.3;
        }
        s.e.assign(36, 0.0);
        for (int i = 0; i < 6; ++i) s.e[i * 7] = 1.0 + 0.1 * i;
        s.d = {0.25};
        const System copy = s;
        ASSERT_EQ(peakGain(s, discrete, true).status, 0);
        EXPECT_EQ(s.a, copy.a);
        EXPECT_EQ(s.e, copy.e);
        EXPECT_EQ(s.b, copy.b);
        EXPECT_EQ(s.c, copy.c);
        EXPECT_EQ(s.d, copy.d);
    }
}

TEST(PeakGain, APoleOnTheBoundaryGivesAnInfiniteGain) {
    // An integrator: 1 / s.
    const System s{1, 1, 1, {0.0}, {}, {1.0}, {1.0}, {}};
    const Peak peak = peakGain(s, false, false);
    ASSERT_EQ(peak.status, 0);
    EXPECT_TRUE(std::isinf(peak.gain));
}

struct Refusal {
    const char* name;
    System system;
    bool discrete;
    double tolerance;
    const char* identifier;
    const char* message;
};

TEST(PeakGain, RefusalsComeWithTheirReport) {
    System singularE = firstOrder(-1.0, true, false);
    singularE.e = {0.0};
    // With scaling, AB13DD looped for ever on NaN in B.
    System nanInB{2, 1, 1, {-1.0, 0.0, 0.0, -2.0}, {}, {NAN, 1.0}, {1.0, 1.0}, {}};
    System infInD = firstOrder(-1.0, false, true);
    infInD.d = {INFINITY};
    const Refusal refusals[] = {
        {"singular E", singularE, false, 1e-10, ownErrors::singular.identifier,
         "E is singular: the pencil (A, E) has an infinite eigenvalue."},
        {"NaN in B", nanInB, false, 1e-10, ownErrors::invalidArgument.identifier,
         "B must not contain Inf or NaN."},
        {"Inf in D, discrete", infInD, true, 1e-10, ownErrors::invalidArgument.identifier,
         "D must not contain Inf or NaN."},
        {"tolerance 1", firstOrder(-1.0, false, false), false, 1.0,
         ownErrors::invalidArgument.identifier,
         "The tolerance must be a number from 0 to below 1."},
    };
    for (const Refusal& refusal : refusals) {
        const Peak peak = peakGain(refusal.system, refusal.discrete, true, refusal.tolerance);
        EXPECT_EQ(peak.status, 1) << refusal.name;
        EXPECT_STREQ(peak.report.identifier, refusal.identifier) << refusal.name;
        EXPECT_STREQ(peak.report.message, refusal.message) << refusal.name;
    }
}

// A report that holds an earlier refusal is emptied by a call that succeeds.
TEST(PeakGain, ASuccessClearsAnEarlierReport) {
    const System s = firstOrder(-1.0, false, false);
    double gain = 0.0, frequency = 0.0;
    TvCallReport report{};
    ASSERT_EQ(gramcholPeakGain(0, s.n, s.m, s.p, s.a.data(), nullptr, s.b.data(), s.c.data(),
                               nullptr, 1.0, 0, &gain, &frequency, &report),
              1);
    ASSERT_STRNE(report.identifier, "");
    ASSERT_EQ(gramcholPeakGain(0, s.n, s.m, s.p, s.a.data(), nullptr, s.b.data(), s.c.data(),
                               nullptr, 1e-10, 0, &gain, &frequency, &report),
              0);
    EXPECT_STREQ(report.identifier, "");
    EXPECT_STREQ(report.message, "");
}

TEST(PeakGain, OversizedProblemsAndInvalidCallsAreRefused) {
    double gain = 0.0, frequency = 0.0;
    const double x = 1.0;
    // Sizes whose workspace does not fit 32-bit integers: refused before
    // anything past the one element given is read.
    for (const int64_t n : {int64_t{1} << 40, int64_t{50000}}) {
        TvCallReport report{};
        EXPECT_EQ(gramcholPeakGain(0, n, 1, 1, &x, nullptr, &x, &x, nullptr, 1e-10, 0, &gain,
                                   &frequency, &report),
                  1)
            << n;
        EXPECT_STREQ(report.identifier, ownErrors::invalidArgument.identifier) << n;
    }
    EXPECT_EQ(gramcholPeakGain(0, -1, 1, 1, &x, nullptr, &x, &x, nullptr, 1e-10, 0, &gain,
                               &frequency, nullptr),
              -1);
    EXPECT_EQ(gramcholPeakGain(0, 1, 1, 1, &x, nullptr, &x, &x, nullptr, 1e-10, 0, nullptr,
                               &frequency, nullptr),
              -1);
    EXPECT_EQ(gramcholPeakGain(0, 1, 1, 1, nullptr, nullptr, &x, &x, nullptr, 1e-10, 0, &gain,
                               &frequency, nullptr),
              -1);
}

}  // namespace
