// The band tests, the choice of form and the workspace layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/fortran.h"
#include "complex/factor_solvers.h"
#include "core/back_transform.h"
#include "core/band.h"
#include "core/factor_form.h"
#include "core/workspace.h"
#include "real/factor_solvers.h"
#include "real/standard_route.h"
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
        if (c.im != 0.0) m.imag[m.index(c.row, c.col)] = c.im;
    }
    TvValue* value = toHostValue(m);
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

// The reversed (complex) or transposed (real) form is chosen when A, and E
// when present, are lower but not upper Hessenberg.
struct FormCase {
    const char* name;
    Structure a;
    bool withE;
    Structure e;
    bool reversed;
};

void PrintTo(const FormCase& c, std::ostream* out) { *out << c.name; }

class ReversedForm : public ::testing::TestWithParam<FormCase> {};

TEST_P(ReversedForm, FollowsTheHessenbergStructure) {
    const FormCase& c = GetParam();
    TvValue* a = toHostValue(randomStable('C', 6, 1, false, c.a));
    TvValue* e = toHostValue(nearIdentity(6, 2, c.e));
    EXPECT_EQ(prefersReversedForm(a, c.withE ? e : nullptr), c.reversed);
    tvDestroy(a);
    tvDestroy(e);
}

using S = Structure;
INSTANTIATE_TEST_SUITE_P(
    Cases, ReversedForm,
    ::testing::Values(
        FormCase{"full", S::full, false, S::full, false},
        FormCase{"upper", S::upperHessenberg, false, S::full, false},
        FormCase{"lower", S::lowerHessenberg, false, S::full, true},
        FormCase{"tridiagonal", S::tridiagonal, false, S::full, false},
        FormCase{"lowerWithLowerE", S::lowerHessenberg, true, S::lowerHessenberg, true},
        FormCase{"lowerWithFullE", S::lowerHessenberg, true, S::full, false},
        FormCase{"lowerWithUpperE", S::lowerHessenberg, true, S::upperHessenberg, false},
        FormCase{"lowerWithDiagonalE", S::lowerHessenberg, true, S::tridiagonal, true},
        FormCase{"upperWithLowerE", S::upperHessenberg, true, S::lowerHessenberg, false}),
    [](const auto& info) { return std::string(info.param.name); });

// lwork against what the libraries that receive it ask for. ZGEQRF and
// DGEQRF answer a workspace query (LWORK = -1) with their optimal length,
// which lwork covers. ZGEES answers one too, but asks for more than lwork
// where ZHSEQR's multishift QR with aggressive deflation takes over (orders
// 16 to 60 or so with OpenBLAS 0.3.21: about 4300 elements); it then works
// with less than its optimum, which its documented minimum max(1, 2n)
// allows, so that minimum is what is asserted. SB03OD and SG03BD of SLICOT
// 5.0 answer no query; their documentation states the minimum LDWORK:
// max(1, 4n + min(p, n)) for SB03OD with p > 0 and max(1, 4n, 6n - 6) for
// SG03BD with FACT = 'N'.
struct SizeCase {
    int32_t n, p;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << "n = " << c.n << " p = " << c.p; }

class WorkspaceQueries : public ::testing::TestWithParam<SizeCase> {};

int64_t zgeesOptimalWork(int n) {
    std::vector<dcomplex> a(static_cast<size_t>(n) * n), vs(a.size()), w(n);
    std::vector<double> rwork(n);
    dcomplex work;
    const int query = -1;
    int sdim = 0, info = 0;
    zgees("V", "N", nullptr, &n, a.data(), &n, &sdim, w.data(), vs.data(), &n, &work, &query,
          rwork.data(), nullptr, &info);
    EXPECT_EQ(info, 0);
    return static_cast<int64_t>(work.real());
}

int64_t zgeqrfOptimalWork(int n) {
    std::vector<dcomplex> a(static_cast<size_t>(n) * n), tau(n);
    dcomplex work;
    const int query = -1;
    int info = 0;
    zgeqrf_(&n, &n, a.data(), &n, tau.data(), &work, &query, &info);
    EXPECT_EQ(info, 0);
    return static_cast<int64_t>(work.real());
}

