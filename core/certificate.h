// The check of a factor before it is returned: the scaled residual of the
// equation, in the unit and against the threshold that the tests and the
// command-line tool use (common/residual_threshold.h), for
//   "C": A^H X E + E^H X A + B^H B      "D": A^H X A - E^H X E + B^H B
// with X = U^H U (E = I, of norm 1, without E; ^H is ^T for real data),
// divided by
//   eps (2 ||A|| ||E|| ||X|| + ||B||^2)   or   eps ((||A||^2 + ||E||^2) ||X|| + ||B||^2),
// Frobenius norms throughout. Every route of the module (real and complex,
// with and without E) checks its finished factor with certifyFactor; the
// other libraries' routes can call it too, as it touches no host: the
// caller hands it the means to take and give back its work. A factor that
// fails is solved once more by another route where there is one (real data
// without E: the complex route; with E: the standard form when E is well
// conditioned), and refused with errors::inaccurateFactor otherwise.
//
// Two stages.
//   The estimate, O(n^2 + p n) per vector: with Z of k independent
//   standard Gaussian columns (real data: k = 16 real vectors; complex
//   data: 8 complex ones, whose real and imaginary parts are independent
//   standard Gaussians, 16 real degrees of freedom alike), the residual's
//   norm is estimated by ||R Z||_F / sqrt(k) and ||X|| by ||X Z||_F /
//   sqrt(k), each from products of the data with blocks of k vectors,
//   never forming X or R: about 14 n^2 + 4 p n flops per real vector with
//   E, 10 n^2 + 4 p n without. The estimate certifies a factor when it is
//   at most residualThreshold / 8.
//   The exact value: otherwise (and for n <= 96, where it costs less), the
//   scaled residual itself, from V = U A and W = U E by xTRMM (W = U
//   without E) and the residual R = V^H W + W^H V + B^H B ("C") or
//   R = V^H V - W^H W + B^H B ("D"), in one of two forms. Below
//   stackedResidualOrder (where a call's fixed cost outweighs its flops),
//   one xGEMM of stacked blocks gives R and X = U^H U together (see
//   stackedResidual in the source): about 9 n^3 (14 n^3 with E) + 4 n^2 p
//   flops in two (three) library calls. From there, triangular products:
//   R by xSYR2K or xSYRK, B^H B by xSYRK on panels of B, and ||X|| from
//   xSYRK's U^H U: 4 to 5 n^3 flops and 3 n^2 (4 n^2 with E) elements of
//   work. Both give the Frobenius norm of the whole R, the same value to
//   rounding. A factor is certified when it is at most residualThreshold.
//   A factor is never refused on the estimate alone.
//
// Guarantee of the estimate. For any data (chosen independently of the
// vectors, which come from a fixed seed of LAPACK's DLARNV), ||R Z||_F^2 /
// ||R||_F^2 and ||X Z||_F^2 / ||X||_F^2 are weighted sums of chi-square
// variables with weights summing to one, and Chernoff's bound with the
// concavity of the logarithm gives, for k real degrees of freedom and
// tau > 1,
//   P(||M Z||_F^2 <= k ||M||_F^2 / tau) <= (tau^-1 e^(1 - 1/tau))^(k/2),
//   P(||M Z||_F^2 >= k tau ||M||_F^2)  <= (tau e^(1 - tau))^(k/2),
// the values for a matrix of rank one, the worst case. A factor whose
// scaled residual exceeds residualThreshold is certified by the estimate
// only if the residual's norm is underestimated by a factor 4 (tau = 16)
// or ||X|| overestimated by a factor 2 (tau = 4), so with probability at
// most 4.2e-7 + 2.5e-6 < 3e-6 for k = 16; one whose residual exceeds
// 10 residualThreshold, with probability below 1e-16 (factors 20 and 4).
//
// Scaling. U, A, E and B enter as 2^k times a matrix of norm in [1, 2):
// the estimate scales the blocks of vectors between the products, the
// exact value works on copies scaled so (an operand of norm within
// 2^+-100 is copied as it stands), and the terms' powers of two are
// combined at the end; so nothing overflows where U itself does not
// (U of norm 2^1023 included), and the value is that of the unscaled data.
#pragma once

#include <cstdint>

#include "common/fortran.h"

// How the certificate takes and gives back its work: grab(context, count)
// returns count doubles (it does not return null), release(context, block)
// gives a block back. Blocks are released in the reverse order of their
// taking; the estimate takes one block of O((n + p) k) doubles, the exact
// value three or four of n^2 elements (triangular form) or one of
// 3 m n + 2 n^2 elements, m = 2 n + min(p, max(2 n, 16)) (3 n + ... with
// E; stacked form).
struct CertificateScratch {
    void* context = nullptr;
    double* (*grab)(void* context, int64_t count) = nullptr;
    void (*release)(void* context, double* block) = nullptr;
};

template <typename T>
struct NotDeducedType {
    using type = T;
};
template <typename T>
using NotDeduced = typename NotDeducedType<T>::type;

// What certifyFactor found.
struct FactorCheck {
    double residual = 0.0;   // the exact scaled residual, or the estimate
    bool exact = false;      // residual is the exact value
    bool certified = false;  // the factor passes
};

// The problem and its factor 2^uExponent U: A and U n x n, E n x n (null
// without E), B p x n, each column-major with leading dimension equal to its
// row count. A route that scaled extreme data passes the data as the caller
// holds it and its factor before the factor is scaled back, with the
// exponent that scales it back: the power of two is applied to the
// exponents, so a factor that over- or underflows once scaled back is
// judged on its digits. A zero U gives 0 for a zero B (or p = 0), Inf
// otherwise; a NaN anywhere gives NaN, which is never certified.
// T is double or dcomplex (the functions exist for these two); e takes its
// type from the others, so that null stands for a missing E.
template <typename T>
FactorCheck certifyFactor(bool continuous, int n, int p, const T* a, const NotDeduced<T>* e,
                          const T* b, const T* u, int uExponent, const CertificateScratch& scratch);

// How the exact value is formed: from one product of stacked operands
// below stackedResidualOrder, from triangular products from there, or
// either as asked.
enum class ResidualForm { byOrder, stacked, triangular };
// Measured on one thread: the stacked form took 0.55 to 0.75 of the
// triangular form's time at n = 5, 0.8 to 0.9 (real) and 0.97 to 1.02
// (complex) at n = 10, 0.9 to 1.0 (real) at n = 14.
constexpr int stackedResidualOrder(bool complexData) { return complexData ? 10 : 14; }

// The exact scaled residual alone.
template <typename T>
double factorResidual(bool continuous, int n, int p, const T* a, const NotDeduced<T>* e, const T* b,
                      const T* u, int uExponent, const CertificateScratch& scratch,
                      ResidualForm form = ResidualForm::byOrder);

// The estimate alone (for any n).
template <typename T>
double estimatedFactorResidual(bool continuous, int n, int p, const T* a, const NotDeduced<T>* e,
                               const T* b, const T* u, int uExponent,
                               const CertificateScratch& scratch);

// The largest estimate that certifies a factor, and the order up to which
// the exact value is taken at once (measured: below it the estimate's many
// small products cost more than the exact value's few).
constexpr double certifyingEstimate = 12.5;  // residualThreshold / 8
constexpr int exactCertificateOrder = 96;
