// The low-rank solver on the generated models at small orders: the
// certificate against a dense residual, the agreement of X = L^H L with the
// dense path's X = U^H U, complex data, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "lowrank/dense.h"
#include "tests/support/harness.h"
#include "tests/support/sparse_models.h"

namespace {

using Dense = std::vector<dcomplex>;  // n x n, column-major

// A problem in the module's convention: A^H X E + E^H X A + B^H B = 0 (or
// the discrete equation), B p x n.
struct Problem {
    char domain = 'C';
    int64_t n = 0, p = 0;
    CscMatrix a, e;
    bool hasE = false;
    std::vector<double> b;      // p x n, interleaved when complex
    bool complex = false;       // B complex (A and E are real here unless imagA is set)
    std::vector<double> imagA;  // imaginary parts of A's entries, when complex
};

// The observability form of a model: the module's equation with B = C.
Problem observability(const SparseModel& m) {
    Problem p;
    p.domain = m.domain;
    p.n = m.n;
    p.p = m.outputs;
    p.a = m.a;
    p.e = m.e;
    p.hasE = m.hasE;
    p.b = m.c;
    return p;
}

// The controllability form: the module's equation for A^T, E^T and B^T.
Problem controllability(const SparseModel& m) {
    Problem p;
    p.domain = m.domain;
    p.n = m.n;
    p.p = m.inputs;
    p.a = m.a.transposed();
    if (m.hasE) p.e = m.e.transposed();
    p.hasE = m.hasE;
    p.b.assign(m.b.size(), 0.0);
    for (int64_t i = 0; i < m.n; ++i) {
        for (int64_t j = 0; j < p.p; ++j) p.b[j + i * p.p] = m.b[i + j * m.n];
    }
    return p;
}

LowRankResult solveLowRank(const Problem& p, const LowRankOptions& options = {}) {
    std::vector<double> aValues;
    SparseMatrixView a = p.a.view();
    if (!p.imagA.empty()) {
        for (size_t k = 0; k < p.imagA.size(); ++k) {
            aValues.push_back(p.a.values[k]);
            aValues.push_back(p.imagA[k]);
        }
        a.values = aValues.data();
        a.complex = true;
    }
    const SparseMatrixView e = p.e.view();
    const DenseMatrixView b{p.p, p.n, p.b.data(), p.complex};
    return lowRankFactor(p.domain, a, p.hasE ? &e : nullptr, b, options);
}

Dense denseOf(const CscMatrix& m, const std::vector<double>& imag = {}) {
    Dense d(static_cast<size_t>(m.rows * m.columns));
    for (int64_t j = 0; j < m.columns; ++j) {
        for (int64_t k = m.starts[j]; k < m.starts[j + 1]; ++k) {
            d[m.rowIndices[k] + j * m.rows] += dcomplex(m.values[k], imag.empty() ? 0.0 : imag[k]);
        }
    }
    return d;
}

Dense identity(int64_t n) {
    Dense d(static_cast<size_t>(n * n));
    for (int64_t i = 0; i < n; ++i) d[i + i * n] = 1.0;
    return d;
}

// op(X) Y for n x n matrices, op(X) = X or X^H.
Dense product(const Dense& x, const Dense& y, int64_t n, bool conjugateFirst = false) {
    Dense z(x.size());
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t l = 0; l < n; ++l) {
            const dcomplex ylj = y[l + j * n];
            if (ylj == 0.0) continue;
            for (int64_t i = 0; i < n; ++i) {
                z[i + j * n] += (conjugateFirst ? std::conj(x[l + i * n]) : x[i + l * n]) * ylj;
            }
        }
    }
    return z;
}

double frobenius(const Dense& x) {
    double sum = 0.0;
    for (const dcomplex& v : x) sum += std::norm(v);
    return std::sqrt(sum);
}

double spectralNorm(Dense x, int64_t n) {
    return hermitianNorm(n, x.data(), n);  // x Hermitian
}

// X = L^H L from the solver's factor.
Dense gramOfFactor(const LowRankResult& r) {
    const int64_t k = r.rank, n = r.order;
    Dense l(static_cast<size_t>(k * n));
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = r.complex ? dcomplex(r.factor[2 * i], r.factor[2 * i + 1]) : dcomplex(r.factor[i]);
    }
    Dense x(static_cast<size_t>(n * n));
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < n; ++i) {
            dcomplex sum = 0.0;
            for (int64_t t = 0; t < k; ++t) sum += std::conj(l[t + i * k]) * l[t + j * k];
            x[i + j * n] = sum;
        }
    }
    return x;
}

