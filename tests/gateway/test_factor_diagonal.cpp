// The factor is the Cholesky factor: upper triangular with a real,
// non-negative diagonal, on every route through the module. For a positive
// definite X that factor is unique, so every route must return the same U.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "tests/support/harness.h"

namespace {

enum class Route {
    realPlain,         // SB03OD, A not lower Hessenberg
    realTransposed,    // SB03OD on A^T, then DGEQRF
    pencilPlain,       // SG03BD
    pencilTransposed,  // SG03BD on A^T and E^T, then DGEQRF
    complexPlain,      // ZGEES, solver, ZGEQRF
    complexReversed,   // the same with the unknowns reversed
};

struct DiagonalCase {
    const char* name;
    Route route;
    char domain;
    bool fixture;  // the tf2ss model below; otherwise random data of order 12
};

void PrintTo(const DiagonalCase& c, std::ostream* out) { *out << c.name; }

// scipy.signal.tf2ss([1, 2], [1, 6, 11, 6, 1.5]) has the companion matrix
// A below and B = e_1; the observability-style call gramchol("C", A^T, [],
// B^T) went through the transposed form and came back with negative
// diagonal entries.
Matrix companionTransposed() {
    return conjugateTransposed(fromRows(4, 4,
                                        {-6.0, -11.0, -6.0, -1.5, 1.0, 0.0, 0.0, 0.0,  //
                                         0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0}));
}

// Real data flagged complex, with imaginary parts zero.
void flagComplex(Matrix& m) {
    m.complex = true;
    m.imag.assign(m.real.size(), 0.0);
}

// Zeroes everything above the first superdiagonal: lower Hessenberg.
void makeLowerHessenberg(Matrix& m) {
    for (int32_t c = 0; c < m.columns; ++c)
        for (int32_t r = 0; r + 1 < c; ++r) {
            m(r, c) = 0.0;
            if (m.complex) m.imag[static_cast<size_t>(c) * m.rows + r] = 0.0;
        }
}

struct Problem {
    Matrix a, e, b;
    bool withE = false;
};

// The case's problem, in the structure that selects its route: lower
// Hessenberg data for the transposed and reversed routes.
Problem problemFor(const DiagonalCase& c) {
    const bool lower = c.route == Route::realTransposed || c.route == Route::pencilTransposed ||
                       c.route == Route::complexReversed;
    Problem problem;
    problem.withE = c.route == Route::pencilPlain || c.route == Route::pencilTransposed;
    if (c.fixture) {
        problem.a = companionTransposed();
        if (c.domain == 'D')
            for (double& x : problem.a.real) x /= 8.0;  // eigenvalues inside the unit circle
        if (!lower) problem.a = conjugateTransposed(problem.a);
        problem.b = zeros(1, 4);
        problem.b.real[lower ? 0 : 3] = 1.0;
    } else {
        const int32_t n = 12;
        problem.a = randomStable(c.domain, n, 61 + static_cast<uint32_t>(c.route));
        if (lower) makeLowerHessenberg(problem.a);
        problem.b = randomMatrix(n, n, 62);  // full rank: X positive definite
    }
    const int32_t n = problem.a.rows;
    // E = I + a small lower triangle keeps the pencil as stable as A.
    problem.e = zeros(n, n);
    for (int32_t i = 0; i < n; ++i) {
        problem.e(i, i) = 1.0;
        if (i > 0) problem.e(i, i - 1) = 0.05;
    }
    if (!lower) problem.e = conjugateTransposed(problem.e);
    if (c.route == Route::complexPlain || c.route == Route::complexReversed) {
        flagComplex(problem.a);
        for (size_t i = 0; i < problem.a.imag.size(); i += 3) problem.a.imag[i] = 0.01;
        flagComplex(problem.b);
        if (c.fixture) problem.b.imag[lower ? 0 : 3] = 0.5;
        if (lower) makeLowerHessenberg(problem.a);
    }
    return problem;
}

void expectCholeskyForm(const Matrix& u) {
    EXPECT_EQ(largestBelowDiagonal(u), 0.0);
    for (int32_t i = 0; i < u.rows; ++i) {
        const size_t at = static_cast<size_t>(i) * u.rows + i;
        EXPECT_GE(u.real[at], 0.0) << "diagonal " << i;
        if (u.complex) {
            EXPECT_EQ(u.imag[at], 0.0) << "diagonal " << i;
        }
    }
}

class FactorDiagonal : public ::testing::TestWithParam<DiagonalCase> {};

TEST_P(FactorDiagonal, IsRealAndNonNegativeAndTheFactorIsUnique) {
    const DiagonalCase& c = GetParam();
    const char domain[2] = {c.domain, '\0'};
    const Problem problem = problemFor(c);
    const Matrix* e = problem.withE ? &problem.e : nullptr;
    const CallResult result = solve(domain, problem.a, e, problem.b);
    ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
    expectCholeskyForm(result.output);
    EXPECT_LT(scaledResidual(c.domain, problem.a, e, problem.b, result.output), residualThreshold);

    // The same equation through another route: an element of 1e-17 above
    // the superdiagonal moves lower Hessenberg data to the plain form or out
    // of the reversal; real data without E, flagged complex, goes through
    // the complex path.
    Matrix other = problem.a;
    const int32_t n = other.rows;
    other(0, n - 1) += 1e-17;
    const CallResult moved = solve(domain, other, e, problem.b);
    ASSERT_EQ(moved.status, 0) << moved.identifier << ": " << moved.message;
    expectCholeskyForm(moved.output);
    EXPECT_LT(solutionDistance(result.output, moved.output), agreementThreshold);
    if (!problem.a.complex && !problem.withE) {
        Matrix flagged = problem.a;
        flagComplex(flagged);
        const CallResult complexPath = solve(domain, flagged, nullptr, problem.b);
        ASSERT_EQ(complexPath.status, 0) << complexPath.message;
        expectCholeskyForm(complexPath.output);
        EXPECT_LT(solutionDistance(result.output, complexPath.output), agreementThreshold);
    }
}

using R = Route;
INSTANTIATE_TEST_SUITE_P(
    Routes, FactorDiagonal,
    ::testing::Values(
        DiagonalCase{"realPlainFixture", R::realPlain, 'C', true},
        DiagonalCase{"realTransposedFixture", R::realTransposed, 'C', true},
        DiagonalCase{"realTransposedFixtureDiscrete", R::realTransposed, 'D', true},
        DiagonalCase{"pencilTransposedFixture", R::pencilTransposed, 'C', true},
        DiagonalCase{"complexPlainFixture", R::complexPlain, 'C', true},
        DiagonalCase{"complexReversedFixture", R::complexReversed, 'C', true},
        DiagonalCase{"realPlainRandom", R::realPlain, 'D', false},
        DiagonalCase{"realTransposedRandom", R::realTransposed, 'C', false},
        DiagonalCase{"realTransposedRandomDiscrete", R::realTransposed, 'D', false},
        DiagonalCase{"pencilPlainRandom", R::pencilPlain, 'C', false},
        DiagonalCase{"pencilTransposedRandom", R::pencilTransposed, 'C', false},
        DiagonalCase{"pencilTransposedRandomDiscrete", R::pencilTransposed, 'D', false},
        DiagonalCase{"complexPlainRandom", R::complexPlain, 'C', false},
        DiagonalCase{"complexPlainRandomDiscrete", R::complexPlain, 'D', false},
        DiagonalCase{"complexReversedRandom", R::complexReversed, 'C', false},
        DiagonalCase{"complexReversedRandomDiscrete", R::complexReversed, 'D', false}),
    [](const auto& info) { return std::string(info.param.name); });

// A semidefinite X (B of rank one, order 6) still gives a non-negative
// diagonal; the trailing entries are at rounding level and may be zero.
TEST(FactorDiagonal, IsNonNegativeForASemidefiniteSolution) {
    for (const char* domain : {"C", "D"}) {
        Matrix a = randomStable(domain[0], 6, 71);
        makeLowerHessenberg(a);
        const Matrix b = randomMatrix(1, 6, 72);
        for (bool asComplex : {false, true}) {
            Matrix input = a;
            if (asComplex) flagComplex(input);
            const CallResult result = solve(domain, input, nullptr, b);
            ASSERT_EQ(result.status, 0) << result.message;
            expectCholeskyForm(result.output);
            EXPECT_LT(scaledResidual(domain[0], input, nullptr, b, result.output),
                      residualThreshold);
        }
    }
}

}  // namespace
