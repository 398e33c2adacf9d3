// The one source of random test data for the tests and the benchmarks.
// Every function draws from its own generator seeded with the caller's
// seed, so a case's data depends on its seed alone and a failure reproduces
// under --gtest_filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/matrix.h"

enum class Structure { full, lowerHessenberg, upperHessenberg, tridiagonal };

// Standard normal entries (real and, when complex, imaginary parts).
Matrix randomMatrix(int32_t rows, int32_t columns, uint32_t seed, bool complex = false);

// count finite doubles with uniformly random bits: every sign, exponent
// (subnormals included) and mantissa.
std::vector<double> randomBitPatterns(size_t count, uint32_t seed);

// Scales m to Frobenius norm target (m not all zero).
void scaleToNorm(Matrix& m, double target);

// Zeroes the elements of m outside the band that the structure allows.
void applyStructure(Matrix& m, Structure structure);

// A = M - I ("C") or A = M ("D") for a random M of the structure scaled to
// Frobenius norm radius < 1, an upper bound of its spectral radius: the
// eigenvalues lie within radius of -1 or of 0, inside the stable region.
Matrix randomStable(char domain, int32_t n, uint32_t seed, bool complex = false,
                    Structure structure = Structure::full, double radius = 0.9);

// A real stable A of the structure with a wide margin: radius 0.3 ("C") or
// 0.7 ("D"), so that the pencils with nearIdentity below stay stable.
Matrix structuredStable(char domain, int32_t n, uint32_t seed, Structure structure);

// E = I + F with ||F||_F = 0.2, so that ||E^-1|| <= 1.25 and the pencil
// (A, E) stays stable for A from structuredStable: in discrete time
// ||E^-1 A|| <= 0.875; in continuous time E^-1 A lies within 0.625 of -I.
Matrix nearIdentity(int32_t n, uint32_t seed, Structure structure = Structure::full,
                    bool complex = false);

// A complex upper triangular T (a complex Schur form), exactly zero below the
// diagonal, whose diagonal is stable for the domain: real parts uniform in
// [-2, -0.1] ("C"), moduli uniform below 0.95 ("D"), imaginary parts or
// arguments uniform. The part above the diagonal has entries uniform in the
// unit square scaled by 1/sqrt(n), so that X stays of moderate size at every
// order.
Matrix stableTriangular(char domain, int32_t n, uint32_t seed);

// A real upper quasi-triangular T in Schur canonical form with the given
// diagonal blocks (orders 1 and 2; n is their sum), exactly zero below the
// blocks, stable for the domain: real parts uniform in [-2, -0.1] ("C"),
// moduli uniform below 0.95 ("D"). A 2 x 2 block is [a b; c a] with
// b c < 0 and |b / c| between 1/25 and 25, so that it is not normal; the
// part above the blocks is uniform in [-1, 1] / sqrt(n).
Matrix stableQuasiTriangular(char domain, const std::vector<int32_t>& blockOrders, uint32_t seed);

// Not random: a chain of n / 2 unit masses between unit springs (stiffness
// 2 on the diagonal, -1 beside it) with damping d at every mass, in
// first-order form [0 I; -K -D]; stable, with eigenvalues close to the
// imaginary axis for small d.
Matrix springChain(int32_t n, double damping);
