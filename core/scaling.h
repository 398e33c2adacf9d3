// Scaling of data whose size alone is extreme, as LAPACK's drivers do it:
// when the largest element of A (with E: of A and E) or of B lies outside a
// safe range, the path scales its copies by a power of two, which is exact,
// and scales the factor back at the end. Data inside the range goes to the
// solvers unscaled, bit for bit.
//
// The equations are homogeneous: U(A, E, s B) = s U(A, E, B) on every path,
// U(s A, s E, B) = U(A, E, B) / s with E, U(s A, B) = U(A, B) / sqrt(s)
// without E in continuous time; without E in discrete time the spectrum of A
// decides stability, so only B is scaled.
#pragma once

#include <cstdint>

#include "common/fortran.h"

// Largest elements from 2^-safeRangeExponent to 2^safeRangeExponent pass
// unscaled. The solvers form squares of B's elements (norms of columns,
// B^T B's share of the trailing factors) and products of A's (and E's)
// elements with the factor's (U T, U S and U T in the couplings), and the
// factor grows like B's elements over A's square root (over A's with E):
// with both in [2^-80, 2^80] every such product stays within 2^±240 of
// one, far from overflow and from the subnormal range, while data inside
// the range reaches the solvers bit for bit.
inline constexpr int safeRangeExponent = 80;

// The powers of two applied to the data, and the one that the factor
// computed from the scaled data needs to become the factor of the data.
struct DataScaling {
    int a = 0;  // A (and E) were multiplied by 2^a
    int b = 0;  // B was multiplied by 2^b
    int factor = 0;
    bool any() const { return a != 0 || b != 0; }
};

// The scaling for the largest elements aNorm (of A, or of A and E) and
// bNorm (of B). An exponent is 0 when its norm is in the range or zero;
// otherwise it brings the norm into [1, 2), or into [1, 4) with an even
// exponent for A without E in continuous time (so that sqrt(2^a) is a power
// of two).
DataScaling chooseScaling(bool isContinuous, bool hasE, double aNorm, double bNorm);

// data (m x n, leading dimension ld) := 2^k data, with DLASCL or ZLASCL
// from and to powers of two: exact unless a result is subnormal.
void scaleByPowerOfTwo(int m, int n, double* data, int ld, int k);
void scaleByPowerOfTwo(int m, int n, dcomplex* data, int ld, int k);

// C (p x n, leading dimension p) := (2^k B) V, B (p x n, leading dimension
// p) with its columns in reverse order when reversed, V (n x n). B goes
// through work (workLength >= n doubles) a few rows at a time and is scaled
// there, so that no product is formed from unscaled extreme data. Up to
// kRowsByVectorProducts rows, each row is one matrix-vector product: on one
// thread 3 DGEMV took 1.1 of DGEMM's time at n = 5 and 10, 0.7 at n = 20,
// 0.4 to 0.5 from n = 50 (DGEMM packs its operands for so few rows), and
// they take no lock (OpenBLAS 0.3.21 allocates every level-3 call's
// buffers under one process-wide lock, which threads solving small
// problems at once wait for).
inline constexpr int kRowsByVectorProducts = 4;
void multiplyScaledRows(int p, int n, const double* b, bool reversed, int k, const double* v,
                        double* c, double* work, int64_t workLength);

// True when none of the count values is Inf or NaN.
bool allFinite(const double* data, int64_t count);
