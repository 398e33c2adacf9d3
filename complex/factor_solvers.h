// Column recursions of Hammarling type for the Cholesky factor of the
// solution of a Lyapunov equation in complex Schur coordinates, and their
// kernels. Matrices are column-major complex work matrices; T and U have
// leading dimension n, B has leading dimension p. Indices in the comments
// count from 1, as LAPACK does.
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
