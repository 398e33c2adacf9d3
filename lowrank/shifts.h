// The shifts of the low-rank iteration.
//
// Projection shifts: the eigenvalues of the pencil projected onto the span
// of the newest columns of the factor and the residual factor, the Ritz
// values of (F, G) there, taken in the form of (A, E) (conjugated: a shift s
// removes the part of the residual at the eigenvalue conj(s) of (F, G)) and
// reflected into the left half-plane. They are collected in a pool, and the
// next shift is the candidate at which the iteration's rational function
//
//   r(z) = prod_j (z - p_j) / (z + conj(p_j))
//
// over the shifts p_j used so far is largest in modulus: where the
// residual's spectral part has been reduced least.
#pragma once

#include <cstdint>
#include <vector>

#include "lowrank/pencil.h"

// The buffers of the projections, kept from one to the next so that each
// step does not allocate (and fault in) them anew: the pencil's products
// with the space (n rows), and the coefficients of its orthonormal basis.
template <typename T>
struct ProjectionWork {
    std::vector<T> product, vectors;
};

// Candidates from the span of the q columns of y (n x q, overwritten: it
// serves as the space's buffer): only those with Im >= 0 for real data
// (their conjugates are implied), real ones for a symmetric pencil. When the
// projection gives no usable candidate (all on the imaginary axis or
// infinite) the space is extended by F times its basis, twice at most; the
// result may still be empty.
template <typename T>
std::vector<dcomplex> projectionShifts(const Pencil<T>& pencil, std::vector<T>& y, int64_t q,
                                       bool realData, bool realShifts, ProjectionWork<T>& work);

// The Ritz values of (F, G) on the span of the q columns of y (n x q,
// overwritten): the eigenvalues of (Q^H F Q, Q^H G Q) for an orthonormal
// basis Q of the span, infinite ones left out.
template <typename T>
std::vector<dcomplex> ritzValues(const Pencil<T>& pencil, std::vector<T>& y, int64_t q,
                                 ProjectionWork<T>& work);

class ShiftPool {
  public:
    void add(const std::vector<dcomplex>& candidates);
    // Records the shift as used (for real data, a complex shift and its
    // conjugate are used together: call it for both).
    void use(dcomplex shift);
    // The unused candidate where |r| is largest; false when every one has
    // been used.
    bool best(dcomplex& shift) const;

  private:
    std::vector<dcomplex> candidates_;
    std::vector<double> logModulus_;  // log |r| at each candidate
    std::vector<dcomplex> used_;
};
