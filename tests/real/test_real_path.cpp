// The real path end to end through the host: both domains, with and without
// E, plain and transposed form, all shapes of B.
#include <gtest/gtest.h>

#include <cmath>

#include "core/errors.h"
#include "tests/support/blocks.h"
#include "tests/support/harness.h"

namespace {

// One row of the case table. The rows are brace-initialised by position, so a new or moved field
// means changing each row of the table.
struct RealCase {
    const char* name;
    char domain;
    bool withE;
    Structure structure;  // of A, and of E when present
    int32_t n, p;
};

// GoogleTest uses this as the suffix of the test name, so the names must be unique within the
// suite and hold only letters, digits and underscores.
std::string caseName(const RealCase& c) { return c.name; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RealCase; without it a failure prints the raw bytes of the struct.
void PrintTo(const RealCase& c, std::ostream* out) { *out << c.name; }

class RealPathTest : public ::testing::TestWithParam<RealCase> {};

// Needs no reference solution: the factor is checked by its shape and by putting it back into the
// equation. Status and shape are asserted first, because the later checks read the output element
// by element.
TEST_P(RealPathTest, ReturnsAnUpperTriangularFactorOfTheSolution) {
    const RealCase& c = GetParam();
    const char domain[2] = {c.domain, '\0'};
    // Neighbouring seeds keep A, E and B reproducible yet drawn apart: n = 12, p = 3 gives 1575
    // for A, 1576 for E and 1577 for B. Cases of equal n and p share their seeds.
    const uint32_t seed = static_cast<uint32_t>(c.n * 131 + c.p);
    const Matrix a = structuredStable(c.domain, c.n, seed, c.structure);
    // Built even when the case has no E; the null pointer passed below is what selects the
    // equation without E.
    const Matrix e = nearIdentity(c.n, seed + 1, c.structure);
    const Matrix b = randomMatrix(c.p, c.n, seed + 2);

    const CallResult result = solve(domain, a, c.withE ? &e : nullptr, b);
    ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
    EXPECT_TRUE(result.inputsUnchanged);
    ASSERT_FALSE(result.output.complex);
    ASSERT_EQ(result.output.rows, c.n);
    ASSERT_EQ(result.output.columns, c.n);
    // Compared with exact zero, not a tolerance: rounding residue left below the diagonal by a
    // reduction is a failure.
    EXPECT_EQ(largestBelowDiagonal(result.output), 0.0);
    EXPECT_LT(scaledResidual(domain[0], a, c.withE ? &e : nullptr, b, result.output),
              residualThreshold);
    EXPECT_TRUE(releasedEveryBlock(result.report));
}

using S = Structure;
// The shapes cover p below, equal to and above n, and the smallest orders 1, 2 and 3, where a
// Hessenberg pattern excludes few elements or none.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealPathTest,
    ::testing::Values(
        // plain form from full data
        RealCase{"continuousFull", 'C', false, S::full, 12, 3},
        RealCase{"discreteFull", 'D', false, S::full, 12, 3},
        RealCase{"continuousSquareB", 'C', false, S::full, 9, 9},
        RealCase{"discreteTallB", 'D', false, S::full, 7, 15},
        RealCase{"continuousLarger", 'C', false, S::full, 60, 5},
        RealCase{"orderOne", 'C', false, S::full, 1, 2},
        RealCase{"orderTwoLowerHessenberg", 'D', false, S::lowerHessenberg, 2, 1},
        RealCase{"continuousTridiagonal", 'C', false, S::tridiagonal, 8, 2},
        RealCase{"continuousUpperHessenberg", 'C', false, S::upperHessenberg, 8, 2},
        // transposed form from lower Hessenberg data
        RealCase{"continuousTransposed", 'C', false, S::lowerHessenberg, 10, 2},
        RealCase{"discreteTransposed", 'D', false, S::lowerHessenberg, 10, 2},
        RealCase{"discreteTransposedSquareB", 'D', false, S::lowerHessenberg, 6, 6},
        RealCase{"continuousTransposedTallB", 'C', false, S::lowerHessenberg, 5, 11},
        RealCase{"transposedOrderThree", 'C', false, S::lowerHessenberg, 3, 1},
        // with E
        RealCase{"continuousPencil", 'C', true, S::full, 12, 3},
        RealCase{"discretePencil", 'D', true, S::full, 12, 3},
        RealCase{"continuousPencilSquareB", 'C', true, S::full, 6, 6},
        RealCase{"discretePencilTallB", 'D', true, S::full, 5, 9},
        RealCase{"continuousPencilTransposed", 'C', true, S::lowerHessenberg, 9, 2},
        RealCase{"discretePencilTransposed", 'D', true, S::lowerHessenberg, 9, 4},
        RealCase{"discretePencilTransposedTallB", 'D', true, S::lowerHessenberg, 4, 8},
        RealCase{"pencilTridiagonal", 'C', true, S::tridiagonal, 7, 2}),
    [](const auto& info) { return caseName(info.param); });

// SLICOT's published example results serve as fixtures.
TEST(RealPathFixtures, MatchesTheSB03ODExample) {
    // Each source line holds two rows. The expected U satisfies A'X + XA = -B'B with X = U'U: the
    // first column of X is (1, 3, 2, -1), its product with the first column of A is -1 - 3 + 4 - 2
    // = -2, and twice that is -4, the negated squared length of B's first column.
    const Matrix a = fromRows(4, 4,
                              {-1.0, 37.0, -12.0, -12.0, -1.0, -10.0, 0.0, 4.0,  //
                               2.0, -4.0, 7.0, -6.0, 2.0, 2.0, 7.0, -9.0});
    const Matrix b = fromRows(5, 4, {1.0,  2.5,  1.0,  3.5,  0.0, 1.0, 0.0, 1.0,   //
                                     -1.0, -2.5, -1.0, -1.5, 1.0, 2.5, 4.0, -5.5,  //
                                     -1.0, -2.5, -4.0, 3.5});
    const Matrix expected = fromRows(4, 4,
                                     {1.0, 3.0, 2.0, -1.0, 0.0, 1.0, -1.0, 1.0,  //
                                      0.0, 0.0, 1.0, -2.0, 0.0, 0.0, 0.0, 1.0});
    const CallResult result = solve("C", a, nullptr, b);
    ASSERT_EQ(result.status, 0) << result.message;
    // Changing the sign of a row of U leaves U'U as it is, so comparing elements also requires the
    // positive diagonal of the expected factor.
    for (size_t i = 0; i < expected.real.size(); ++i)
        EXPECT_NEAR(result.output.real[i], expected.real[i], 1e-12) << "element " << i;
}

// The equation here is A'XE + E'XA = -B'B, again with X = U'U; E is a general matrix, with a zero
// on its diagonal.
TEST(RealPathFixtures, MatchesTheSG03BDExample) {
    const Matrix a = fromRows(3, 3, {-1.0, 3.0, -4.0, 0.0, 5.0, -2.0, -4.0, 4.0, 1.0});
    const Matrix e = fromRows(3, 3, {2.0, 1.0, 3.0, 2.0, 0.0, 1.0, 4.0, 5.0, 1.0});
    const Matrix b = fromRows(1, 3, {2.0, -1.0, 7.0});
    // Published to four decimals.
    const Matrix expected = fromRows(3, 3,
                                     {1.6003, -0.4418, -0.1523, 0.0, 0.6795, -0.2499,  //
                                      0.0, 0.0, 0.2041});
    const CallResult result = solve("C", a, &e, b);
    ASSERT_EQ(result.status, 0) << result.message;
    // The tolerance is half a unit in the fourth decimal, the most that rounding can have moved an
    // expected value.
    for (size_t i = 0; i < expected.real.size(); ++i)
        EXPECT_NEAR(result.output.real[i], expected.real[i], 5e-5) << "element " << i;
}

// Transposed and plain form solve the same equation: a lower Hessenberg A
// (transposed form) and the same A with one zero made a tiny non-zero
// (plain form) give the same X to rounding.
TEST(RealPathForms, AgreeOnTheSolution) {
    for (const char* domain : {"C", "D"}) {
        const Matrix lower = structuredStable(domain[0], 8, 21, Structure::lowerHessenberg);
        Matrix full = lower;
        // The corner farthest from the diagonal: one non-zero there is enough to break the lower
        // Hessenberg pattern. At 1e-17 it is below double precision's 2.2e-16 relative to one, so
        // it changes the route but not the solution beyond rounding.
        full(0, 7) = 1e-17;
        const Matrix b = randomMatrix(3, 8, 22);
        const CallResult transposedForm = solve(domain, lower, nullptr, b);
        const CallResult plainForm = solve(domain, full, nullptr, b);
        ASSERT_EQ(transposedForm.status, 0);
        ASSERT_EQ(plainForm.status, 0);
        EXPECT_LT(solutionDistance(transposedForm.output, plainForm.output), agreementThreshold)
            << domain;
    }
}

// With B zero the solution is zero whatever a stable A holds, which invites an early return; the
// second call makes sure that A is still examined.
TEST(RealPathEmpty, ZeroRowsOfBStillTestStability) {
    const Matrix stable = structuredStable('C', 4, 7, Structure::full);
    const CallResult zero = solve("C", stable, nullptr, zeros(2, 4));
    ASSERT_EQ(zero.status, 0);
    EXPECT_EQ(zero.output.real, std::vector<double>(16, 0.0));
    Matrix unstable = stable;
    // One element of A is all that differs between the two calls, so the error can come only from
    // the stability of A.
    unstable(2, 2) = 4.0;
    const CallResult raised = solve("C", unstable, nullptr, zeros(2, 4));
    EXPECT_EQ(raised.identifier, errors::notStable.identifier);
}

// A is upper triangular with a constant diagonal, so that value is its only eigenvalue. Without E
// it alone decides the outcome: stable means below 0 for C and of modulus below 1 for D.
struct FailureCase {
    const char* name;
    const char* domain;
    bool withE;
    double diagonal;  // A = diagonal * I + small strictly upper part
    const char* identifier;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class RealPathFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RealPathFailure, RaisesAndReclaimsItsBlocks) {
    const FailureCase& c = GetParam();
    Matrix a = zeros(4, 4);
    for (int32_t i = 0; i < 4; ++i) a(i, i) = c.diagonal;
    // Above the diagonal, so the eigenvalues stay as they are, but A is no longer diagonal nor
    // lower Hessenberg.
    a(0, 3) = 0.5;
    // E moves the eigenvalues of the pencil away from the diagonal value, so cases with E need a
    // value well clear of the boundary, such as 0.5 or -2.0.
    const Matrix e = nearIdentity(4, 8, Structure::upperHessenberg);
    const Matrix b = randomMatrix(2, 4, 9);
    const CallResult result = solve(c.domain, a, c.withE ? &e : nullptr, b);
    ASSERT_EQ(result.status, 1);
    EXPECT_EQ(result.identifier, c.identifier);
    // The opposite of the success path, where the test expects releasedEveryBlock: after an error
    // the blocks are left for the host to reclaim.
    EXPECT_TRUE(leftEveryBlockToTheHost(result.report));
}

// Taken from core/errors.h rather than spelt out, so a renamed identifier needs no change in the
// table.
const char* const unstableId = errors::notStable.identifier;
const char* const singularId = errors::nearlySingular.identifier;

// The value -1e-300 is stable in exact arithmetic, but the first element of X would be b^2 /
// 2e-300, about 5e299 b^2, so an error is expected instead of a huge factor.
INSTANTIATE_TEST_SUITE_P(
    Cases, RealPathFailure,
    ::testing::Values(FailureCase{"continuousUnstable", "C", false, 0.5, unstableId},
                      // Eigenvalues on the boundary: nearly singular, as on every route.
                      FailureCase{"continuousMarginal", "C", false, 0.0, singularId},
                      FailureCase{"discreteUnstable", "D", false, 1.5, unstableId},
                      FailureCase{"continuousUnstablePencil", "C", true, 0.5, unstableId},
                      FailureCase{"discreteUnstablePencil", "D", true, -2.0, unstableId},
                      // Within rounding of the boundary: nearly singular.
                      FailureCase{"continuousNearlySingular", "C", false, -1e-300, singularId}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds the host values itself and uses callModule, so that they can be read back after the call.
// Runs with a stable and an unstable A, since an error exit must leave the inputs alone too.
TEST(RealPathHost, LeavesInputsUnchanged) {
    for (Structure structure : {Structure::full, Structure::lowerHessenberg}) {
        for (bool withE : {false, true}) {
            for (bool stable : {true, false}) {
                Matrix a = structuredStable('D', 6, 31, structure);
                if (!stable) a(5, 5) = 3.0;
                const Matrix e = nearIdentity(6, 32, structure);
                const Matrix b = randomMatrix(3, 6, 33);
                // The order is domain, A, E, B, and the indices below rely on it. An empty 0 x 0
                // matrix stands for an absent E.
                std::vector<TvValue*> inputs = {tvNewText("D"), toHostValue(a),
                                                toHostValue(withE ? e : zeros(0, 0)),
                                                toHostValue(b)};
                const CallResult result = callModule(inputs);
                EXPECT_EQ(result.status, stable ? 0 : 1);
                EXPECT_EQ(fromHostValue(inputs[1]).real, a.real);
                if (withE) {
                    EXPECT_EQ(fromHostValue(inputs[2]).real, e.real);
                }
                EXPECT_EQ(fromHostValue(inputs[3]).real, b.real);
                // The test still owns the inputs after the call, and may destroy them only once
                // they have been read back.
                for (TvValue* input : inputs) tvDestroy(input);
            }
        }
    }
}

TEST(RealPathHost, GivesIdenticalResultsFromEightThreads) {
    const Matrix a = structuredStable('C', 30, 41, Structure::full);
    const Matrix e = nearIdentity(30, 42, Structure::full);
    const Matrix b = randomMatrix(4, 30, 43);
    // Reference results, computed before the threads start; the threads then only read them and
    // the shared matrices.
    const CallResult plain = solve("C", a, nullptr, b), pencil = solve("C", a, &e, b);
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(pencil.status, 0);
    const int mismatches = countMismatchesFromThreads([&](int thread, int call) {
        // Alternates the two routes: on call 0 thread 0 solves without E and thread 1 with E, and
        // each swaps on its next call. State shared between threads or left over from the other
        // route would then show up as a mismatch.
        const bool withE = (call + thread) % 2 == 1;
        const CallResult result = solve("C", a, withE ? &e : nullptr, b);
        // Exact equality, with no tolerance: the same input must give the same numbers on
        // whichever thread it runs.
        return result.status == 0 && result.report.blocksReclaimed == 0 &&
               result.output.real == (withE ? pencil : plain).output.real;
    });
    EXPECT_EQ(mismatches, 0);
}

// A pencil (A, I) near a double real eigenvalue in discrete time, condition
// about 5: the route with E once returned X wrong by 1e-3 at s = 1e-8 as
// success. The equation is well conditioned at every separation, down to
// the double eigenvalue itself, so the factor must be returned and solve it.
class PencilNearADoubleEigenvalue : public ::testing::TestWithParam<double> {};

TEST_P(PencilNearADoubleEigenvalue, GivesAGoodFactor) {
    const double s = GetParam();
    // Eigenvalues 0.5 +- s i and 0.3. At s = 0 the leading 2 x 2 block of X is b'b / (1 - 0.25),
    // with b the first two elements of B: a matrix of rank one, so U is singular there. The checks
    // therefore go through the residual and the solution, not the elements of U.
    const Matrix a = fromRows(3, 3, {0.5, -s, 0.0, s, 0.5, 0.0, 0.0, 0.0, 0.3});
    // An explicit identity still takes the route with E, while the equation stays that of the call
    // without E below, which serves as the reference.
    const Matrix e = fromRows(3, 3, {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0});
    const Matrix b = fromRows(1, 3, {-1.15, -3.67, -1.48});
    const CallResult result = solve("D", a, &e, b);
    ASSERT_EQ(result.status, 0) << result.message;
    EXPECT_LT(scaledResidual('D', a, &e, b, result.output), residualThreshold);
    const CallResult withoutE = solve("D", a, nullptr, b);
    ASSERT_EQ(withoutE.status, 0) << withoutE.message;
    EXPECT_LT(solutionDistance(result.output, withoutE.output), agreementThreshold);
}

INSTANTIATE_TEST_SUITE_P(Separations, PencilNearADoubleEigenvalue,
                         ::testing::Values(1e-4, 1e-6, 1e-8, 1e-12, 0.0));

}  // namespace
