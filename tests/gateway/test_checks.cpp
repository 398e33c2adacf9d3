// The checks of the entry point, end to end through the host: each malformed
// call is refused with its identifier and message, in the order of the checks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "tests/support/blocks.h"
#include "tests/support/harness.h"

namespace {

// Inputs described as factories, so that each case builds fresh values.
using Factory = std::function<TvValue*()>;

// The lambda keeps the pointer, not the characters, and runs only when its test does, so s has to
// outlive the factory. The string literals passed below do.
Factory text(const char* s) {
    return [s] { return tvNewText(s); };
}
// The fixed seed 7 makes each run see the same data. Sizes may be zero: real(0, 0) is how the
// cases below pass a call without E.
Factory real(int32_t rows, int32_t cols) {
    return [rows, cols] { return toHostValue(randomMatrix(rows, cols, 7)); };
}
// Stable for domain "C", so that in a case with a deliberate mistake elsewhere A itself gives no
// cause for refusal.
Factory stable(int32_t n) {
    return [n] { return toHostValue(randomStable('C', n, 3)); };
}
// The values are random and not made stable. That is enough for the cases with E, whose refusal
// has to come before anything is computed from A.
Factory complexValue(int32_t rows, int32_t cols) {
    return [rows, cols] { return toHostValue(randomMatrix(rows, cols, 9, true)); };
}
// The elements are not filled in here, because the cases that use this are decided by class and
// size alone. The sizes still have to fit for the class check to be reached: textA pairs a 2 x 2 A
// with a 1 x 2 B.
Factory ofClass(int32_t classId, int32_t rows, int32_t cols) {
    return [=] { return tvNewArray(classId, rows, cols, 0); };
}

// One malformed call and the refusal expected for it. Both strings are needed because several
// checks share an identifier: a wrong input count, an unknown domain and a wrong class differ only
// in their message.
struct CheckCase {
    const char* name;
    std::vector<Factory> inputs;
    int32_t outputCount;
    const char* identifier;
    const char* message;
};

// GoogleTest finds this overload through the namespace of CheckCase, so it has to stay beside the
// type. Failures then show the case name instead of the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

class CheckTest : public ::testing::TestWithParam<CheckCase> {};

// Builds the inputs from their factories, calls the module with the requested number of outputs
// and compares the refusal.
TEST_P(CheckTest, RaisesItsError) {
    const CheckCase& c = GetParam();
    std::vector<TvValue*> inputs;
    for (const Factory& make : c.inputs) inputs.push_back(make());
    const CallResult result = callModule(inputs, c.outputCount);
    // The test still owns its inputs after the call. They are destroyed before the first ASSERT,
    // which returns from the function on failure and would otherwise leak them.
    for (TvValue* input : inputs) tvDestroy(input);
    ASSERT_EQ(result.status, 1);
    EXPECT_EQ(result.identifier, c.identifier);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.report.blocksReclaimed, 0) << "no block is taken before the checks pass";
}

// The expected texts come from core/errors.h, so a reworded message changes both sides here. These
// cases establish which check answers, while the fuzzer's oracle spells the words out itself.
const char* const inputArgs = errors::inputArguments;
const char* const fourInputs = errors::fourInputs.message;
const char* const domainError = errors::domainUnknown.message;
const char* const notDouble = errors::notDouble.message;

