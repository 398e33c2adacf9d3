#include "support/residual.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double eps = std::numeric_limits<double>::epsilon();

double frobenius(int rows, int cols, const dcomplex* m) {
    if (rows == 0 || cols == 0) return 0.0;
    const int ld = rows;
    return zlange("F", &rows, &cols, m, &ld, nullptr);
}

// c = alpha op(a) op(b) + beta c.
void multiply(const char* ta, const char* tb, int m, int n, int k, dcomplex alpha,
              const dcomplex* a, int lda, const dcomplex* b, int ldb, dcomplex beta, dcomplex* c,
              int ldc) {
    if (m == 0 || n == 0) return;
    zgemm(ta, tb, &m, &n, &k, &alpha, a, &lda, b, &ldb, &beta, c, &ldc);
}

// The power of two nearest 1 / norm, or 1 for a zero or non-finite norm.
double reciprocalPowerOfTwo(double norm) {
    if (!(norm > 0.0) || !std::isfinite(norm)) return 1.0;
    int exponent = 0;
    std::frexp(norm, &exponent);
    return std::ldexp(1.0, -exponent);
}

void scaleAll(std::vector<dcomplex>& m, double factor) {
    for (dcomplex& z : m) z *= factor;
}

// numerator / (eps denominator), with the conventions of scaledResidual.
double inUnitsOfEps(double numerator, double denominator) {
    if (std::isnan(numerator) || std::isnan(denominator)) return std::nan("");
    if (numerator == 0.0) return 0.0;
    if (denominator == 0.0) return std::numeric_limits<double>::infinity();
    return numerator / (eps * denominator);
}

// The ratio for data whose norms are near 1 (see scaledResidual); e null is
// the identity.
double unitScaledResidual(char domain, int n, int p, const dcomplex* a, const dcomplex* e,
                          const dcomplex* b, const dcomplex* u) {
    const size_t nn = static_cast<size_t>(n) * n;
    const int ldb = p > 0 ? p : 1;
    std::vector<dcomplex> x(nn), product(nn), residual(nn, 0.0);
    // X = U^H U
    multiply("C", "N", n, n, n, 1.0, u, n, u, n, 0.0, x.data(), n);
    // residual = B^H B
    if (p > 0) multiply("C", "N", n, n, p, 1.0, b, ldb, b, ldb, 0.0, residual.data(), n);
    // product = X A; xe = X E (X itself without E)
    multiply("N", "N", n, n, n, 1.0, x.data(), n, a, n, 0.0, product.data(), n);
    std::vector<dcomplex> xeStorage;
    const dcomplex* xe = x.data();
    if (e != nullptr) {
        xeStorage.resize(nn);
        multiply("N", "N", n, n, n, 1.0, x.data(), n, e, n, 0.0, xeStorage.data(), n);
        xe = xeStorage.data();
    }
    const auto addConjugateTransposedTimes = [&](const dcomplex* left, const dcomplex* right,
                                                 double sign) {
        // residual += sign left^H right, left null being the identity
        if (left != nullptr) {
            multiply("C", "N", n, n, n, sign, left, n, right, n, 1.0, residual.data(), n);
        } else {
            for (size_t i = 0; i < nn; ++i) residual[i] += sign * right[i];
        }
    };
    if (domain == 'C') {
        // + A^H (X E) + E^H (X A)
        addConjugateTransposedTimes(a, xe, 1.0);
        addConjugateTransposedTimes(e, product.data(), 1.0);
    } else {
        // + A^H (X A) - E^H (X E)
        addConjugateTransposedTimes(a, product.data(), 1.0);
        addConjugateTransposedTimes(e, xe, -1.0);
    }
    const double normA = frobenius(n, n, a), normE = e != nullptr ? frobenius(n, n, e) : 1.0;
    const double normX = frobenius(n, n, x.data()), normB = frobenius(p, n, b);
    const double coefficient = domain == 'C' ? 2.0 * normA * normE : normA * normA + normE * normE;
    return inUnitsOfEps(frobenius(n, n, residual.data()), coefficient * normX + normB * normB);
}

}  // namespace

