// Column recursions of Hammarling type for the Cholesky factor of the
// solution of a Lyapunov equation in complex Schur coordinates, their block
// variants, and their kernels.
//
// PURPOSE
//   For a complex upper triangular T of order n (a Schur form) and a p x n
//   right-hand-side factor B, the upper triangular U with a real,
//   non-negative diagonal and X = U^H U such that
//     "C":  T^H X + X T   = -B^H B    (every Re T(k,k) < 0),
//     "D":  T^H X T - X   = -B^H B    (every |T(k,k)| < 1),
//   computed without forming X or B^H B, so that U stays accurate where X
//   is only semidefinite (p < n, or B of low rank).
//
// METHOD
//   Column recursion [1]. With T = [lambda r; 0 T2], U = [u w; 0 U2] and B
//   (for "D": its triangular factor F = [rho f; 0 F2]) split alike, the
//   leading element gives u, the first row gives w from one triangular
//   solve with T2 shifted by conj(lambda) ("C": (T2 + conj(lambda) I)^H;
//   "D": (I - lambda T2^H)), and the trailing block is the same equation
//   for (T2, U2) with an updated right-hand side: "C" a rank-one update of
//   B2, which is never triangularised; "D" a new first row above F2, made
//   triangular again by plane rotations, so that "D" starts from a QR
//   factorisation of B. The shifted solves work on T's own trailing block
//   with its diagonal shifted in place and restored bit for bit.
//   Block variant, above kFactorSolverBlockSize columns, after [2]: the
//   recursion gives the diagonal block U11 of nb columns; the coupling
//   U12 solves a triangular Sylvester equation ("C", in the manner of [3],
//   by columns with ZGEMM updates for blocks of columns) or a triangular
//   Stein equation ("D"); the trailing right-hand side is formed with
//   level-3 products and, for "D", made triangular by a structured QR
//   (ZTPQRT). The block step needs S = U11 T11 U11^-1 and B1 U11^-1, and
//   obtains both without inverting U11: for "C" from the recursion's
//   updated B1 (S + S^H = -M1^H M1), for "D" from the unitary factor that
//   the recursion's rotations build ([U11 T11; R11] = G U11 with G having
//   orthonormal columns). Fast-decaying factors, whose U11 is far from
//   invertible in floating point, lose nothing by it.
//
// REFERENCES
//   [1] Hammarling, S.J. Numerical solution of the stable, non-negative
//       definite Lyapunov equation. IMA J. Numer. Anal., 2, pp. 303-323,
//       1982.
//   [2] Kressner, D. Block variants of Hammarling's method for solving
//       Lyapunov equations. ACM Trans. Math. Software, 34(1), Article 1,
//       2008.
//   [3] Bartels, R.H. and Stewart, G.W. Solution of the matrix equation
//       AX + XB = C. Comm. ACM, 15, pp. 820-826, 1972.
//
// NUMERICAL ASPECTS
//   O(n^3 + p n^2) operations ("D": plus the QR factorisation of B,
//   O(p n min(p, n))), level 3 for all but the diagonal blocks; no
//   allocation, all scratch in the caller's work array. Measured on the
//   tests' problems (orders 1 to 300), the scaled residual
//   (support/residual.h) stays below 1 and X agrees with an independent
//   solution to about eps times the condition number of the equation.
//   Near the stability boundary the equation is ill-conditioned and the
//   factor large: u(k,k) = ||b_k|| / sqrt(-2 Re lambda) ("C") or
//   |rho| / sqrt(1 - |lambda|^2) ("D") grows without bound as lambda
//   approaches the boundary, and the shifted solves become nearly singular
//   when two eigenvalues nearly cancel, lambda + conj(mu) ~ 0 ("C") or
//   lambda conj(mu) ~ 1 ("D"). The solvers refuse only the boundary
//   itself, exactly; judging how near to it a problem may come is the
//   caller's task (core/stability.h states the paths' rule). A modulus of
//   lambda below 2^-500 ("D") makes the shifted matrix the identity, whose
//   solve is skipped. A NaN on the diagonal of T passes the tests (the
//   comparisons are false) and gives a NaN factor; the entry point refuses
//   non-finite data before a solver runs.
//
// STATUSES
//   0  success;
//   1  a diagonal element of T on the boundary: Re T(k,k) = 0 ("C", either
//      sign of zero), |T(k,k)| = 1 ("D");
//   2  one beyond it: Re T(k,k) > 0 ("C"), |T(k,k)| > 1 ("D").
//   The first such element in the order k = 1..n decides, and stops the
//   solver; the block variant reports exactly what the column recursion
//   would. U and B are then partly written and of no use.
//
// Matrices are column-major complex work matrices; T and U have leading
// dimension n, B has leading dimension p. Indices in the comments count
// from 1, as LAPACK does.
#pragma once

