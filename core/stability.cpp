/*
 * Classifies eigenvalues against the stability boundary with a margin for rounding. The array
 * judges pass each eigenvalue to judgeEigenvalue and keep the worst result, starting from stable,
 * so n = 0 counts as stable. raiseOnVerdict turns the final verdict into a host error or returns.
 */
#include "core/stability.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "core/errors.h"

double boundaryTolerance(int64_t n) {
    return static_cast<double>(std::max<int64_t>(n, 1)) * std::numeric_limits<double>::epsilon();
}

Verdict judgeEigenvalue(bool continuous, int64_t n, dcomplex alpha, double beta, double normA,
                        double normE) {
    // Negating both keeps alpha / beta unchanged, while reach below needs a non-negative beta to
    // be a sum of magnitudes.
    if (beta < 0.0) {
        alpha = -alpha;
        beta = -beta;
    }
    const double modulus = std::abs(alpha);
    // The operator's eigenvalue, and how far rounding in A and E may move it.
    const double value =
        continuous ? 2.0 * beta * alpha.real() : (modulus - beta) * (modulus + beta);
    const double reach = continuous ? 2.0 * (beta * normA + modulus * normE)
                                    : 2.0 * (modulus * normA + beta * normE);
    // In continuous time with n = 2, beta = 1, normA = 3 and normE = 0, reach is 6 and margin 12
    // eps, so a real part within 6 eps of zero is nearly singular.
    const double margin = boundaryTolerance(n) * reach;
    if (value > margin) return Verdict::unstable;
    // The closed bound matters for a zero matrix in continuous time, where value and margin are
    // both 0.
    if (value >= -margin) return Verdict::nearlySingular;
    return Verdict::stable;
}

// Relies on the enumerators being numbered by severity.
Verdict worse(Verdict first, Verdict second) { return std::max(first, second); }

Verdict judgeEigenvalues(bool continuous, int64_t n, const double* wr, const double* wi,
                         double normA) {
    Verdict verdict = Verdict::stable;
    for (int64_t i = 0; i < n; ++i)
        verdict =
            worse(verdict, judgeEigenvalue(continuous, n, dcomplex(wr[i], wi[i]), 1.0, normA, 0.0));
    return verdict;
}

Verdict judgePencilEigenvalues(bool continuous, int64_t n, const double* alphar,
                               const double* alphai, const double* beta, double normA,
                               double normE) {
    Verdict verdict = Verdict::stable;
    for (int64_t i = 0; i < n; ++i)
        verdict = worse(verdict, judgeEigenvalue(continuous, n, dcomplex(alphar[i], alphai[i]),
                                                 beta[i], normA, normE));
    return verdict;
}

Verdict judgeTriangularDiagonal(bool continuous, int64_t n, const dcomplex* t, int64_t ldt,
                                double normA) {
    Verdict verdict = Verdict::stable;
    for (int64_t i = 0; i < n; ++i)
        verdict = worse(verdict, judgeEigenvalue(continuous, n, t[i * ldt + i], 1.0, normA, 0.0));
    return verdict;
}

void raiseOnVerdict(Verdict verdict) {
    if (verdict == Verdict::nearlySingular) raise(errors::nearlySingular);
    if (verdict == Verdict::unstable) raise(errors::notStable);
}