// The equation's left-hand side at X, formed densely, and ||B^H B||_2.
Dense denseResidual(const Problem& p, const Dense& x, double& normB) {
    const int64_t n = p.n;
    const Dense a = denseOf(p.a, p.imagA), e = p.hasE ? denseOf(p.e) : identity(n);
    Dense bb(static_cast<size_t>(n * n));
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            dcomplex sum = 0.0;
            for (int64_t t = 0; t < p.p; ++t) {
                const size_t ti = static_cast<size_t>(t + i * p.p),
                             tj = static_cast<size_t>(t + j * p.p);
                const dcomplex bi = p.complex ? dcomplex(p.b[2 * ti], p.b[2 * ti + 1]) : p.b[ti];
                const dcomplex bj = p.complex ? dcomplex(p.b[2 * tj], p.b[2 * tj + 1]) : p.b[tj];
                sum += std::conj(bi) * bj;
            }
            bb[i + j * n] = sum;
        }
    }
    normB = spectralNorm(bb, n);
    Dense r(bb);
    if (p.domain == 'C') {
        const Dense xe = product(x, e, n), xa = product(x, a, n);
        const Dense t1 = product(a, xe, n, true), t2 = product(e, xa, n, true);
        for (size_t i = 0; i < r.size(); ++i) r[i] += t1[i] + t2[i];
    } else {
        const Dense xa = product(x, a, n), xe = product(x, e, n);
        const Dense t1 = product(a, xa, n, true), t2 = product(e, xe, n, true);
        for (size_t i = 0; i < r.size(); ++i) r[i] += t1[i] - t2[i];
    }
    return r;
}

Matrix moduleMatrix(const Dense& d, int64_t rows, int64_t columns, bool complex) {
    std::vector<dcomplex> z(d.begin(), d.end());
    Matrix m = fromInterleaved(static_cast<int32_t>(rows), static_cast<int32_t>(columns), z);
    if (!complex) {
        m.complex = false;
        m.imag.clear();
    }
    return m;
}

// X = U^H U for the module's n x n factor.
Dense gramOfFactor(const Matrix& u) {
    const int64_t n = u.columns;
    const std::vector<dcomplex> z = interleaved(u);
    Dense x(static_cast<size_t>(n * n));
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < n; ++i) {
            dcomplex sum = 0.0;
            for (int64_t t = 0; t <= std::min(i, j); ++t)
                sum += std::conj(z[t + i * n]) * z[t + j * n];
            x[i + j * n] = sum;
        }
    }
    return x;
}

// X = U^H U from the module's dense path.
Dense denseModuleSolution(const Problem& p) {
    const bool complex = p.complex || !p.imagA.empty();
    const Matrix a = moduleMatrix(denseOf(p.a, p.imagA), p.n, p.n, complex);
    const Matrix e = p.hasE ? moduleMatrix(denseOf(p.e), p.n, p.n, false) : Matrix();
    Dense b(static_cast<size_t>(p.p * p.n));
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = p.complex ? dcomplex(p.b[2 * i], p.b[2 * i + 1]) : dcomplex(p.b[i]);
    }
    const Matrix bm = moduleMatrix(b, p.p, p.n, p.complex);
    const char domain[2] = {p.domain, '\0'};
    const CallResult result = solve(domain, a, p.hasE ? &e : nullptr, bm);
    EXPECT_EQ(result.status, 0) << result.identifier << ": " << result.message;
    return result.returned ? gramOfFactor(result.output) : Dense();
}

struct ModelCase {
    const char* name;
    std::function<SparseModel()> model;
    bool controllabilityForm;
    bool expectCholesky;
    bool expectComplexShifts;
};

void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.name; }

class LowRankModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(LowRankModelTest, CertifiedFactorAgreesWithTheDensePath) {
    const ModelCase& c = GetParam();
    const SparseModel model = c.model();
    const Problem p = c.controllabilityForm ? controllability(model) : observability(model);
    const double tolerance = 1e-10;
    const LowRankResult r = solveLowRank(p);

