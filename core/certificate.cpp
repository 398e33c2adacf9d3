#include "core/certificate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/fortran.h"
#include "common/residual_threshold.h"
#include "core/scaling.h"
#include "core/workspace.h"
#include "host/tv.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
// Stands for the exponent of a term that is exactly zero.
constexpr int kAbsent = std::numeric_limits<int>::min() / 4;

// The exponent k with norm in [2^k, 2^(k+1)), or kAbsent for a zero norm.
int exponentOf(double norm) { return norm > 0.0 ? std::ilogb(norm) : kAbsent; }

// destination (rows x cols, leading dimension rows) = 2^-k source (leading
// dimension sourceLd): exact, as powers of two are, but where a result is
// subnormal, far below the size that matters here.
void scaledCopy(int rows, int cols, const double* source, int sourceLd, int k,
                double* destination) {
    dlacpy("A", &rows, &cols, source, &sourceLd, destination, &rows);
    if (k != 0) scaleByPowerOfTwo(rows, cols, destination, rows, -k);
}

}  // namespace

double factorResidual(bool continuous, int n, int p, const double* a, const double* e,
                      const double* b, const double* u, int uExponent) {
    if (n <= 0) return 0.0;
    const bool hasE = e != nullptr;
    const double normA = dlange("F", &n, &n, a, &n, nullptr);
    const double normE = hasE ? dlange("F", &n, &n, e, &n, nullptr) : 1.0;
    const double normB = p > 0 ? dlange("F", &p, &n, b, &p, nullptr) : 0.0;
    const double normU = dlange("F", &n, &n, u, &n, nullptr);
    if (!(normU > 0.0)) return normB > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;

    // Each operand scaled to a norm in [1, 2): the factor 2^uExponent U =
    // 2^kU Us, A = 2^kA As, E = 2^kE Es, B = 2^kB Bs.
    const int kUs = exponentOf(normU), kU = kUs + uExponent;
    const int kA = exponentOf(normA), kE = exponentOf(normE), kB = exponentOf(normB);
    const size_t nn = static_cast<size_t>(n) * n;
    double* us = grabDoubles(static_cast<int64_t>(nn));
    double* v = grabDoubles(static_cast<int64_t>(nn));
    double* r = grabDoubles(static_cast<int64_t>(nn));
    double* w = hasE ? grabDoubles(static_cast<int64_t>(nn)) : us;
    const double one = 1.0, zero = 0.0;

    scaledCopy(n, n, u, n, kUs, us);
    // ||X||_F = 2^(2 kU) ||Us^T Us||_F.
    dsyrk("U", "T", &n, &n, &one, us, &n, &zero, r, &n);
    const double normXs = dlansy("F", "U", &n, r, &n, nullptr);
    const double normAs = std::ldexp(normA, -(kA == kAbsent ? 0 : kA));
    const double normEs = std::ldexp(normE, -kE);
    const double normBs = kB == kAbsent ? 0.0 : std::ldexp(normB, -kB);

    // V = Us As (true U A = 2^(kU + kA) V), W = Us Es (true U E = 2^(kU + kE) W).
    if (kA != kAbsent) {
        scaledCopy(n, n, a, n, kA, v);
        dtrmm("L", "U", "N", "N", &n, &n, &one, us, &n, v, &n);
    }
    if (hasE) {
        scaledCopy(n, n, e, n, kE, w);
        dtrmm("L", "U", "N", "N", &n, &n, &one, us, &n, w, &n);
    }

    // The residual's terms and the denominator's, each a scaled value times a
    // power of two; everything is divided by the largest of those powers.
    const int kVW = kA == kAbsent ? kAbsent : 2 * kU + kA + kE;  // V^T W ("C")
    const int kVV = kA == kAbsent ? kAbsent : 2 * (kU + kA);     // V^T V ("D")
    const int kWW = 2 * (kU + kE);                               // W^T W ("D")
    const int kBB = kB == kAbsent ? kAbsent : 2 * kB;            // B^T B
    const int top = continuous ? std::max(kVW, kBB) : std::max({kVV, kWW, kBB});
    const auto weight = [&](int k) { return k == kAbsent ? 0.0 : std::ldexp(1.0, k - top); };

    std::fill(r, r + nn, 0.0);
    if (continuous) {
        const double alpha = weight(kVW);
        if (alpha != 0.0) dsyr2k("U", "T", &n, &n, &alpha, v, &n, w, &n, &zero, r, &n);
    } else {
        const double alpha = weight(kVV), minusBeta = -weight(kWW);
        if (alpha != 0.0) dsyrk("U", "T", &n, &n, &alpha, v, &n, &zero, r, &n);
        if (minusBeta != 0.0) dsyrk("U", "T", &n, &n, &minusBeta, w, &n, &one, r, &n);
    }
    // + B^T B, n rows of B at a time through V.
    const double alphaB = weight(kBB);
    for (int first = 0; alphaB != 0.0 && first < p; first += n) {
        const int rows = std::min(n, p - first);
        for (int j = 0; j < n; ++j)
            std::copy_n(b + static_cast<size_t>(j) * p + first, rows,
                        v + static_cast<size_t>(j) * rows);
        scaleByPowerOfTwo(rows, n, v, rows, -kB);
        dsyrk("U", "T", &n, &rows, &alphaB, v, &rows, &one, r, &n);
    }
    const double normR = dlansy("F", "U", &n, r, &n, nullptr);

    const double terms =
        continuous ? weight(kVW) * 2.0 * normAs * normEs * normXs + weight(kBB) * normBs * normBs
                   : (weight(kVV) * normAs * normAs + weight(kWW) * normEs * normEs) * normXs +
                         weight(kBB) * normBs * normBs;
    if (hasE) tvRelease(w);
    tvRelease(r);
    tvRelease(v);
    tvRelease(us);
    if (std::isnan(normR) || std::isnan(terms)) return std::nan("");
    if (normR == 0.0) return 0.0;
    return terms > 0.0 ? normR / (kEps * terms) : std::numeric_limits<double>::infinity();
}

bool factorIsCertified(bool continuous, int n, int p, const double* a, const double* e,
                       const double* b, const double* u, int uExponent) {
    return factorResidual(continuous, n, p, a, e, b, u, uExponent) <= residualThreshold;
}
