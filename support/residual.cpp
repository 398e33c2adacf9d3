#include "support/residual.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

double frobenius(int rows, int cols, const dcomplex* m) {
    if (rows == 0 || cols == 0) return 0.0;
    const int ld = rows;
    return zlange("F", &rows, &cols, m, &ld, nullptr);
}

// c = alpha op(a) op(b) + beta c, all n x n except where p is involved.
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

// The ratio for data whose norms are near 1 (see scaledResidual).
double unitScaledResidual(char domain, int n, int p, const dcomplex* a, const dcomplex* e,
                          const dcomplex* b, const dcomplex* u) {
    const size_t nn = static_cast<size_t>(n) * n;
    const int ldb = p > 0 ? p : 1;
    std::vector<dcomplex> x(nn), xe(nn), residual(nn, 0.0);
    // X = U^H U
    multiply("C", "N", n, n, n, 1.0, u, n, u, n, 0.0, x.data(), n);
    // residual = B^H B
    if (p > 0) multiply("C", "N", n, n, p, 1.0, b, ldb, b, ldb, 0.0, residual.data(), n);
    if (domain == 'C') {
        // + A^H (X E) + E^H (X A)
        multiply("N", "N", n, n, n, 1.0, x.data(), n, e, n, 0.0, xe.data(), n);
        multiply("C", "N", n, n, n, 1.0, a, n, xe.data(), n, 1.0, residual.data(), n);
        multiply("N", "N", n, n, n, 1.0, x.data(), n, a, n, 0.0, xe.data(), n);
        multiply("C", "N", n, n, n, 1.0, e, n, xe.data(), n, 1.0, residual.data(), n);
    } else {
        // + A^H (X A) - E^H (X E)
        multiply("N", "N", n, n, n, 1.0, x.data(), n, a, n, 0.0, xe.data(), n);
        multiply("C", "N", n, n, n, 1.0, a, n, xe.data(), n, 1.0, residual.data(), n);
        multiply("N", "N", n, n, n, 1.0, x.data(), n, e, n, 0.0, xe.data(), n);
        multiply("C", "N", n, n, n, -1.0, e, n, xe.data(), n, 1.0, residual.data(), n);
    }
    const double normA = frobenius(n, n, a), normE = frobenius(n, n, e);
    const double normX = frobenius(n, n, x.data()), normB = frobenius(p, n, b);
    const double normR = frobenius(n, n, residual.data());
    const double coefficient = domain == 'C' ? 2.0 * normA * normE : normA * normA + normE * normE;
    const double denominator =
        n * std::numeric_limits<double>::epsilon() * (coefficient * normX + normB * normB);
    if (std::isnan(normR) || std::isnan(denominator)) return std::nan("");
    if (normR == 0.0) return 0.0;
    if (denominator == 0.0) return std::numeric_limits<double>::infinity();
    return normR / denominator;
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
    } else {
        es.assign(nn, 0.0);
        for (int i = 0; i < n; ++i) es[static_cast<size_t>(i) * n + i] = 1.0;
    }
    const double t =
        reciprocalPowerOfTwo(std::max(frobenius(p, n, bs.data()), frobenius(n, n, us.data())));
    scaleAll(bs, t);
    scaleAll(us, t);
    return unitScaledResidual(domain, n, p, as.data(), es.data(), bs.data(), us.data());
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
