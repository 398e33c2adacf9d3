// Random numbers and matrices for the fuzzer's generators: each call draws
// from a generator of its own, and the matrices come from the shared test
// data (tests/support/random_problems.h) in the shapes a call may take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "support/matrix.h"
#include "tests/support/random_problems.h"

namespace fuzz {

using Rng = std::mt19937_64;

inline double uniform(Rng& rng, double lo, double hi) {
    return lo + (hi - lo) * std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}
inline int uniformInt(Rng& rng, int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
}
inline bool chance(Rng& rng, double p) { return uniform(rng, 0.0, 1.0) < p; }
template <typename T, size_t N>
const T& pick(Rng& rng, const T (&items)[N]) {
    return items[uniformInt(rng, 0, static_cast<int>(N) - 1)];
}
// A seed for the shared generator of test data.
inline uint32_t draw(Rng& rng) { return static_cast<uint32_t>(rng()); }

dcomplex get(const Matrix& m, int32_t r, int32_t c);
void set(Matrix& m, int32_t r, int32_t c, dcomplex x);
// Marks m complex, with zero imaginary parts where it had none.
void makeComplex(Matrix& m);
void scaleBy(Matrix& m, double factor);
double largestModulus(const Matrix& m);
// a b, complex when either is.
Matrix product(const Matrix& a, const Matrix& b);
// A random orthogonal (unitary) matrix: the Q of a Gaussian matrix.
Matrix randomUnitary(Rng& rng, int32_t n, bool complex);

enum class Shape {
    general,
    upperHessenberg,
    lowerHessenberg,
    tridiagonal,
    upperTriangular,
    lowerTriangular,
    diagonal,
    rotations
};

const char* shapeName(Shape shape);
// The shared generator's structure that contains the shape; the rest is
// cleared afterwards by keepShape, which only lowers the norm.
Structure structureOf(Shape shape);
// Clears the elements outside the shape (rotations keep 2 x 2 diagonal blocks).
void keepShape(Matrix& m, Shape shape);
// The shape of an E that goes with an A of the given shape: triangular for
// Hessenberg and triangular A, so that the pencil keeps the band.
Shape shapeOfE(Shape shape);
// Normal 2 x 2 rotation blocks, stable with a margin: decay in [0.2, 2]
// ("C"), radius in [0.1, maxRadius] ("D").
Matrix rotationBlocks(Rng& rng, char domain, int32_t n, double maxRadius);
// A stable A without E from the shared generator, of the shape: the
// Lyapunov operator stays well-conditioned (see randomStable).
Matrix stableMatrix(Rng& rng, char domain, int32_t n, bool complex, Shape shape);
// A triangular matrix with the stable eigenvalue -0.5 ("C") or 0.5 ("D") on
// its diagonal but for one, which is `odd`.
Matrix triangularWithOne(Rng& rng, char domain, int32_t n, bool complex, double odd);

}  // namespace fuzz