int64_t dgeqrfOptimalWork(int n) {
    std::vector<double> a(static_cast<size_t>(n) * n), tau(n);
    double work = 0.0;
    const int query = -1;
    int info = 0;
    dgeqrf_(&n, &n, a.data(), &n, tau.data(), &work, &query, &info);
    EXPECT_EQ(info, 0);
    return static_cast<int64_t>(work);
}

int64_t dgeesOptimalWork(int n) {
    std::vector<double> a(static_cast<size_t>(n) * n), wr(n), wi(n), vs(a.size());
    double work = 0.0;
    const int query = -1;
    int sdim = 0, info = 0;
    dgees("V", "N", nullptr, &n, a.data(), &n, &sdim, wr.data(), wi.data(), vs.data(), &n, &work,
          &query, nullptr, &info);
    EXPECT_EQ(info, 0);
    return static_cast<int64_t>(work);
}

TEST_P(WorkspaceQueries, CoversWhatTheLibrariesAskFor) {
    const auto [n, p] = GetParam();
    const int64_t lwork = workspaceLength(n, p);
    EXPECT_GE(lwork, std::max<int64_t>(1, 2 * n)) << "ZGEES";
    EXPECT_GE(zgeesOptimalWork(n), 2 * n) << "ZGEES's query";
    EXPECT_GE(lwork, zgeqrfOptimalWork(n)) << "ZGEQRF";
    EXPECT_GE(lwork, dgeqrfOptimalWork(n)) << "DGEQRF";
    EXPECT_GE(lwork, std::max<int64_t>(1, 4 * n + std::min(p, n))) << "SB03OD";
    EXPECT_GE(lwork, std::max<int64_t>({1, 4 * n, 6 * n - 6})) << "SG03BD";
}

// A region of a scratch block, in doubles.
struct Region {
    const char* name;
    int64_t offset, length;
};

// The regions that one step of a path uses at the same time lie inside
// their block and do not overlap.
void expectDisjointWithin(const char* step, int64_t blockSize, const std::vector<Region>& regions) {
    SCOPED_TRACE(step);
    for (size_t i = 0; i < regions.size(); ++i) {
        const Region& r = regions[i];
        EXPECT_GE(r.offset, 0) << r.name;
        EXPECT_LE(r.offset + r.length, blockSize) << r.name << " overruns its block";
        for (size_t j = 0; j < i; ++j) {
            const Region& s = regions[j];
            EXPECT_TRUE(r.offset + r.length <= s.offset || s.offset + s.length <= r.offset)
                << r.name << " overlaps " << s.name;
        }
    }
}

