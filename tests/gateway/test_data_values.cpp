// The entry point refuses Inf and NaN in A, B or a present E before any path
// runs, after every check of the error table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/errors.h"
#include "tests/support/harness.h"

namespace {

const char* const inputArgs = errors::inputArguments;
const char* const notFinite = errors::notFinite.message;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

void expectNotFiniteRefusal(const CallResult& result) {
    ASSERT_EQ(result.status, 1);
    EXPECT_EQ(result.identifier, inputArgs);
    EXPECT_EQ(result.message, notFinite);
    EXPECT_EQ(result.report.blocksTaken, 0) << "refused before any path runs";
    EXPECT_TRUE(result.inputsUnchanged);
}

// A block diagonal A with five rotation blocks [0 0.5; -0.5 0] is stable in
// discrete time; SB03OD used to crash the host on it with a non-finite B.
TEST(NonFiniteData, RefusesTheRotationBlocksReproducer) {
    Matrix a = zeros(10, 10);
    for (int32_t k = 0; k < 10; k += 2) {
        a(k, k + 1) = 0.5;
        a(k + 1, k) = -0.5;
    }
    for (double first : {nan, inf, -inf}) {
        Matrix b = zeros(1, 10);
        for (double& x : b.real) x = 1.0;
        b.real[0] = first;
        expectNotFiniteRefusal(solve("D", a, nullptr, b));
    }
}

enum class Path { real, realWithE, complex };
enum class Target { a, e, b };

struct NonFiniteCase {
    const char* name;
    Path path;
    Target target;
    bool imaginaryPart;  // the value goes into the imaginary part
    int32_t row, col;
    double value;
    const char* domain;
};

void PrintTo(const NonFiniteCase& c, std::ostream* out) { *out << c.name; }

class NonFiniteValue : public ::testing::TestWithParam<NonFiniteCase> {};

TEST_P(NonFiniteValue, IsRefusedOnEveryPath) {
    const NonFiniteCase& c = GetParam();
    const int32_t n = 5;
    const bool isComplex = c.path == Path::complex;
    Matrix a = randomStable(c.domain[0], n, 11, isComplex);
    Matrix e = randomMatrix(n, n, 12);
    for (int32_t i = 0; i < n; ++i) e(i, i) += 4.0;
    Matrix b = randomMatrix(2, n, 13, isComplex);
    Matrix& target = c.target == Target::a ? a : c.target == Target::e ? e : b;
    const size_t at = static_cast<size_t>(c.col) * target.rows + c.row;
    (c.imaginaryPart ? target.imag : target.real)[at] = c.value;
    expectNotFiniteRefusal(solve(c.domain, a, c.path == Path::realWithE ? &e : nullptr, b));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NonFiniteValue,
    ::testing::Values(
        // real path: each of A and B, both domains, NaN and both infinities,
        // first, middle and last element (the structure tests would see a
        // NaN below the subdiagonal)
        NonFiniteCase{"realNanFirstOfA", Path::real, Target::a, false, 0, 0, nan, "C"},
        NonFiniteCase{"realNanBelowSubdiagonalOfA", Path::real, Target::a, false, 4, 0, nan, "D"},
        NonFiniteCase{"realInfLastOfA", Path::real, Target::a, false, 4, 4, inf, "C"},
        NonFiniteCase{"realMinusInfInB", Path::real, Target::b, false, 1, 2, -inf, "C"},
        NonFiniteCase{"realNanLastOfB", Path::real, Target::b, false, 1, 4, nan, "D"},
        // real path with E: A, E and B
        NonFiniteCase{"pencilNanInA", Path::realWithE, Target::a, false, 2, 3, nan, "C"},
        NonFiniteCase{"pencilInfInE", Path::realWithE, Target::e, false, 0, 4, inf, "D"},
        NonFiniteCase{"pencilNanLastOfE", Path::realWithE, Target::e, false, 4, 4, nan, "C"},
        NonFiniteCase{"pencilMinusInfInB", Path::realWithE, Target::b, false, 0, 0, -inf, "D"},
        // complex path: real and imaginary parts of A and B
        NonFiniteCase{"complexNanRealPartOfA", Path::complex, Target::a, false, 3, 1, nan, "C"},
        NonFiniteCase{"complexNanImagPartOfA", Path::complex, Target::a, true, 1, 3, nan, "D"},
        NonFiniteCase{"complexInfImagPartOfA", Path::complex, Target::a, true, 4, 4, inf, "C"},
        NonFiniteCase{"complexInfRealPartOfB", Path::complex, Target::b, false, 0, 4, inf, "D"},
        NonFiniteCase{"complexNanImagPartOfB", Path::complex, Target::b, true, 1, 0, nan, "C"},
        NonFiniteCase{"complexMinusInfImagPartOfB", Path::complex, Target::b, true, 1, 4, -inf,
                      "D"}),
    [](const auto& info) { return std::string(info.param.name); });

// A complex A with real B, and a real A with complex B: the real data of the
// other input is scanned too.
TEST(NonFiniteData, IsRefusedInTheRealInputOfAMixedCall) {
    Matrix a = randomStable('C', 4, 21, true);
    Matrix b = randomMatrix(2, 4, 22);
    b.real[5] = nan;
    expectNotFiniteRefusal(solve("C", a, nullptr, b));
    Matrix realA = randomStable('D', 4, 23);
    realA.real[6] = -inf;
    expectNotFiniteRefusal(solve("D", realA, nullptr, randomMatrix(1, 4, 24, true)));
}

// Without rows in B there is nothing to solve, but a non-finite A or E is
// still refused: the check is on the data, not on the work to be done.
TEST(NonFiniteData, IsRefusedWhenBHasNoRows) {
    Matrix a = randomStable('C', 3, 31);
    a(1, 1) = nan;
    expectNotFiniteRefusal(solve("C", a, nullptr, zeros(0, 3)));
    Matrix e = zeros(3, 3);
    e(2, 2) = inf;
    expectNotFiniteRefusal(solve("C", randomStable('C', 3, 32), &e, zeros(0, 3)));
}

// The checks of the error table come first, in their order; the data is
// looked at only once the call is otherwise well formed.
TEST(NonFiniteData, IsCheckedAfterEveryOtherCheck) {
    Matrix a = randomStable('C', 3, 41);
    a(0, 0) = nan;
    const Matrix b = randomMatrix(1, 3, 42);

    const CallResult domain = solve("x", a, nullptr, b);
    EXPECT_EQ(domain.message, errors::domainUnknown.message);

    const CallResult columns = solve("C", a, nullptr, randomMatrix(1, 2, 43));
    EXPECT_EQ(columns.message, errors::bNotMatching.message);

    const Matrix eTooSmall = randomMatrix(2, 2, 44);
    const CallResult eShape = solve("C", a, &eTooSmall, b);
    EXPECT_EQ(eShape.message, errors::eNotMatching.message);

    Matrix complexA = randomStable('C', 3, 45, true);
    complexA.imag[0] = nan;
    const Matrix e = randomMatrix(3, 3, 46);
    const CallResult complexWithE = solve("C", complexA, &e, b);
    EXPECT_EQ(complexWithE.message, errors::complexWithE.message);

    std::vector<TvValue*> inputs = {tvNewText("C"), toHostValue(a), toHostValue(zeros(0, 0)),
                                    tvNewArray(TV_CLASS_SINGLE, 1, 3, 0)};
    const CallResult notDouble = callModule(inputs);
    for (TvValue* input : inputs) tvDestroy(input);
    EXPECT_EQ(notDouble.message, errors::notDouble.message);
}

// The largest finite values and subnormal ones are data like any other.
TEST(NonFiniteData, AcceptsEveryFiniteValue) {
    Matrix a = randomStable('C', 4, 51);
    a(0, 3) = std::numeric_limits<double>::denorm_min();
    Matrix b = zeros(1, 4);
    b.real = {std::numeric_limits<double>::denorm_min(), 0.0, -0.0, 1.0};
    const CallResult result = solve("C", a, nullptr, b);
    ASSERT_EQ(result.status, 0) << result.identifier << ": " << result.message;
    EXPECT_LT(scaledResidual('C', a, nullptr, b, result.output), residualThreshold);
}

}  // namespace
