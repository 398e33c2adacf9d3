// The pencil of the low-rank solver: A and E on one sparse pattern, and the
// equation in the continuous form that the iteration solves,
//
//   F X G^H + G X F^H + W0 W0^H = 0,
//
// with F = A^H, G = E^H and W0 = B^H for domain 'C', and for domain 'D' the
// Cayley transform F = (A - E)^H, G = (A + E)^H, W0 = sqrt(2) B^H, which has
// the same solution: (F - G) X (F + G)^H + (F + G) X (F - G)^H =
// 2 (F X F^H - G X G^H).
#pragma once

#include <cholmod.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "lowrank/dense.h"
#include "lowrank/low_rank.h"

// CHOLMOD's workspace and settings for one call, started and finished with
// it; CHOLMOD prints nothing.
class CholmodCommon {
  public:
    CholmodCommon();
    ~CholmodCommon();
    CholmodCommon(const CholmodCommon&) = delete;
    CholmodCommon& operator=(const CholmodCommon&) = delete;
    cholmod_common* get() { return &common_; }

  private:
    cholmod_common common_;
};

// A second-order model M q'' + D q' + K q in first-order form, x = (q, q'):
// A = [0 I; -K -D], E = blkdiag(I, M) of order n = 2 m, or, transposed,
// their conjugate transposes A^H and E^H. The pencil's products use A and E
// (held here, where the pencil's views point); its shifted systems are
// solved through the order-m matrix s^2 M - s D + K (shifted_solver.h).
template <typename T>
struct SecondOrderParts {
    int64_t m = 0;
    bool transposed = false;
    // M, D and K on the union of their patterns (rows sorted, no duplicates).
    std::vector<int64_t> starts, rows;
    std::vector<T> mass, damping, stiffness;
    // A and E of the first-order form (or their conjugate transposes), in
    // compressed columns, complex values interleaved.
    std::vector<int64_t> aStarts, aRows, eStarts, eRows;
    std::vector<double> aValues, eValues;
    SparseMatrixView a() const;
    SparseMatrixView e() const;
};

// The parts for M, D and K (views of order m, checked by the caller).
template <typename T>
std::shared_ptr<const SecondOrderParts<T>> makeSecondOrderParts(const SparseMatrixView& mass,
                                                                const SparseMatrixView& damping,
                                                                const SparseMatrixView& stiffness,
                                                                bool transposed);

template <typename T>
struct Pencil {
    char domain = 'C';
    int64_t n = 0;
    // The union of the patterns of A and E (the diagonal when E is the
    // identity), rows sorted within each column, no duplicates.
    std::vector<int64_t> starts, rows;
    // A and E on that pattern; E holds the identity when none was given.
    std::vector<T> a, e;
    bool identityE = false;
    // A and E as given, for their products where the pattern holds many more
    // entries than they do; no column starts where the pattern serves.
    SparseMatrixView givenA, givenE;
    // Real A and E, both symmetric (Cholesky factorizations may serve).
    bool symmetric = false;
    // Upper bounds of ||A||_2 and ||E||_2: sqrt(||M||_1 ||M||_inf).
    double normA = 0.0, normE = 0.0;
    cholmod_common* cholmod = nullptr;
    // Set for a second-order model in first-order form.
    std::shared_ptr<const SecondOrderParts<T>> secondOrder;

    // y = A^H x or y = E^H x for the n x k matrix x (leading dimension n).
    void multiplyAH(const T* x, int64_t k, T* y) const;
    void multiplyEH(const T* x, int64_t k, T* y) const;
    // y = (A - E)^H x and w = (A + E)^H x, with A - E and A + E formed entry
    // by entry.
    void multiplyDifferenceH(const T* x, int64_t k, T* y, T* w) const;
    // y = F x, and y = y + alpha G x, in the continuous form.
    void multiplyF(const T* x, int64_t k, T* y) const;
    void addG(T alpha, const T* x, int64_t k, T* y) const;
    // The values of the matrix M(s) whose conjugate transpose is F + s G:
    // A + conj(s) E ('C') or (1 + conj(s)) A + (conj(s) - 1) E ('D'). V is
    // double only for real data and a real s.
    template <typename V>
    void shiftedValues(dcomplex s, V* values) const;
};

// A and E (nullptr: the identity) on one pattern, as T; the views are
// checked by the caller.
template <typename T>
Pencil<T> makePencil(char domain, const SparseMatrixView& a, const SparseMatrixView* e,
                     cholmod_common* cholmod);
