// Nearly defective blocks: a double eigenvalue in exact arithmetic that
// rounding turns into a tiny pair or two close real ones. Decimal 2 x 2
// blocks [x + d, b; -d^2 / b, x - d], as written in a hand-made model, with
// and without E; and modal pencils A = E M, M block-diagonal with ten such
// blocks among real modes, E the identity or a positive diagonal. Every
// equation is well conditioned: the route with E once refused a third of
// the decimal blocks as "nearly singular" and nearly every modal pencil.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/harness.h"
#include "tests/support/oracles.h"

namespace {

// The decimal blocks of the domain: centres x, splits d and elements b.
std::vector<Matrix> decimalBlocks(char domain) {
    const std::vector<double> centres = domain == 'C' ? std::vector<double>{-1.0, -0.9, -0.45, -0.1}
                                                      : std::vector<double>{0.5, -0.3, 0.8, 0.05};
    std::vector<Matrix> blocks;
    for (const double x : centres)
        for (const double d : {0.1, 0.2, 0.3})
            for (const double b : {0.5, 2.0, -1.0})
                blocks.push_back(fromRows(2, 2, {x + d, b, -d * d / b, x - d}));
    return blocks;
}

// diag(e) m.
Matrix rowsScaled(const std::vector<double>& e, Matrix m) {
    for (int32_t j = 0; j < m.columns; ++j)
        for (int32_t i = 0; i < m.rows; ++i) m(i, j) *= e[i];
    return m;
}

Matrix diagonal(const std::vector<double>& e) {
    Matrix m = zeros(static_cast<int32_t>(e.size()), static_cast<int32_t>(e.size()));
    for (size_t i = 0; i < e.size(); ++i) m(i, i) = e[i];
    return m;
}

class NearlyDefective : public ::testing::TestWithParam<char> {};

// Each decimal block, without E, with E = I and with E = diag(2, 1)
// (A = E M), for three right-hand sides: the factor solves the equation
// and agrees with a Kronecker solve.
TEST_P(NearlyDefective, DecimalBlocks) {
    const char domain = GetParam();
    const char text[2] = {domain, '\0'};
    const std::vector<std::vector<double>> diagonals = {{}, {1.0, 1.0}, {2.0, 1.0}};
    for (const Matrix& m : decimalBlocks(domain))
        for (const auto& eDiagonal : diagonals)
            for (const auto& row : {std::vector<double>{1.0, 1.0}, {1.0, 0.0}, {0.0, 1.0}}) {
                const bool hasE = !eDiagonal.empty();
                const Matrix e = hasE ? diagonal(eDiagonal) : zeros(0, 0);
                const Matrix a = hasE ? rowsScaled(eDiagonal, m) : m;
                const Matrix b = fromRows(1, 2, row);
                std::ostringstream description;
                description << "M = [" << m(0, 0) << " " << m(0, 1) << "; " << m(1, 0) << " "
                            << m(1, 1) << "]"
                            << (hasE ? " E = diag(" + std::to_string(eDiagonal[0]) + ", 1)" : "")
                            << " B = [" << row[0] << " " << row[1] << "]";
                const std::string label = description.str();
                const CallResult result = solve(text, a, hasE ? &e : nullptr, b);
                ASSERT_EQ(result.status, 0) << label << ": " << result.message;
                EXPECT_LT(scaledResidual(domain, a, hasE ? &e : nullptr, b, result.output),
                          residualThreshold)
                    << label;
                EXPECT_LT(oracleDistance(kroneckerSolve(domain, a, hasE ? &e : nullptr, b),
                                         result.output),
                          residualThreshold)
                    << label;
            }
}

// Modal pencils of orders 20, 60 and 200: the factor solves the equation
// and agrees with the route without E on A E^-1 and B E^-1, the standard
// form of the same equation.
TEST_P(NearlyDefective, ModalPencils) {
    const char domain = GetParam();
    const char text[2] = {domain, '\0'};
    const std::vector<Matrix> blocks = decimalBlocks(domain);
    for (const int32_t n : {20, 60, 200}) {
        for (const bool identityE : {true, false}) {
            const uint32_t seed = static_cast<uint32_t>(3 * n + (identityE ? 1 : 2));
            const Matrix draws = randomMatrix(3, n, seed);
            Matrix m = zeros(n, n);
            for (int32_t k = 0; k < 10; ++k) {
                const Matrix& block = blocks[(7 * k + n) % blocks.size()];
                for (int32_t i = 0; i < 2; ++i)
                    for (int32_t j = 0; j < 2; ++j) m(2 * k + i, 2 * k + j) = block(i, j);
            }
            std::vector<double> e(n, 1.0);
            for (int32_t j = 0; j < n; ++j) {
                const double u = 0.5 + 0.5 * std::tanh(draws(0, j));  // in (0, 1)
                if (j >= 20) m(j, j) = domain == 'C' ? -0.2 - 1.3 * u : 1.8 * u - 0.9;
                if (!identityE) e[j] = 0.5 + 1.5 * (0.5 + 0.5 * std::tanh(draws(1, j)));
            }
            const Matrix eMatrix = diagonal(e), a = rowsScaled(e, m);
            const Matrix b = randomMatrix(2, n, seed + 1);
            const std::string label = std::string(text) + " n = " + std::to_string(n) +
                                      (identityE ? " E = I" : " E diagonal");
            const CallResult withE = solve(text, a, &eMatrix, b);
            ASSERT_EQ(withE.status, 0) << label << ": " << withE.message;
            EXPECT_LT(scaledResidual(domain, a, &eMatrix, b, withE.output), residualThreshold)
                << label;
            // A E^-1 = diag(e) M diag(e)^-1 and B E^-1.
            Matrix standardA = a, standardB = b;
            for (int32_t j = 0; j < n; ++j) {
                for (int32_t i = 0; i < n; ++i) standardA(i, j) /= e[j];
                for (int32_t i = 0; i < 2; ++i) standardB(i, j) /= e[j];
            }
            const CallResult withoutE = solve(text, standardA, nullptr, standardB);
            ASSERT_EQ(withoutE.status, 0) << label << ": " << withoutE.message;
            EXPECT_LT(solutionDistance(withE.output, withoutE.output), agreementThreshold) << label;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Domains, NearlyDefective, ::testing::Values('C', 'D'),
                         [](const auto& info) { return std::string(1, info.param); });

}  // namespace