    ASSERT_EQ(r.order, p.n);
    EXPECT_FALSE(r.complex);
    EXPECT_GT(r.rank, 0);
    EXPECT_LT(r.rank, p.n);
    EXPECT_EQ(r.factor.size(), static_cast<size_t>(r.rank * r.order));
    EXPECT_LE(r.residual, tolerance);
    EXPECT_LE(r.iterationResidual, tolerance / 2);
    EXPECT_EQ(static_cast<size_t>(r.shifts), r.shiftValues.size());
    EXPECT_EQ(r.cholesky, c.expectCholesky);
    bool complexShift = false;
    for (const dcomplex& s : r.shiftValues) {
        EXPECT_LT(s.real(), 0.0);
        complexShift = complexShift || s.imag() != 0.0;
    }
    EXPECT_EQ(complexShift, c.expectComplexShifts);

    // The certificate against the residual formed densely from X = L^H L.
    const Dense x = gramOfFactor(r);
    double normB = 0.0;
    const Dense residual = denseResidual(p, x, normB);
    const double dense = spectralNorm(residual, p.n) / normB;
    EXPECT_LE(dense, tolerance);
    EXPECT_NEAR(dense, r.residual, 1e-2 * tolerance);

    // X against the dense path's U^H U.
    const Dense xDense = denseModuleSolution(p);
    ASSERT_EQ(xDense.size(), x.size());
    Dense difference(x.size());
    for (size_t i = 0; i < x.size(); ++i) difference[i] = x[i] - xDense[i];
    EXPECT_LE(frobenius(difference), 1e-8 * frobenius(xDense));
}

