/*
 * Builds dense test matrices from a seed. One group draws normal entries, cuts them to a band,
 * scales them to a set Frobenius norm and shifts the diagonal, so stability follows from the norm
 * and no eigenvalues need computing. The Schur-form builders work the other way round: they draw
 * the eigenvalues, write them into the diagonal blocks and fill in above. A generator lives for
 * one call only, so adding, dropping or moving a draw inside a function changes the data that
 * follows for the same seed.
 */
#include "tests/support/random_problems.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

Matrix randomMatrix(int32_t rows, int32_t columns, uint32_t seed, bool complex) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal;
    Matrix m = zeros(rows, columns, complex);
    // All real parts are drawn before the imaginary parts, so for one seed and shape the complex
    // matrix has the same real part as the real matrix.
    for (double& x : m.real) x = normal(generator);
    for (double& x : m.imag) x = normal(generator);
    return m;
}

std::vector<double> randomBitPatterns(size_t count, uint32_t seed) {
    std::mt19937_64 generator(seed);
    std::vector<double> values;
    values.reserve(count);
    while (values.size() < count) {
        const uint64_t bits = generator();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Infinities and NaNs, the patterns with all exponent bits set (about one in 2048), are
        // discarded and drawn again, hence a loop on the size reached.
        if (std::isfinite(value)) values.push_back(value);
    }
    return values;
}

void scaleToNorm(Matrix& m, double target) {
    if (m.real.empty()) return;
    const std::vector<dcomplex> z = interleaved(m);
    int rows = m.rows, columns = m.columns;
    // The Frobenius norm needs no work array, hence the null pointer.
    const double factor = target / zlange("F", &rows, &columns, z.data(), &rows, nullptr);
    for (double& x : m.real) x *= factor;
    for (double& x : m.imag) x *= factor;
}

void applyStructure(Matrix& m, Structure structure) {
    const bool keepBelow = structure == Structure::full || structure == Structure::lowerHessenberg;
    const bool keepAbove = structure == Structure::full || structure == Structure::upperHessenberg;
    for (int32_t c = 0; c < m.columns; ++c)
        for (int32_t r = 0; r < m.rows; ++r) {
            // The diagonal and its two neighbours survive in every structure. Element (0, 2) goes
            // for lowerHessenberg and tridiagonal, element (2, 0) for upperHessenberg and
            // tridiagonal.
            if ((r > c + 1 && !keepBelow) || (c > r + 1 && !keepAbove)) {
                m(r, c) = 0.0;
                if (m.complex) m.imag[m.index(r, c)] = 0.0;
            }
        }
}

Matrix randomStable(char domain, int32_t n, uint32_t seed, bool complex, Structure structure,
                    double radius) {
    Matrix m = randomMatrix(n, n, seed, complex);
    applyStructure(m, structure);
    // Scaling has to follow the band cut, which lowers the norm, and precede the shift, which
    // would otherwise be scaled too.
    scaleToNorm(m, radius);
    if (domain == 'C')
        for (int32_t i = 0; i < n; ++i) m(i, i) -= 1.0;
    return m;
}

Matrix structuredStable(char domain, int32_t n, uint32_t seed, Structure structure) {
    return randomStable(domain, n, seed, false, structure, domain == 'C' ? 0.3 : 0.7);
}

Matrix nearIdentity(int32_t n, uint32_t seed, Structure structure, bool complex) {
    Matrix f = randomMatrix(n, n, seed, complex);
    applyStructure(f, structure);
    scaleToNorm(f, 0.2);
    for (int32_t i = 0; i < n; ++i) f(i, i) += 1.0;
    return f;
}

Matrix stableTriangular(char domain, int32_t n, uint32_t seed) {
    std::mt19937_64 generator(seed);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(generator);
    };
    const double pi = std::acos(-1.0);
    // The max keeps the division finite for n = 0.
    const double scale = 1.0 / std::sqrt(static_cast<double>(std::max(n, 1)));
    Matrix t = zeros(n, n, true);
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t i = 0; i < j; ++i) {
            t(i, j) = scale * uniform(-1.0, 1.0);
            t.imag[t.index(i, j)] = scale * uniform(-1.0, 1.0);
        }
        const dcomplex diagonal = domain == 'C' ? dcomplex(uniform(-2.0, -0.1), uniform(-1.0, 1.0))
                                                : std::polar(uniform(0.0, 0.95), uniform(-pi, pi));
        t(j, j) = diagonal.real();
        t.imag[t.index(j, j)] = diagonal.imag();
    }
    return t;
}

Matrix stableQuasiTriangular(char domain, const std::vector<int32_t>& blockOrders, uint32_t seed) {
    std::mt19937_64 generator(seed);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(generator);
    };
    const double pi = std::acos(-1.0);
    int32_t n = 0;
    for (int32_t order : blockOrders) n += order;
    const double scale = 1.0 / std::sqrt(static_cast<double>(std::max(n, 1)));
    Matrix t = zeros(n, n);
    int32_t j = 0;
    for (int32_t order : blockOrders) {
        const dcomplex eigenvalue = domain == 'C'
                                        ? dcomplex(uniform(-2.0, -0.1), uniform(0.05, 2.0))
                                        : std::polar(uniform(0.0, 0.95), uniform(0.05, pi - 0.05));
        if (order == 1) {
            // A 1 x 1 block needs a real eigenvalue, so "D" keeps the modulus and draws a sign in
            // place of the argument.
            t(j, j) = domain == 'C' ? eigenvalue.real()
                                    : std::abs(eigenvalue) * (uniform(0.0, 1.0) < 0.5 ? -1.0 : 1.0);
        } else {
            // b = omega rho, c = -omega / rho: eigenvalues a +- i omega.
            const double omega = std::abs(eigenvalue.imag());
            const double rho = std::exp(uniform(-std::log(5.0), std::log(5.0)));
            t(j, j) = t(j + 1, j + 1) = eigenvalue.real();
            t(j, j + 1) = omega * rho * (uniform(0.0, 1.0) < 0.5 ? -1.0 : 1.0);
            // Deriving c from b keeps b c = -omega^2 whichever sign b drew. With omega = 1 and rho
            // = 2, b = 2 gives c = -0.5, and |b / c| = rho^2 = 4.
            t(j + 1, j) = -omega * omega / t(j, j + 1);
        }
        for (int32_t c = j; c < j + order; ++c)
            for (int32_t r = 0; r < j; ++r) t(r, c) = scale * uniform(-1.0, 1.0);
        j += order;
    }
    return t;
}

Matrix springChain(int32_t n, double damping) {
    const int32_t m = n / 2;
    Matrix a = zeros(n, n);
    for (int32_t i = 0; i < m; ++i) {
        // The upper rows state q' = v; row m + i is the force balance of mass i, with neighbours
        // only where they exist.
        a(i, m + i) = 1.0;
        a(m + i, i) = -2.0;
        if (i > 0) a(m + i, i - 1) = 1.0;
        if (i + 1 < m) a(m + i, i + 1) = 1.0;
        a(m + i, m + i) = -damping;
    }
    return a;
}