#include <cstdint>

#include "common/fortran.h"

// The least length of the work array (complex elements) that the solver of
// the domain ('C' or 'D') needs for order n >= 1 and p rows of B, for
// either variant (column recursion up to the block size nb = 64, blocks
// above it):
//   'C': 2n for n <= nb, else 2n + nb^2;
//   'D': 4n for n <= nb, else (4 + 2 nb + 64) n + 5 nb^2 + 2 nb.
// It is O(n nb) and does not depend on p.
int64_t factorSolverWorkLength(int64_t n, int64_t p, char domain);

// The block size nb: above this order the solvers run in blocks of nb
// columns, the column recursion on each diagonal block and level-3 calls
// for the coupling (chosen by measurement: 32 to 96 give the same times).
constexpr int kFactorSolverBlockSize = 64;

// Solves T^H X + X T = -B^H B for X = U^H U, T upper triangular of order n,
// B p x n (overwritten). U is provided zero-filled and receives the upper
// triangular factor with a real non-negative diagonal. work holds at least
// factorSolverWorkLength(n, p, 'C') elements. status: 0 success, 1 a
// diagonal element of T has real part zero, 2 one has a positive real
// part; the first such element, in order, stops the solver. p = 0 or n = 0
// returns with status 0 at once, examining nothing and leaving U as it is.
// T is written during the call (the triangular solves shift its diagonal
// in place) and is bit for bit as on entry when the solver returns; only
// its diagonal and the part above it take effect.
void solveContinuousFactor(int n, int p, dcomplex* t, dcomplex* b, dcomplex* u, dcomplex* work,
                           int* status);

// Solves T^H X T - X = -B^H B for X = U^H U, as above; T must be exactly
// zero below the diagonal, and is restored as above. work holds at least
// factorSolverWorkLength(n, p, 'D') elements, which also bounds what the
// QR factorisation of B may use. status: 0 success, 1 a diagonal element of
// T has modulus exactly 1, 2 one has modulus above 1.
void solveDiscreteFactor(int n, int p, dcomplex* t, dcomplex* b, dcomplex* u, dcomplex* work,
                         int* status);

// The column recursions, the solvers' kernels: the solvers run them on the
// whole problem up to the block size, and on the diagonal blocks above it.
// T (leading dimension ldt) and U (ldu) are n x n blocks of larger
// matrices, B has leading dimension p; statuses, p = 0 and n = 0 as for
// the solvers. The continuous one needs 2n elements of work, and leaves in
// column k of B its updated value divided by U(k,k) (zero where U(k,k) is).
void continuousColumnRecursion(int n, int p, dcomplex* t, int ldt, dcomplex* b, dcomplex* u,
                               int ldu, dcomplex* work, int* status);

// The discrete one takes B already upper triangular (or trapezoidal) and
// needs 4n elements of work. When transform is not null it also receives
// the unitary (n + q) x (n + q) matrix, q = min(p, n), that its steps apply
// to the rows of [U T; B] (the n rows of U T, then the q leading rows of
// B): its product with [U T; B] restricted to these columns is [U; 0].
void discreteColumnRecursion(int n, int p, dcomplex* t, int ldt, dcomplex* b, dcomplex* u, int ldu,
                             dcomplex* work, dcomplex* transform, int transformLd, int* status);

// destination[i * destinationStride] = conj(source[i * sourceStride]) for
// i < count; source may be destination with equal strides.
void conjCopy(int count, const dcomplex* source, int sourceStride, dcomplex* destination,
              int destinationStride);

// The m x m matrix s I, leading dimension m, into destination (m >= 1).
void fillScaledIdentity(int m, const dcomplex* s, dcomplex* destination);

// Scales the complex vector x (count elements, unit stride, not all zero)
// to Euclidean norm length, to full precision also when its elements are
// subnormal or huge; a zero vector stays zero.
void toLengthOf(int count, dcomplex* x, double length);

// Restores an upper Hessenberg rows x cols block (leading dimension rows) to
// upper triangular form with plane rotations, keeping its Gram matrix. The
// first min(cols, rows - 1) diagonal elements become real and non-negative;
// elements below the subdiagonal are neither read nor written.
void retriangulate(int rows, int cols, dcomplex* block);