// Some cases break several rules at once to pin the order of the checks.
// threeInputsBeforeAnythingElse also has two outputs, an unknown domain and a 2 x 3 A, yet the
// input count answers; shapeBeforeClass has an int32 A, but the size of B answers first. B must
// have as many columns as A has rows, whatever the message says: the 3 x 2 B of bWrongColumns has
// three rows and is refused for its two columns. The case names become test names, so keep them
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Errors, CheckTest,
    ::testing::Values(
        CheckCase{"threeInputs", {text("C"), stable(3), real(1, 3)}, 1, inputArgs, fourInputs},
        CheckCase{"fiveInputs",
                  {text("C"), stable(3), real(0, 0), real(1, 3), real(1, 1)},
                  1,
                  inputArgs,
                  fourInputs},
        CheckCase{"threeInputsBeforeAnythingElse",
                  {text("x"), real(2, 3), real(1, 1)},
                  2,
                  inputArgs,
                  fourInputs},
        CheckCase{"twoOutputs",
                  {text("C"), stable(3), real(0, 0), real(1, 3)},
                  2,
                  errors::outputArguments,
                  errors::oneOutput.message},
        CheckCase{"numericDomain",
                  {real(1, 1), stable(3), real(0, 0), real(1, 3)},
                  1,
                  inputArgs,
                  errors::domainNotText.message},
        CheckCase{"lowerCaseDomain",
                  {text("c"), stable(3), real(0, 0), real(1, 3)},
                  1,
                  inputArgs,
                  domainError},
        CheckCase{"twoLetterDomain",
                  {text("CD"), stable(3), real(0, 0), real(1, 3)},
                  1,
                  inputArgs,
                  domainError},
        CheckCase{"longDomain",
                  {text("Continuous"), stable(3), real(0, 0), real(1, 3)},
                  1,
                  inputArgs,
                  domainError},
        CheckCase{"emptyDomain",
                  {text(""), stable(3), real(0, 0), real(1, 3)},
                  1,
                  inputArgs,
                  domainError},
        CheckCase{"domainBeforeShape",
                  {text("X"), real(2, 3), real(0, 0), real(1, 3)},
                  1,
                  inputArgs,
                  domainError},
        CheckCase{"nonSquareA",
                  {text("C"), real(2, 3), real(0, 0), real(1, 3)},
                  1,
                  errors::aNotSquare.identifier,
                  errors::aNotSquare.message},
        CheckCase{"eWithoutRows",
                  {text("C"), stable(3), real(0, 3), real(1, 3)},
                  1,
                  errors::eNotMatching.identifier,
                  errors::eNotMatching.message},
        CheckCase{"eTooSmall",
                  {text("C"), stable(3), real(2, 2), real(1, 3)},
                  1,
                  errors::eNotMatching.identifier,
                  errors::eNotMatching.message},
        CheckCase{"eNotSquare",
                  {text("C"), stable(3), real(2, 3), real(1, 3)},
                  1,
                  errors::eNotMatching.identifier,
                  errors::eNotMatching.message},
        CheckCase{"bWrongColumns",
                  {text("C"), stable(3), real(0, 0), real(3, 2)},
                  1,
                  errors::bNotMatching.identifier,
                  errors::bNotMatching.message},
        CheckCase{"shapeBeforeClass",
                  {text("C"), ofClass(TV_CLASS_INT32, 3, 3), real(0, 0), real(3, 2)},
                  1,
                  errors::bNotMatching.identifier,
                  errors::bNotMatching.message},
        CheckCase{"singleA",
                  {text("C"), ofClass(TV_CLASS_SINGLE, 3, 3), real(0, 0), real(1, 3)},
                  1,
                  inputArgs,
                  notDouble},
        CheckCase{"int32B",
                  {text("C"), stable(3), real(0, 0), ofClass(TV_CLASS_INT32, 1, 3)},
                  1,
                  inputArgs,
                  notDouble},
        CheckCase{"logicalE",
                  {text("C"), stable(3), ofClass(TV_CLASS_LOGICAL, 3, 3), real(1, 3)},
                  1,
                  inputArgs,
                  notDouble},
        CheckCase{"textA",
                  {text("C"), ofClass(TV_CLASS_TEXT, 2, 2), real(0, 0), real(1, 2)},
                  1,
                  inputArgs,
                  notDouble},
        CheckCase{"complexE",
                  {text("C"), stable(3), complexValue(3, 3), real(1, 3)},
                  1,
                  inputArgs,
                  errors::complexWithE.message},
        CheckCase{"complexAWithE",
                  {text("D"), complexValue(3, 3), real(3, 3), real(1, 3)},
                  1,
                  inputArgs,
                  errors::complexWithE.message}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Checks, AcceptZeroOutputsAndStillFillSlotZero) {
    // Built by hand and passed to callModule, which takes the output count that this test is
    // about.
    std::vector<TvValue*> inputs = {tvNewText("C"), toHostValue(randomStable('C', 3, 1)),
                                    toHostValue(zeros(0, 0)), toHostValue(randomMatrix(1, 3, 2))};
    const CallResult result = callModule(inputs, 0);
    for (TvValue* input : inputs) tvDestroy(input);
    ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
    // The factor has the order of A, 3 x 3, although B has a single row.
    EXPECT_EQ(result.output.rows, 3);
    EXPECT_EQ(result.output.columns, 3);
}

// The column count alone decides that E is absent: 7 x 0 is accepted although seven rows do not
// match the order 3. The opposite case, 0 x 3, is refused as eWithoutRows above.
TEST(Checks, TakeAnEWithoutColumnsAsNoE) {
    const Matrix a = randomStable('C', 3, 4), b = randomMatrix(1, 3, 5);
    for (const Matrix& e : {zeros(0, 0), zeros(3, 0), zeros(7, 0)}) {
        const CallResult result = solve("C", a, &e, b);
        ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
        // The residual is taken without E, so it is small only if the module solved the plain
        // equation.
        EXPECT_LT(scaledResidual('C', a, nullptr, b, result.output), residualThreshold);
    }
}