INSTANTIATE_TEST_SUITE_P(
    Models, LowRankModelTest,
    ::testing::Values(
        ModelCase{"heatObservability", [] { return heatModel(12); }, false, true, false},
        ModelCase{"heatControllability", [] { return heatModel(12); }, true, true, false},
        ModelCase{"heatDiscrete", [] { return heatModel(12, 'D'); }, true, true, false},
        ModelCase{"convectionDiffusion", [] { return convectionDiffusionModel(14); }, true, false,
                  true},
        ModelCase{"convectionDiffusionDiscrete",
                  [] { return convectionDiffusionModel(14, 200.0, 'D'); }, false, false, true},
        ModelCase{"tripleChain", [] { return tripleChainModel(20); }, true, false, true},
        ModelCase{"tripleChainObservability", [] { return tripleChainModel(20); }, false, false,
                  true},
        ModelCase{"tripleChainDiscrete", [] { return tripleChainModel(20, 'D'); }, true, false,
                  true}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

// Complex data: a heat model with an imaginary diagonal (A complex, no E),
// and the same with complex B and with E.
TEST(LowRankComplex, ComplexDataGivesAComplexCertifiedFactor) {
    for (const bool withE : {false, true}) {
        const SparseModel model = heatModel(10);
        Problem p = controllability(model);
        p.imagA.assign(p.a.values.size(), 0.0);
        for (int64_t j = 0; j < p.n; ++j) {
            for (int64_t k = p.a.starts[j]; k < p.a.starts[j + 1]; ++k) {
                if (p.a.rowIndices[k] == j) p.imagA[k] = 300.0 * std::sin(0.37 * j);
            }
        }
        // B complex: the real inputs times (1 + 2i).
        std::vector<double> b;
        for (double v : p.b) {
            b.push_back(v);
            b.push_back(2.0 * v);
        }
        p.b = b;
        p.complex = true;
        if (withE) {
            p.hasE = true;
            std::vector<int64_t> rows, columns;
            std::vector<double> values;
            for (int64_t i = 0; i < p.n; ++i) {
                rows.push_back(i);
                columns.push_back(i);
                values.push_back(1.0 + 0.5 * std::cos(0.1 * i));
                if (i + 1 < p.n) {
                    rows.push_back(i + 1);
                    columns.push_back(i);
                    values.push_back(0.1);
                }
            }
            p.e = fromTriplets(p.n, p.n, rows, columns, values);
        }
        const LowRankResult r = solveLowRank(p);
        EXPECT_TRUE(r.complex);
        EXPECT_FALSE(r.cholesky);
        EXPECT_LE(r.residual, 1e-10);
        double normB = 0.0;
        const Dense residual = denseResidual(p, gramOfFactor(r), normB);
        EXPECT_LE(spectralNorm(residual, p.n) / normB, 1e-10) << "withE " << withE;
        if (!withE) {
            // The module's complex path (it takes no E with complex data).
            const Dense x = gramOfFactor(r), xDense = denseModuleSolution(p);
            ASSERT_EQ(x.size(), xDense.size());
            Dense difference(x.size());
            for (size_t i = 0; i < x.size(); ++i) difference[i] = x[i] - xDense[i];
            EXPECT_LE(frobenius(difference), 1e-8 * frobenius(xDense));
        }
    }
}

// The discrete triple chain at n = 6002: X lies mostly on modes near the
// unit circle, where A^H X A and E^H X E nearly cancel. Formed apart they
// left the certificate at 5e-10; the Cayley form with A - E and A + E formed
// entry by entry certifies the factor to the tolerance.
TEST(LowRankCertificate, DiscreteModesNearTheUnitCircleAreCertified) {
    const LowRankResult r = solveLowRank(controllability(tripleChainModel(1000, 'D')));
    EXPECT_LE(r.residual, 1e-10);
    EXPECT_LE(r.iterationResidual, 0.5e-10);
}

TEST(LowRankEdges, NoRowsOrZeroBGiveTheEmptyFactor) {
    Problem p = controllability(heatModel(5));
    p.b.assign(p.b.size(), 0.0);
    LowRankResult r = solveLowRank(p);
    EXPECT_EQ(r.rank, 0);
    EXPECT_EQ(r.order, p.n);
    EXPECT_TRUE(r.factor.empty());
    EXPECT_EQ(r.residual, 0.0);
    p.p = 0;
    p.b.clear();
    r = solveLowRank(p);
    EXPECT_EQ(r.rank, 0);
    EXPECT_EQ(r.shifts, 0);
}

// Entries given twice are added, in any order within a column.
TEST(LowRankEdges, DuplicateAndUnsortedEntriesAreAdded) {
    const Problem p = controllability(convectionDiffusionModel(8));
    Problem q = p;
    // Every entry split in two halves, listed in reverse order within its column.
    q.a.rowIndices.clear();
    q.a.values.clear();
    for (int64_t j = 0; j < p.n; ++j) {
        q.a.starts[j] = static_cast<int64_t>(q.a.rowIndices.size());
        for (int64_t k = p.a.starts[j + 1] - 1; k >= p.a.starts[j]; --k) {
            for (int half = 0; half < 2; ++half) {
                q.a.rowIndices.push_back(p.a.rowIndices[k]);
                q.a.values.push_back(0.5 * p.a.values[k]);
            }
        }
    }
    q.a.starts[p.n] = static_cast<int64_t>(q.a.rowIndices.size());
    const LowRankResult r = solveLowRank(p), s = solveLowRank(q);
    EXPECT_EQ(r.rank, s.rank);
    EXPECT_EQ(r.shifts, s.shifts);
    EXPECT_LE(s.residual, 1e-10);
}

struct Refusal {
    const char* name;
    std::function<void(Problem&, LowRankOptions&)> change;
    LowRankErrorKind kind;
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class LowRankRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(LowRankRefusalTest, IsRefusedWithItsKind) {
    const Refusal& c = GetParam();
    Problem p = controllability(heatModel(6));
    LowRankOptions options;
    c.change(p, options);
    try {
        solveLowRank(p, options);
        FAIL() << "no error";
    } catch (const LowRankError& error) {
        EXPECT_EQ(error.kind, c.kind) << error.what();
        EXPECT_FALSE(std::string(error.what()).empty());
        if (error.kind == LowRankErrorKind::notConverged) {
            EXPECT_GT(error.residual, 0.0) << error.what();
        }
    }
}

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
using K = LowRankErrorKind;

INSTANTIATE_TEST_SUITE_P(
    Cases, LowRankRefusalTest,
    ::testing::Values(
        Refusal{"domain", [](Problem& p, LowRankOptions&) { p.domain = 'X'; }, K::invalidArgument},
        // B is p x (n - 1) while A stays n x n.
        Refusal{"bWrongColumns",
                [](Problem& p, LowRankOptions&) {
                    --p.n;
                    p.b.resize(static_cast<size_t>(p.p * p.n));
                },
                K::invalidArgument},
        Refusal{"eWrongSize",
                [](Problem& p, LowRankOptions&) {
                    p.hasE = true;
                    p.e = heatModel(5).a;
                },
                K::invalidArgument},
        Refusal{"rowIndexOutOfRange", [](Problem& p, LowRankOptions&) { p.a.rowIndices[3] = p.n; },
                K::invalidArgument},
        Refusal{"decreasingStarts",
                [](Problem& p, LowRankOptions&) { p.a.starts[2] = p.a.starts[3] + 1; },
                K::invalidArgument},
        Refusal{"nanInA", [](Problem& p, LowRankOptions&) { p.a.values[5] = nan; }, K::nonFinite},
        Refusal{"infInB", [](Problem& p, LowRankOptions&) { p.b[1] = -inf; }, K::nonFinite},
        Refusal{"zeroTolerance", [](Problem&, LowRankOptions& o) { o.tolerance = 0.0; },
                K::invalidArgument},
        Refusal{"toleranceOne", [](Problem&, LowRankOptions& o) { o.tolerance = 1.0; },
                K::invalidArgument},
        Refusal{"nanTolerance", [](Problem&, LowRankOptions& o) { o.tolerance = nan; },
                K::invalidArgument},
        Refusal{"negativeRankLimit", [](Problem&, LowRankOptions& o) { o.maxRank = -1; },
                K::invalidArgument},
        Refusal{"rankLimitTooLarge",
                [](Problem&, LowRankOptions& o) { o.maxRank = int64_t{1} << 31; }, K::tooLarge},
        Refusal{"rankLimitReached", [](Problem&, LowRankOptions& o) { o.maxRank = 9; },
                K::notConverged},
        Refusal{"toleranceBelowRounding", [](Problem&, LowRankOptions& o) { o.tolerance = 1e-19; },
                K::notConverged},
        // -A is positive definite: every eigenvalue is unstable.
        Refusal{"unstable",
                [](Problem& p, LowRankOptions&) {
                    for (double& v : p.a.values) v = -v;
                },
                K::notConverged},
        // A + 40 I: the heat model's smallest eigenvalues (about -19.7 and
        // -49) become unstable, the others stay stable.
        Refusal{"partlyUnstable",
                [](Problem& p, LowRankOptions&) {
                    for (int64_t j = 0; j < p.n; ++j) {
                        for (int64_t k = p.a.starts[j]; k < p.a.starts[j + 1]; ++k) {
                            if (p.a.rowIndices[k] == j) p.a.values[k] += 40.0;
                        }
                    }
                },
                K::notConverged},
        // Skew-symmetric A: every eigenvalue on the imaginary axis.
        Refusal{"imaginaryAxis",
                [](Problem& p, LowRankOptions&) {
                    std::vector<int64_t> rows, columns;
                    std::vector<double> values;
                    for (int64_t i = 0; i + 1 < p.n; ++i) {
                        rows.push_back(i);
                        columns.push_back(i + 1);
                        values.push_back(1.0 + i);
                        rows.push_back(i + 1);
                        columns.push_back(i);
                        values.push_back(-1.0 - i);
                    }
                    p.a = fromTriplets(p.n, p.n, rows, columns, values);
                },
                K::notConverged}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Edge cases of the data: extreme scales of B, matrices without entries,
// an unstable part that B does not reach, limits that do not fit.
struct EdgeCase {
    const char* name;
    std::function<Problem()> problem;
    LowRankOptions options;
    // The kind of the refusal, or none for a certified factor.
    std::optional<LowRankErrorKind> refusal;
};

void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }

Problem scaledB(Problem p, double factor) {
    for (double& v : p.b) v *= factor;
    return p;
}

// -I of order 2 and B = [s, s]: X = B^T B / 2, L = B / sqrt(2) up to a rotation.
Problem negativeIdentity(double s) {
    Problem p;
    p.n = 2;
    p.p = 1;
    p.a = fromTriplets(2, 2, {0, 1}, {0, 1}, {-1.0, -1.0});
    p.b = {s, s};
    return p;
}

// n x n without a stored entry.
CscMatrix noEntries(int64_t n) { return fromTriplets(n, n, {}, {}, {}); }

Problem zeroA(char domain) {
    Problem p;
    p.domain = domain;
    p.n = 50;
    p.p = 1;
    p.a = noEntries(p.n);
    p.b.assign(50, 1.0);
    return p;
}

// The heat model's controllability equation with one more state, decoupled,
// at eigenvalue +1 ('C') or 2 ('D'), which B does not reach.
Problem unreachedUnstableState(char domain) {
    Problem p = controllability(heatModel(8, domain));
    const int64_t n = p.n + 1;
    std::vector<int64_t> rows, columns;
    std::vector<double> values;
    for (int64_t j = 0; j < p.n; ++j) {
        for (int64_t k = p.a.starts[j]; k < p.a.starts[j + 1]; ++k) {
            rows.push_back(p.a.rowIndices[k]);
            columns.push_back(j);
            values.push_back(p.a.values[k]);
        }
    }
    rows.push_back(p.n);
    columns.push_back(p.n);
    values.push_back(domain == 'C' ? 1.0 : 2.0);
    p.a = fromTriplets(n, n, rows, columns, values);
    if (p.hasE) {
        rows.clear();
        columns.clear();
        values.clear();
        for (int64_t j = 0; j < p.n; ++j) {
            for (int64_t k = p.e.starts[j]; k < p.e.starts[j + 1]; ++k) {
                rows.push_back(p.e.rowIndices[k]);
                columns.push_back(j);
                values.push_back(p.e.values[k]);
            }
        }
        rows.push_back(p.n);
        columns.push_back(p.n);
        values.push_back(1.0);
        p.e = fromTriplets(n, n, rows, columns, values);
    }
    std::vector<double> b(static_cast<size_t>(p.p * n), 0.0);
    std::copy(p.b.begin(), p.b.end(), b.begin());
    p.b = b;
    p.n = n;
    return p;
}

LowRankOptions withRankLimit(int64_t limit) {
    LowRankOptions o;
    o.maxRank = limit;
    return o;
}

class LowRankEdgeCaseTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(LowRankEdgeCaseTest, IsCertifiedOrRefusedWithItsKind) {
    const EdgeCase& c = GetParam();
    const Problem p = c.problem();
    if (c.refusal) {
        try {
            solveLowRank(p, c.options);
            FAIL() << "no error";
        } catch (const LowRankError& error) {
            EXPECT_EQ(error.kind, *c.refusal) << error.what();
        }
        return;
    }
    LowRankResult r = solveLowRank(p, c.options);
    ASSERT_GT(r.rank, 0) << "a nonzero B needs a nonzero factor";
    EXPECT_LE(r.residual, c.options.tolerance);
    // The dense residual of 2^-k L for 2^-k B, max |2^-k B| in [1, 2): the
    // same relative residual, formed without overflow or underflow.
    Problem q = p;
    const double largest = std::abs(*std::max_element(
        q.b.begin(), q.b.end(), [](double x, double y) { return std::abs(x) < std::abs(y); }));
    const int k = std::ilogb(largest);
    for (double& v : q.b) v = std::ldexp(v, -k);
    for (double& v : r.factor) v = std::ldexp(v, -k);
    double normB = 0.0;
    const Dense residual = denseResidual(q, gramOfFactor(r), normB);
    ASSERT_GT(normB, 0.0);
    EXPECT_LE(spectralNorm(residual, q.n) / normB, c.options.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LowRankEdgeCaseTest,
    ::testing::Values(
        // ||B^H B|| underflows: once an empty factor with residual 0.
        EdgeCase{"tinyBOnMinusIdentity", [] { return negativeIdentity(1e-165); }, {}, {}},
        EdgeCase{"tinyBDiscrete",
                 [] {
                     Problem p = negativeIdentity(1e-165);
                     p.domain = 'D';
                     p.a.values = {0.5, -0.25};
                     return p;
                 },
                 {},
                 {}},
        // Once refused with a meaningless certificate, and as having no usable shift.
        EdgeCase{
            "heatTinyB", [] { return scaledB(controllability(heatModel(8)), 1e-160); }, {}, {}},
        EdgeCase{"heatHugeB", [] { return scaledB(controllability(heatModel(8)), 1e154); }, {}, {}},
        EdgeCase{"heatHugeBDiscrete",
                 [] { return scaledB(controllability(heatModel(8, 'D')), 1e154); },
                 {},
                 {}},
        // An empty pattern is the zero matrix: X = B^H B in 'D'.
        EdgeCase{"zeroADiscrete", [] { return zeroA('D'); }, {}, {}},
        EdgeCase{"zeroAContinuous", [] { return zeroA('C'); }, {}, LowRankErrorKind::singular},
        EdgeCase{"zeroE",
                 [] {
                     Problem p = zeroA('D');
                     p.a = controllability(heatModel(5)).a.transposed();
                     p.n = 25;
                     p.b.assign(25, 1.0);
                     p.hasE = true;
                     p.e = noEntries(25);
                     return p;
                 },
                 {},
                 LowRankErrorKind::singular},
        // Once certified and returned (rank 15, residual 1.5e-11).
        EdgeCase{"unstableStateThatBMisses",
                 [] { return unreachedUnstableState('C'); },
                 {},
                 LowRankErrorKind::notStable},
        EdgeCase{"unstableStateThatBMissesDiscrete",
                 [] { return unreachedUnstableState('D'); },
                 {},
                 LowRankErrorKind::notStable},
        EdgeCase{"rankLimitOf2To62", [] { return controllability(heatModel(5)); },
                 withRankLimit(int64_t{1} << 62), LowRankErrorKind::tooLarge}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// The factorizations of a batch on several threads, or one at a time for a
// budget that holds one, give the factor of one thread bit for bit.
TEST(LowRankThreads, EveryThreadCountGivesTheSameFactorBitForBit) {
    for (const Problem& p :
         {controllability(convectionDiffusionModel(14)), controllability(heatModel(12)),
          observability(tripleChainModel(20)), controllability(massSpringChainModel(150, 'D'))}) {
        LowRankOptions one;
        one.threads = 1;
        const LowRankResult reference = solveLowRank(p, one);
        for (const auto& [threads, budget] :
             {std::pair{3, 0.0}, std::pair{8, 0.0}, std::pair{4, 1.0}}) {
            LowRankOptions options;
            options.threads = threads;
            options.memoryBudget = budget;
            const LowRankResult r = solveLowRank(p, options);
            EXPECT_EQ(r.factor, reference.factor) << "threads " << threads << " budget " << budget;
            EXPECT_EQ(r.shiftValues, reference.shiftValues);
            EXPECT_EQ(r.residual, reference.residual);
            EXPECT_EQ(r.concurrentFactorizations > 1, budget == 0.0 && r.solves > 1);
        }
    }
}

// No more solves than the plain batches of projection shifts (each batch's
// Ritz values on its own columns, used in turn), on the damped chain and the
// generated models.
TEST(LowRankShifts, NoMoreSolvesThanPlainProjectionBatches) {
    for (const Problem& p :
         {controllability(massSpringChainModel(300)), observability(massSpringChainModel(300, 'D')),
          controllability(convectionDiffusionModel(16)), controllability(heatModel(16)),
          controllability(tripleChainModel(30))}) {
        LowRankOptions plain;
        plain.shifts = LowRankOptions::Shifts::plainBatches;
        const LowRankResult pooled = solveLowRank(p);
        try {
            const LowRankResult baseline = solveLowRank(p, plain);
            EXPECT_LE(pooled.solves, baseline.solves) << "n " << p.n;
        } catch (const LowRankError& error) {
            // The baseline stalled where the pooled shifts converged.
            EXPECT_EQ(error.kind, LowRankErrorKind::notConverged) << error.what();
        }
    }
}

// The compression keeps within 10 % of the fewest directions that still
// meet the tolerance: the returned L truncated to rank / 1.1 directions (its
// largest) misses it, by the dense residual.
TEST(LowRankCompression, RankIsWithinTenPercentOfTheSmallestTruncation) {
    for (const Problem& p :
         {controllability(heatModel(12)), controllability(convectionDiffusionModel(14)),
          controllability(tripleChainModel(20)), controllability(heatModel(12, 'D'))}) {
        const LowRankResult r = solveLowRank(p);
        const int64_t k = r.rank, n = r.order;
        const int64_t fewer = static_cast<int64_t>(std::ceil(static_cast<double>(k) / 1.1)) - 1;
        ASSERT_GT(fewer, 0);
        // L L^T = V diag V^T; the truncation is V_f^T L for the f largest.
        std::vector<double> llt(static_cast<size_t>(k * k));
        gemm("N", "T", k, k, n, 1.0, r.factor.data(), k, r.factor.data(), k, 0.0, llt.data(), k);
        hermitianEigen(k, llt.data(), k, true);
        LowRankResult truncated = r;
        truncated.rank = fewer;
        truncated.factor.assign(static_cast<size_t>(fewer * n), 0.0);
        gemm("T", "N", fewer, n, k, 1.0, llt.data() + (k - fewer) * k, k, r.factor.data(), k, 0.0,
             truncated.factor.data(), fewer);
        double normB = 0.0;
        const Dense kept = denseResidual(p, gramOfFactor(r), normB);
        EXPECT_LE(spectralNorm(kept, p.n) / normB, 1e-10);
        const Dense residual = denseResidual(p, gramOfFactor(truncated), normB);
        EXPECT_GT(spectralNorm(residual, p.n) / normB, 1e-10) << "rank " << k << ", n " << p.n;
    }
}

// The second-order route (shifted systems through s^2 M - s D + K) and the
// first-order route on the same model agree: both certified, X = L^H L the
// same to the tolerance's order, in both domains and both orientations
// (observability: the pencil (A, E); controllability: (A^H, E^H)).
TEST(LowRankSecondOrder, AgreesWithTheFirstOrderRoute) {
    for (const char domain : {'C', 'D'}) {
        SecondOrderModel model = massSpringChain(120);
        // For 'D' the pencil's eigenvalues inside the unit circle: with the
        // masses 100 times heavier, |lambda| <= ||D|| / min M, about 0.2.
        if (domain == 'D') {
            for (double& v : model.mass.values) v *= 100.0;
        }
        const SparseModel first = firstOrderModel(model);
        for (const bool transposed : {false, true}) {
            Problem p = transposed ? controllability(first) : observability(first);
            p.domain = domain;
            const LowRankResult r = solveLowRank(p);
            const SecondOrderView view{model.mass.view(), model.damping.view(),
                                       model.stiffness.view(), transposed};
            const DenseMatrixView b{p.p, p.n, p.b.data(), false};
            const LowRankResult s = lowRankSecondOrderFactor(domain, view, b);
            EXPECT_LE(s.residual, 1e-10);
            double normB = 0.0;
            const Dense xs = gramOfFactor(s), xf = gramOfFactor(r);
            const Dense residual = denseResidual(p, xs, normB);
            EXPECT_LE(spectralNorm(residual, p.n) / normB, 1e-10) << domain << transposed;
            Dense difference(xs.size());
            for (size_t i = 0; i < xs.size(); ++i) difference[i] = xs[i] - xf[i];
            EXPECT_LE(frobenius(difference), 1e-7 * frobenius(xf)) << domain << transposed;
        }
    }
}

}  // namespace

namespace {

// The complex Hermitian eigenvalues at orders where OpenBLAS 0.3.21's ZGEMV
// read past the workspace of ZHEEV (and at 300 crashed), against those of
// the real symmetric embedding [Re H, -Im H; Im H, Re H], each twice there.
TEST(DenseSteps, HermitianEigenvaluesMatchTheRealEmbedding) {
    for (const int64_t n : {110, 122, 300}) {
        std::vector<dcomplex> h(static_cast<size_t>(n * n));
        std::vector<double> embedding(static_cast<size_t>(4 * n * n));
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t i = 0; i <= j; ++i) {
                const dcomplex value(std::cos(0.7 * i + 1.3 * j), i == j ? 0.0 : std::sin(i * j));
                h[i + j * n] = value;
                h[j + i * n] = std::conj(value);
            }
        }
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t i = 0; i < n; ++i) {
                const dcomplex value = h[i + j * n];
                embedding[i + j * 2 * n] = value.real();
                embedding[(i + n) + (j + n) * 2 * n] = value.real();
                embedding[(i + n) + j * 2 * n] = value.imag();
                embedding[i + (j + n) * 2 * n] = -value.imag();
            }
        }
        const std::vector<double> w = hermitianEigen(n, h.data(), n, true);
        const std::vector<double> twice = hermitianEigen(2 * n, embedding.data(), 2 * n, false);
        for (int64_t i = 0; i < n; ++i) {
            EXPECT_NEAR(w[i], twice[2 * i], 1e-10 * n) << "n " << n << " i " << i;
            EXPECT_NEAR(w[i], twice[2 * i + 1], 1e-10 * n) << "n " << n << " i " << i;
        }
    }
}

}  // namespace