// Every region that a path carves out of its blocks, sized by what its
// user needs (the libraries' queries and documented minima above, the
// solvers' stated work), fits its block, and the regions in use at the same
// time do not overlap.
TEST_P(WorkspaceQueries, LayoutsHoldTheirRegions) {
    const auto [n, p] = GetParam();
    const int64_t nn = int64_t{n} * n;
    // The real path without E: T and Us in one block, B Q in another; WR,
    // WI and the work region, which DGEES, the products of B's rows, the
    // factor solver and the back-transformation use in turn.
    for (char domain : {'C', 'D'}) {
        SCOPED_TRACE(std::string("real, no E, ") + domain);
        const SchurLayout layout = schurLayout(n, p, realWorkLength(n, p, domain));
        expectDisjointWithin("T and Us", layout.matrices, {{"T", 0, nn}, {"Us", nn, nn}});
        expectDisjointWithin("B Q", layout.rhs, {{"B Q", 0, int64_t{p} * n}});
        EXPECT_GE(layout.schurWork, dgeesOptimalWork(n)) << "DGEES's WORK";
        const Region eigenvalues = {"WR and WI", 0, 2 * int64_t{n}};
        expectDisjointWithin("DGEES", layout.work,
                             {eigenvalues, {"WORK", layout.region, layout.schurWork}});
        expectDisjointWithin("B Q", layout.work, {eigenvalues, {"a row of B", layout.region, n}});
        expectDisjointWithin(
            "factor solver", layout.work,
            {eigenvalues,
             {"solver work", layout.region, realFactorSolverWorkLength(n, p, domain)}});
        expectDisjointWithin(
            "back-transformation", layout.work,
            {eigenvalues, {"TAU and WORK", layout.region, backTransformWorkLength(n)}});
    }
    // The complex path: A, B and U in blocks of their own; Q and the work
    // region, which ZGEES, B Q and the solver use in turn; the
    // back-transformation's work in a block of its own.
    for (char domain : {'C', 'D'}) {
        SCOPED_TRACE(std::string("complex, ") + domain);
        const int64_t solverWork = factorSolverWorkLength(n, p, domain);
        const ComplexLayout layout = complexLayout(n, p, solverWork);
        expectDisjointWithin("A", layout.aWork, {{"A", 0, 2 * nn}});
        expectDisjointWithin("B", layout.bWork, {{"B", 0, 2 * int64_t{p} * n}});
        expectDisjointWithin("U", layout.factor, {{"U", 0, 2 * nn}});
        EXPECT_GE(layout.schurWork, zgeesOptimalWork(n)) << "ZGEES's WORK";
        EXPECT_GE(layout.productRows, std::min<int64_t>(p, 1)) << "rows of B per product";
        const Region q = {"Q", 0, 2 * nn};
        expectDisjointWithin("ZGEES", layout.schurBlock,
                             {q,
                              {"W", layout.work, 2 * int64_t{n}},
                              {"RWORK", layout.rwork, n},
                              {"WORK", layout.schurWorkAt, 2 * layout.schurWork}});
        expectDisjointWithin("B Q", layout.schurBlock,
                             {q, {"rows of B", layout.work, 2 * layout.productRows * n}});
        expectDisjointWithin("factor solver", layout.schurBlock,
                             {q, {"solver work", layout.work, 2 * solverWork}});
        expectDisjointWithin("back-transformation", layout.backTransform,
                             {{"T and WORK", 0, 2 * backTransformWorkLength(n)}});
        // Grabbed once A and B are released, the back-transformation's block
        // adds nothing to the peak from order 256 on.
        if (n >= 256) {
            EXPECT_LE(layout.backTransform, layout.aWork);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, WorkspaceQueries,
                         ::testing::Values(SizeCase{1, 1}, SizeCase{2, 5}, SizeCase{10, 3},
                                           SizeCase{22, 1}, SizeCase{43, 1}, SizeCase{44, 1},
                                           SizeCase{100, 300}, SizeCase{300, 2}, SizeCase{1000, 1},
                                           SizeCase{2000, 4000}),
                         [](const auto& info) {
                             return "n" + std::to_string(info.param.n) + "_p" +
                                    std::to_string(info.param.p);
                         });

// At the largest dimensions lwork still holds a copy of B (no wrap-around).
TEST(WorkspaceLength, DoesNotOverflowForLargeDimensions) {
    const int64_t big = std::numeric_limits<int32_t>::max();
    EXPECT_GE(workspaceLength(big, big), big * big);
    EXPECT_GE(workspaceLength(1, big), big);
}

// The largest problems whose blocks still fit 32-bit counts, found from the
// block sizes: without E the real path's largest block holds T and the
// reduced factor, 2 n^2 doubles. The complex path's is Q with the work
// region, 2 n^2 and twice the largest of the libraries' and the solver's
// work lengths; the solver's, n + (n - 1)^2 at most, keeps it below
// 4 n^2 + 2 n + 2.
TEST(SizesFit, RefusesJustPastTheBoundary) {
    const auto realFits = [](int64_t n) {
        return sizesFit(n, 1, false, false, realWorkLength(n, 1, 'C'));
    };
    EXPECT_TRUE(realFits(32767));   // 2,147,352,578 doubles
    EXPECT_FALSE(realFits(32768));  // 2^31
    const auto complexFits = [](int64_t n) {
        return sizesFit(n, 1, false, true, factorSolverWorkLength(n, 1, 'C'));
    };
    EXPECT_TRUE(complexFits(23000));
    EXPECT_FALSE(complexFits(32768));  // Q alone: 2^31 doubles
    // With E the real path takes the copies of A and E and one set of Schur
    // vectors in one block: 3 n^2 doubles.
    EXPECT_TRUE(sizesFit(26754, 1, true, false, 0));   // 2,147,329,548 doubles
    EXPECT_FALSE(sizesFit(26755, 1, true, false, 0));  // 2,147,490,075
}

TEST(SizesFit, RefusesATallRightHandSide) {
    const int32_t big = std::numeric_limits<int32_t>::max();
    EXPECT_TRUE(sizesFit(1, 1000, false, false, realWorkLength(1, 1000, 'C')));
    EXPECT_FALSE(sizesFit(2, big, false, false, realWorkLength(2, big, 'C')));  // B Q: 2 p
    EXPECT_FALSE(sizesFit(2, big / 2, false, true, factorSolverWorkLength(2, big / 2, 'C')));
    EXPECT_TRUE(sizesFit(0, big, false, false, 0));  // nothing to compute
}

}  // namespace

namespace {

// The real factor of a complex factor: u^T u = Re(uc^H uc) to rounding, u
// upper triangular with a non-negative diagonal; for uc = D ur (D unit
// phases, ur real with a positive diagonal) uc^H uc = ur^T ur, whose
// Cholesky factor is ur itself.
TEST(RealFactorOfComplex, FactorsTheRealPartOfTheGramMatrix) {
    for (const int n : {1, 7, 40}) {
        SCOPED_TRACE(n);
        const Matrix m = randomMatrix(n, n, static_cast<uint32_t>(90 + n), true);
        const Matrix phases = randomMatrix(1, n, static_cast<uint32_t>(190 + n));
        std::vector<dcomplex> general(static_cast<size_t>(n) * n, 0.0), rotated = general;
        std::vector<double> ur(static_cast<size_t>(n) * n, 0.0);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i) {
                const size_t k = static_cast<size_t>(j) * n + i;
                general[k] = dcomplex(m.real[k], m.imag[k]);
                ur[k] = i == j ? 1.0 + std::abs(m.real[k]) : m.real[k];
                rotated[k] = std::polar(1.0, phases(0, i)) * ur[k];
            }
        std::vector<double> work(static_cast<size_t>(realFactorOfComplexWorkLength(n)));
        std::vector<double> u(static_cast<size_t>(n) * n);
        realFactorOfComplex(n, general.data(), u.data(), work.data());
        double difference = 0.0, size = 0.0;
        for (int j = 0; j < n; ++j) {
            EXPECT_GE(u[static_cast<size_t>(j) * n + j], 0.0);
            for (int i = j + 1; i < n; ++i) EXPECT_EQ(u[static_cast<size_t>(j) * n + i], 0.0);
            for (int i = 0; i < n; ++i) {
                double real = 0.0;
                dcomplex complex = 0.0;
                for (int k = 0; k < n; ++k) {
                    real += u[static_cast<size_t>(i) * n + k] * u[static_cast<size_t>(j) * n + k];
                    complex += std::conj(general[static_cast<size_t>(i) * n + k]) *
                               general[static_cast<size_t>(j) * n + k];
                }
                difference += (real - complex.real()) * (real - complex.real());
                size += std::norm(complex);
            }
        }
        EXPECT_LT(std::sqrt(difference / size), 100 * std::numeric_limits<double>::epsilon());
        realFactorOfComplex(n, rotated.data(), u.data(), work.data());
        for (size_t k = 0; k < u.size(); ++k)
            EXPECT_NEAR(u[k], ur[k], 1e-12 * (1.0 + std::abs(ur[k])));
    }
}

}  // namespace
