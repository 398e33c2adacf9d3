// Factor solvers for the generalized Lyapunov equations of a real pencil in
// generalized Schur form.
//
// Purpose
//   For S upper quasi-triangular (1 x 1 and 2 x 2 diagonal blocks, a 2 x 2
//   block being a pair of complex conjugate eigenvalues) and T upper
//   triangular, both n x n, and B p x n, compute the upper triangular U with
//   X = U^T U solving
//     "C":  S^T X T + T^T X S = -B^T B,
//     "D":  S^T X S - T^T X T = -B^T B,
//   without forming X or B^T B. This is the reduced equation of the real
//   path with E: Q^T A Z = S, Q^T E Z = T from DGGES3 and B Z.
//
// Method
//   Hammarling's method [1] in its generalized form [2]. With the leading
//   diagonal block (order k = 1 or 2) split off,
//     S = [S11 S12; 0 S22],  T = [T11 T12; 0 T22],  U = [U11 U12; 0 U22],
//   the (1,1) block is a Lyapunov equation of order k for U11, and with
//     M1 = U11 S11 (U11 T11)^-1,   M2 = B1 (U11 T11)^-1
//   (B1 the columns of the current right-hand-side factor in the block) the
//   (1,2) block is a generalized Sylvester equation for U12,
//     "C":  M1^T U12 T22 + U12 S22 = -M2^T B2 - M1^T U11 T12 - U11 S12,
//     "D":  U12 T22 - M1^T U12 S22 = M1^T U11 S12 - U11 T12 + M2^T B2,
//   and the (2,2) block is the equation of order n - k on (S22, T22) with
//   the right-hand-side factor
//     "C":  B2 - M2 (U11 T12 + U12 T22)            (p rows),
//     "D":  [R22; P [U11 S12 + U12 S22; B2]]        (p rows after a QR step),
//   B in "D" kept upper trapezoidal, [M1; M2] having orthonormal columns in
//   "D" and P its orthonormal complement. In "C" M1 + M1^T = -M2^T M2.
//   A 1 x 1 block gives u = |b| / sqrt(-2 s t) ("C") or
//   |b| / sqrt(t^2 - s^2) ("D") and M1 = s / t. A 2 x 2 block is reduced
//   to the standard equation for Lambda = S11 T11^-1 with right-hand side
//   R11 T11^-1 (R11 the triangular factor of B1), which has the same
//   solution, brought to real Schur form by a rotation (DLANV2) and solved
//   by the real factor solvers' own recursion (real/factor_solvers.h): a
//   complex pair directly, or, where rounding makes the pair real (a nearly
//   defective block), its two real eigenvalues in turn. Its factor, M1 and
//   M2 come back through that rotation and the QR step of the factor.
//   The right-hand side is scaled to unit norm first, and a zero one gives
//   the zero block of U and of U12 at once.
//   Above the block size the same algebra runs on blocks of about nb
//   columns (never splitting a 2 x 2 block), as in the block variants of
//   Hammarling's method [3]: the column recursion gives U11 on the diagonal
//   block, and with it M2 ("C", from the recursion's own quantities, M1's
//   off-diagonal part from -M2^T M2) or the orthogonal matrix [M1 M2; P]
//   ("D", the product of the recursion's steps); the coupling is solved by
//   columns of (S22, T22) with level-3 updates (DGEMM), and the trailing
//   factor is formed by DGEMM ("C") or a structured QR step ("D").
//
// References
//   [1] Hammarling, S. J. Numerical solution of the stable, non-negative
//       definite Lyapunov equation. IMA J. Numer. Anal. 2 (1982) 303-323.
//   [2] Penzl, T. Numerical solution of generalized Lyapunov equations.
//       Adv. Comput. Math. 8 (1998) 33-48.
//   [3] Kressner, D. Block variants of Hammarling's method for solving
//       Lyapunov equations. ACM Trans. Math. Softw. 34 (2008) 1:1-1:15.
//
// Numerical aspects
//   O(n^3) flops, most of them in DGEMM above the block size; work O(n nb),
//   no allocation. M1 and M2 are bounded by the spectrum whatever the
//   conditioning of U11 ("C": ||M2||_F^2 = -trace(M1 + M1^T); "D": [M1; M2]
//   orthonormal), and nothing is divided by U11 (a 1 x 1 block's M2 is the
//   direction of its column times a bounded number). Near the stability boundary
//   the equation is ill-conditioned and u of a 1 x 1 block grows like
//   1 / sqrt of the distance; the caller judges the spectrum first
//   (core/stability) and refuses what lies within rounding of it, so the
//   statuses below are a backstop.
//
// Statuses
//   0 success; 1 a diagonal block on the stability boundary ("C":
//   s t = 0, "D": |s| = |t|, or a 2 x 2 block whose T11 is singular in "C");
//   2 a block beyond it. The first such block, in order, stops the solver.
#pragma once

#include <cstdint>

// The block size nb: above this order the solvers run in blocks.
constexpr int kGeneralizedBlockSize = 64;

// The least length of the work array (doubles) for order n and p rows of B
// in the domain 'C' or 'D'; O(n nb), and O(p n) for the QR of B when p > n.
int64_t generalizedFactorWorkLength(int64_t n, int64_t p, char domain);

// Solves the equation of the domain ('C' or 'D') for U. S and T are n x n
// with leading dimension n and are only read; only S's upper Hessenberg
// part and T's upper triangle take effect, and T's 2 x 2 diagonal blocks
// below a 2 x 2 block of S may be any upper triangular matrices. B (p x n,
// leading dimension p) is overwritten. U (n x n, leading dimension n) is
// provided zero-filled; the solver writes its upper triangle with a
// non-negative diagonal. work holds generalizedFactorWorkLength(n, p,
// domain) doubles. p = 0 or n = 0 returns with status 0 at once.
void solveGeneralizedFactor(char domain, int n, int p, const double* s, const double* t, double* b,
                            double* u, double* work, int* status);
