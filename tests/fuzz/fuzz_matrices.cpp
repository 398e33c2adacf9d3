/*
 * Makes the matrices from which the fuzzer builds its calls. A random matrix starts from a seed
 * drawn for the shared test data or from rotation blocks built here, is cut to its Shape by
 * keepShape, and then has its scale or diagonal adjusted. Complex products and factorizations go
 * through interleaved storage and back. The generators advance the caller's Rng, so adding,
 * removing or reordering a draw changes what follows from the same seed.
 */
#include "tests/fuzz/fuzz_matrices.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/fortran.h"

namespace fuzz {

dcomplex get(const Matrix& m, int32_t r, int32_t c) {
    const size_t i = m.index(r, c);
    return {m.real[i], m.complex ? m.imag[i] : 0.0};
}

// On a real matrix the imaginary part of x is dropped, so call makeComplex first if it matters.
void set(Matrix& m, int32_t r, int32_t c, dcomplex x) {
    const size_t i = m.index(r, c);
    m.real[i] = x.real();
    if (m.complex) m.imag[i] = x.imag();
}

void makeComplex(Matrix& m) {
    // The guard keeps imaginary parts that are already there; only a real matrix gets a zero array
    // of matching length.
    if (!m.complex) m.imag.assign(m.real.size(), 0.0);
    m.complex = true;
}

void scaleBy(Matrix& m, double factor) {
    for (double& x : m.real) x *= factor;
    for (double& x : m.imag) x *= factor;
}

// An empty matrix gives 0. std::max keeps the old value when compared with NaN, so a NaN modulus
// is passed over.
double largestModulus(const Matrix& m) {
    double largest = 0.0;
    for (size_t i = 0; i < m.real.size(); ++i)
        largest = std::max(largest, std::abs(dcomplex(m.real[i], m.complex ? m.imag[i] : 0.0)));
    return largest;
}

Matrix product(const Matrix& a, const Matrix& b) {
    const lapack_int m = a.rows, n = b.columns, k = a.columns;
    // An inner dimension of 0 still gives an m x n result of zeros. Returning here also keeps m
    // and k valid as leading dimensions, which BLAS requires to be at least 1.
    if (m == 0 || n == 0 || k == 0) return zeros(m, n, a.complex || b.complex);
    if (!a.complex && !b.complex) {
        Matrix c = zeros(m, n);
        const double one = 1.0, zero = 0.0;
        dgemm("N", "N", &m, &n, &k, &one, a.real.data(), &m, b.real.data(), &k, &zero,
              c.real.data(), &m);
        return c;
    }
    const std::vector<dcomplex> az = interleaved(a), bz = interleaved(b);
    std::vector<dcomplex> cz(static_cast<size_t>(m) * n);
    const dcomplex one = 1.0, zero = 0.0;
    zgemm("N", "N", &m, &n, &k, &one, az.data(), &m, bz.data(), &k, &zero, cz.data(), &m);
    return fromInterleaved(m, n, cz);
}

Matrix randomUnitary(Rng& rng, int32_t n, bool complex) {
    // The seed is drawn before the test for n = 0, so rng advances equally for every order.
    Matrix g = randomMatrix(n, n, draw(rng), complex);
    if (n == 0) return g;
    lapack_int order = n, info = 0, lwork = 64 * n;
    if (!complex) {
        std::vector<double> tau(n), work(lwork);
        // The first call leaves R and the Householder reflectors in g, with their scalar factors
        // in tau; the second needs the reflectors and tau untouched and overwrites g with the
        // explicit Q.
        dgeqrf_(&order, &order, g.real.data(), &order, tau.data(), work.data(), &lwork, &info);
        dorgqr_(&order, &order, &order, g.real.data(), &order, tau.data(), work.data(), &lwork,
                &info);
        return g;
    }
    std::vector<dcomplex> q = interleaved(g), tau(n), work(lwork);
    zgeqrf_(&order, &order, q.data(), &order, tau.data(), work.data(), &lwork, &info);
    zungqr_(&order, &order, &order, q.data(), &order, tau.data(), work.data(), &lwork, &info);
    return fromInterleaved(n, n, q);
}

const char* shapeName(Shape shape) {
    switch (shape) {
        case Shape::general:
            return "general";
        case Shape::upperHessenberg:
            return "upper Hessenberg";
        case Shape::lowerHessenberg:
            return "lower Hessenberg";
        case Shape::tridiagonal:
            return "tridiagonal";
        case Shape::upperTriangular:
            return "upper triangular";
        case Shape::lowerTriangular:
            return "lower triangular";
        case Shape::diagonal:
            return "diagonal";
        case Shape::rotations:
            return "block-diagonal rotations";
    }
    return "?";
}

Structure structureOf(Shape shape) {
    switch (shape) {
        case Shape::upperHessenberg:
            return Structure::upperHessenberg;
        case Shape::lowerHessenberg:
            return Structure::lowerHessenberg;
        case Shape::tridiagonal:
            return Structure::tridiagonal;
        default:
            return Structure::full;
    }
}

void keepShape(Matrix& m, Shape shape) {
    for (int32_t c = 0; c < m.columns; ++c)
        for (int32_t r = 0; r < m.rows; ++r) {
            bool keep = true;
            switch (shape) {
                case Shape::general:
                    break;
                case Shape::upperHessenberg:
                    keep = r <= c + 1;
                    break;
                case Shape::lowerHessenberg:
                    keep = c <= r + 1;
                    break;
                case Shape::tridiagonal:
                    keep = r <= c + 1 && c <= r + 1;
                    break;
                case Shape::upperTriangular:
                    keep = r <= c;
                    break;
                case Shape::lowerTriangular:
                    keep = c <= r;
                    break;
                case Shape::diagonal:
                    keep = r == c;
                    break;
                case Shape::rotations:
                    // Integer division pairs the indices 0 and 1, 2 and 3, and so on: (2, 3)
                    // stays, while (1, 2) is cleared since 0 != 1.
                    keep = r / 2 == c / 2;
                    break;
            }
            if (!keep) set(m, r, c, 0.0);
        }
}

Shape shapeOfE(Shape shape) {
    switch (shape) {
        case Shape::upperHessenberg:
        case Shape::upperTriangular:
            return Shape::upperTriangular;
        case Shape::lowerHessenberg:
        case Shape::lowerTriangular:
            return Shape::lowerTriangular;
        case Shape::diagonal:
        case Shape::rotations:
            return Shape::diagonal;
        case Shape::tridiagonal:
            return Shape::tridiagonal;
        case Shape::general:
            break;
    }
    return Shape::general;
}

Matrix rotationBlocks(Rng& rng, char domain, int32_t n, double maxRadius) {
    Matrix a = zeros(n, n);
    for (int32_t k = 0; k < n; k += 2) {
        double diagonal, offDiagonal;
        if (domain == 'C') {
            diagonal = -uniform(rng, 0.2, 2.0);
            offDiagonal = uniform(rng, -3.0, 3.0);
        } else {
            const double radius = uniform(rng, 0.1, maxRadius), angle = uniform(rng, 0.0, 6.283);
            diagonal = radius * std::cos(angle);
            offDiagonal = radius * std::sin(angle);
        }
        // A block with d on the diagonal and -s and s off it has eigenvalues d + is and d - is.
        // For 'C' their real part d is negative; otherwise their modulus is the drawn radius.
        a(k, k) = diagonal;
        // With odd n the last index has no partner: for n = 3, k = 2 sets only a(2, 2).
        if (k + 1 < n) {
            a(k + 1, k + 1) = diagonal;
            a(k, k + 1) = -offDiagonal;
            a(k + 1, k) = offDiagonal;
        }
    }
    return a;
}

Matrix stableMatrix(Rng& rng, char domain, int32_t n, bool complex, Shape shape) {
    if (shape == Shape::rotations) {
        Matrix a = rotationBlocks(rng, domain, n, 0.9);
        if (complex) makeComplex(a);
        return a;
    }
    Matrix a = randomStable(domain, n, draw(rng), complex, structureOf(shape),
                            0.9 * uniform(rng, 0.2, 1.0));
    keepShape(a, shape);
    // Scaling keeps a continuous-time problem stable and as well-conditioned.
    if (domain == 'C') scaleBy(a, std::pow(10.0, uniform(rng, -2.0, 2.0)));
    return a;
}

Matrix triangularWithOne(Rng& rng, char domain, int32_t n, bool complex, double odd) {
    Matrix t = randomMatrix(n, n, draw(rng), complex);
    keepShape(t, Shape::upperTriangular);
    // Scaling comes before the diagonal is set; the other way round, the eigenvalues, which are
    // the diagonal of a triangular matrix, would lose their exact values.
    if (n > 0) scaleToNorm(t, 0.9);
    for (int32_t i = 0; i < n; ++i) set(t, i, i, domain == 'C' ? -0.5 : 0.5);
    if (n > 0) {
        const int32_t i = uniformInt(rng, 0, n - 1);
        set(t, i, i, odd);
    }
    return t;
}

}  // namespace fuzz