double scaledResidual(char domain, int n, int p, const dcomplex* a, const dcomplex* e,
                      const dcomplex* b, const dcomplex* u) {
    if (n == 0) return 0.0;
    // The ratio does not change when B and U are multiplied by t, nor (with
    // E) when A and E are multiplied by s and U divided by s. Powers of two
    // that bring the norms near 1 keep X = U^H U and B^H B from underflowing
    // or overflowing for data of extreme scale, and change no digit.
    const size_t nn = static_cast<size_t>(n) * n, pn = static_cast<size_t>(p) * n;
    std::vector<dcomplex> as(a, a + nn), bs(b, b + pn), us(u, u + nn), es;
    if (e != nullptr) {
        es.assign(e, e + nn);
        const double s = reciprocalPowerOfTwo(std::max(frobenius(n, n, a), frobenius(n, n, e)));
        scaleAll(as, s);
        scaleAll(es, s);
        scaleAll(us, 1.0 / s);
    }
    const double t =
        reciprocalPowerOfTwo(std::max(frobenius(p, n, bs.data()), frobenius(n, n, us.data())));
    scaleAll(bs, t);
    scaleAll(us, t);
    return unitScaledResidual(domain, n, p, as.data(), e != nullptr ? es.data() : nullptr,
                              bs.data(), us.data());
}

double scaledResidual(char domain, int n, int p, const double* a, const double* e, const double* b,
                      const double* u) {
    const size_t nn = static_cast<size_t>(n) * n, pn = static_cast<size_t>(p) * n;
    std::vector<dcomplex> ac(a, a + nn), bc(b, b + pn), uc(u, u + nn), ec;
    if (e != nullptr) ec.assign(e, e + nn);
    return scaledResidual(domain, n, p, ac.data(), e != nullptr ? ec.data() : nullptr, bc.data(),
                          uc.data());
}

double scaledResidual(char domain, const Matrix& a, const Matrix* e, const Matrix& b,
                      const Matrix& u) {
    const bool hasE = e != nullptr && e->columns > 0;
    const std::vector<dcomplex> az = interleaved(a), bz = interleaved(b), uz = interleaved(u);
    const std::vector<dcomplex> ez = hasE ? interleaved(*e) : std::vector<dcomplex>();
    return scaledResidual(domain, a.rows, b.rows, az.data(), hasE ? ez.data() : nullptr, bz.data(),
                          uz.data());
}

double solutionDistance(int n, const dcomplex* u1, const dcomplex* u2) {
    if (n == 0) return 0.0;
    // The distance does not change when both factors are multiplied by the
    // same t; a power of two that brings them near 1 keeps X from
    // underflowing or overflowing.
    const size_t nn = static_cast<size_t>(n) * n;
    const double t = reciprocalPowerOfTwo(std::max(frobenius(n, n, u1), frobenius(n, n, u2)));
    std::vector<dcomplex> v1(u1, u1 + nn), v2(u2, u2 + nn), x1(nn), x2(nn);
    scaleAll(v1, t);
    scaleAll(v2, t);
    multiply("C", "N", n, n, n, 1.0, v1.data(), n, v1.data(), n, 0.0, x1.data(), n);
    multiply("C", "N", n, n, n, 1.0, v2.data(), n, v2.data(), n, 0.0, x2.data(), n);
    const double size = std::max(frobenius(n, n, x1.data()), frobenius(n, n, x2.data()));
    for (size_t i = 0; i < nn; ++i) x1[i] -= x2[i];
    return inUnitsOfEps(frobenius(n, n, x1.data()), size);
}

double solutionDistance(const Matrix& u1, const Matrix& u2) {
    const std::vector<dcomplex> z1 = interleaved(u1), z2 = interleaved(u2);
    return solutionDistance(u1.columns, z1.data(), z2.data());
}