TEST(Checks, SelectTheDomainByItsLetter) {
    // A stable in continuous time but not in discrete time: only "C" solves it.
    Matrix a = zeros(2, 2);
    // A is upper triangular, so its eigenvalues are the diagonal entries -3 and -2: negative real
    // parts, but moduli above 1. The entry 1 above the diagonal leaves them unchanged.
    a(0, 0) = -3.0;
    a(1, 1) = -2.0;
    a(0, 1) = 1.0;
    const Matrix b = randomMatrix(2, 2, 6);
    const CallResult continuous = solve("C", a, nullptr, b);
    ASSERT_EQ(continuous.status, 0);
    EXPECT_LT(scaledResidual('C', a, nullptr, b, continuous.output), residualThreshold);
    // Same A and B as before, so the letter alone turns the solution into a refusal.
    const CallResult discrete = solve("D", a, nullptr, b);
    ASSERT_EQ(discrete.status, 1);
    EXPECT_EQ(discrete.identifier, errors::notStable.identifier);
}

// n = 0 or p = 0 passes every check and returns n x n zeros, real or
// complex as the path is, without a stability test: A is unstable in both
// domains. The real path takes no block; the complex path releases all.
struct EmptyCase {
    const char* name;
    const char* domain;
    // n is the order of A and p the number of rows of B.
    int32_t n, p;
    // No case sets both, since complex data with E is refused by an earlier check.
    bool complex, withE;
};

void PrintTo(const EmptyCase& c, std::ostream* out) { *out << c.name; }

class EmptyProblem : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyProblem, ReturnsZerosWithoutSolving) {
    const EmptyCase& c = GetParam();
    Matrix unstable = randomStable('C', c.n, 111, c.complex);
    // Adding 5 to the diagonal moves every eigenvalue by 5, so -0.5 would become 4.5, outside both
    // stability regions. If a stability test ran, the call would be refused and the status below
    // would not be 0.
    for (int32_t i = 0; i < c.n; ++i) unstable(i, i) += 5.0;
    const Matrix e = nearIdentity(c.n, 6);
    const CallResult result = solve(c.domain, unstable, c.withE ? &e : nullptr, zeros(c.p, c.n));
    ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
    // The result stays complex on the complex path even though all its imaginary parts are zero.
    EXPECT_EQ(result.output.complex, c.complex);
    EXPECT_EQ(result.output.rows, c.n);
    EXPECT_EQ(result.output.columns, c.n);
    // Comparing whole vectors checks the element count too: 16 zeros for n = 4, and no elements at
    // all for n = 0. The cast makes the product a size_t.
    const std::vector<double> zero(static_cast<size_t>(c.n) * c.n, 0.0);
    EXPECT_EQ(result.output.real, zero);
    if (c.complex) {
        EXPECT_EQ(result.output.imag, zero);
    }
    EXPECT_TRUE(releasedEveryBlock(result.report));
    // This covers the calls with E as well, as they are real.
    if (!c.complex) {
        EXPECT_EQ(result.report.blocksTaken, 0);
    }
}

// The fields after the domain are n, p, complex and withE. Each case has exactly one of n and p at
// zero, so either one alone has to lead to the early return.
INSTANTIATE_TEST_SUITE_P(Cases, EmptyProblem,
                         ::testing::Values(EmptyCase{"realNoOrderC", "C", 0, 3, false, false},
                                           EmptyCase{"realNoOrderD", "D", 0, 4, false, false},
                                           EmptyCase{"realNoRowsC", "C", 4, 0, false, false},
                                           EmptyCase{"realNoRowsD", "D", 4, 0, false, false},
                                           EmptyCase{"realNoRowsOrderThree", "C", 3, 0, false,
                                                     false},
                                           EmptyCase{"pencilNoRowsC", "C", 4, 0, false, true},
                                           EmptyCase{"pencilNoRowsD", "D", 4, 0, false, true},
                                           EmptyCase{"complexNoOrderC", "C", 0, 2, true, false},
                                           EmptyCase{"complexNoOrderD", "D", 0, 2, true, false},
                                           EmptyCase{"complexNoRowsC", "C", 4, 0, true, false},
                                           EmptyCase{"complexNoRowsD", "D", 4, 0, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
