// Random real problems for the real path.
#pragma once

#include "tests/support/harness.h"

enum class Structure { full, lowerHessenberg, upperHessenberg, tridiagonal };

// Zeroes the elements of m outside the band that the structure allows.
inline void applyStructure(Matrix& m, Structure structure) {
    for (int32_t c = 0; c < m.cols; ++c)
        for (int32_t r = 0; r < m.rows; ++r) {
            const bool belowSub = r > c + 1, aboveSuper = c > r + 1;
            if ((belowSub && (structure == Structure::upperHessenberg ||
                              structure == Structure::tridiagonal)) ||
                (aboveSuper &&
                 (structure == Structure::lowerHessenberg || structure == Structure::tridiagonal)))
                m(r, c) = 0.0;
        }
}

// A with eigenvalues well inside the stable region of the domain, of the
// given structure: M of Frobenius norm 0.3 (continuous: A = M - I) or 0.7
// (discrete: A = M).
inline Matrix structuredStable(char domain, int32_t n, uint32_t seed, Structure structure) {
    Matrix m = randomMatrix(n, n, seed);
    applyStructure(m, structure);
    scaleToNorm(m, domain == 'C' ? 0.3 : 0.7);
    if (domain == 'C')
        for (int32_t i = 0; i < n; ++i) m(i, i) -= 1.0;
    return m;
}

// E = I + F with ||F||_F = 0.2, so that ||E^-1|| <= 1.25 and the pencil
// (A, E) stays stable for A from structuredStable: in discrete time
// ||E^-1 A|| <= 0.875; in continuous time E^-1 A lies within 0.625 of -I.
inline Matrix nearIdentity(int32_t n, uint32_t seed, Structure structure) {
    Matrix f = randomMatrix(n, n, seed);
    applyStructure(f, structure);
    scaleToNorm(f, 0.2);
    for (int32_t i = 0; i < n; ++i) f(i, i) += 1.0;
    return f;
}
