/*
 * Measures how far a factor U is from solving its equation, as a residual norm relative to eps
 * times the size of the equation's terms. U is scaled first, and r briefly holds its Gram matrix
 * for the norm of X; V and W follow, and r is then cleared to gather the weighted products in its
 * upper triangle. The powers of two taken out of the operands return only as weights that
 * numerator and denominator share, so they cancel in the quotient.
 */
#include "mpi/certificate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "mpi/kernels.h"

namespace distributed {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
// Marks a zero norm: it lies below the exponent of any nonzero double, so it loses in std::max,
// yet far enough from the int limit that doubling it and adding exponents cannot overflow.
constexpr int kAbsent = std::numeric_limits<int>::min() / 4;
constexpr lapack_int one = 1;

// ilogb rounds down: a norm of 12 gives 3, and 12 / 8 = 1.5.
int exponentOf(double norm) { return norm > 0.0 ? std::ilogb(norm) : kAbsent; }

// target := 2^-k source.
void scaledCopy(const Matrix& source, int k, Matrix& target) {
    copy(source, target);
    if (k != 0 && k != kAbsent) scale(target, std::ldexp(1.0, -k));
}

double symmetricNorm(const Matrix& r) {
    const lapack_int n = r.rows();
    const Grid& grid = r.grid();
    // PDLANSY's workspace for any norm: 2 Nq0 + Np0 + LDW, bounded generously.
    std::vector<double> work(static_cast<size_t>(2 * (r.localColumns() + r.localRows()) +
                                                 4 * r.block() * (grid.rows() + grid.columns()) +
                                                 r.rows() / std::max(1, grid.rows()) + 64));
    return pdlansy("F", "U", &n, r.data(), &one, &one, r.desc(), work.data());
}

}  // namespace

double factorResidual(bool continuous, const Matrix& a, const Matrix* e, const Matrix& bt,
                      const Matrix& u) {
    const Grid& grid = a.grid();
    const lapack_int n = a.rows(), p = bt.columns();
    if (n <= 0) return 0.0;
    const bool hasE = e != nullptr;
    const double normA = a.frobeniusNorm();
    // Without E the factor counts as 1, so kE is 0 and the formulas below need no second form.
    const double normE = hasE ? e->frobeniusNorm() : 1.0;
    const double normB = p > 0 ? bt.frobeniusNorm() : 0.0;
    const double normU = u.frobeniusNorm();
    if (!(normU > 0.0)) return normB > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;

    const int kU = exponentOf(normU);
    const int kA = exponentOf(normA), kE = exponentOf(normE), kB = exponentOf(normB);
    const int nb = a.block();
    Matrix us(grid, n, n, nb), v(grid, n, n, nb), r(grid, n, n, nb);
    Matrix wOwn = hasE ? Matrix(grid, n, n, nb) : Matrix();
    // Without E, W is U itself, so w shares the storage of us, which PDTRMM only reads.
    Matrix& w = hasE ? wOwn : us;
    const double unit = 1.0, zero = 0.0;

    scaledCopy(u, kU, us);
    pdsyrk("U", "T", &n, &n, &unit, us.data(), &one, &one, us.desc(), &zero, r.data(), &one, &one,
           r.desc());
    // Must be taken here, while r still holds the scaled X.
    const double normXs = symmetricNorm(r);
    const double normAs = std::ldexp(normA, -(kA == kAbsent ? 0 : kA));
    const double normEs = std::ldexp(normE, -kE);
    const double normBs = kB == kAbsent ? 0.0 : std::ldexp(normB, -kB);

    if (kA != kAbsent) {
        scaledCopy(a, kA, v);
        pdtrmm("L", "U", "N", "N", &n, &n, &unit, us.data(), &one, &one, us.desc(), v.data(), &one,
               &one, v.desc());
    }
    if (hasE) {
        scaledCopy(*e, kE, w);
        pdtrmm("L", "U", "N", "N", &n, &n, &unit, us.data(), &one, &one, us.desc(), w.data(), &one,
               &one, w.desc());
    }

    const int kVW = kA == kAbsent ? kAbsent : 2 * kU + kA + kE;
    const int kVV = kA == kAbsent ? kAbsent : 2 * (kU + kA);
    const int kWW = 2 * (kU + kE);
    const int kBB = kB == kAbsent ? kAbsent : 2 * kB;
    // The largest term gets weight 1, so r becomes 2^-top times the residual. For "C" with kU = 1,
    // kA = 3, kE = 0 and kB = 2, kVW is 5 and kBB is 4: the weights are 1 and 1/2.
    const int top = continuous ? std::max(kVW, kBB) : std::max({kVV, kWW, kBB});
    const auto weight = [&](int k) { return k == kAbsent ? 0.0 : std::ldexp(1.0, k - top); };

    // Clears X out of r: the B^T B update adds to r even when the products before it are skipped.
    pdlaset("A", &n, &n, &zero, &zero, r.data(), &one, &one, r.desc());
    if (continuous) {
        const double alpha = weight(kVW);
        if (alpha != 0.0) {
            pdsyr2k("U", "T", &n, &n, &alpha, v.data(), &one, &one, v.desc(), w.data(), &one, &one,
                    w.desc(), &zero, r.data(), &one, &one, r.desc());
        }
    } else {
        const double alpha = weight(kVV), minusBeta = -weight(kWW);
        if (alpha != 0.0) {
            pdsyrk("U", "T", &n, &n, &alpha, v.data(), &one, &one, v.desc(), &zero, r.data(), &one,
                   &one, r.desc());
        }
        if (minusBeta != 0.0) {
            pdsyrk("U", "T", &n, &n, &minusBeta, w.data(), &one, &one, w.desc(), &unit, r.data(),
                   &one, &one, r.desc());
        }
    }
    const double alphaB = weight(kBB);
    if (alphaB != 0.0) {
        Matrix bs(grid, n, p, nb);
        scaledCopy(bt, kB, bs);
        pdsyrk("U", "N", &n, &p, &alphaB, bs.data(), &one, &one, bs.desc(), &unit, r.data(), &one,
               &one, r.desc());
    }
    const double normR = symmetricNorm(r);

    const double terms =
        continuous ? weight(kVW) * 2.0 * normAs * normEs * normXs + weight(kBB) * normBs * normBs
                   : (weight(kVV) * normAs * normAs + weight(kWW) * normEs * normEs) * normXs +
                         weight(kBB) * normBs * normBs;
    // Tested first, because a NaN in terms would fail the last comparison and come out as
    // infinity.
    if (std::isnan(normR) || std::isnan(terms)) return std::nan("");
    if (normR == 0.0) return 0.0;
    return terms > 0.0 ? normR / (kEps * terms) : std::numeric_limits<double>::infinity();
}

}  // namespace distributed
