// Real factor solvers: the Cholesky factor of the solution of a stable
// Lyapunov equation whose matrix is in real Schur form.
//
// Purpose
//   For T (n x n, upper quasi-triangular in Schur canonical form, as DGEES
//   and DHSEQR return it) and B (p x n), compute the upper triangular U
//   with X = U^T U solving
//     "C":  T^T X + X T = -B^T B       (solveContinuousFactor),
//     "D":  T^T X T - X = -B^T B       (solveDiscreteFactor),
//   without forming X.
//
// Method
//   Hammarling's method in real arithmetic [1]: with the leading diagonal
//   block T11 (order 1, or 2 for a complex conjugate pair) split off,
//     T = [T11 T12; 0 T22],  U = [U11 U12; 0 U22],
//   and S = U11 T11 U11^-1, M = B1 U11^-1 (B1 the columns of B, or of its
//   triangular factor R in discrete time, that belong to T11):
//     "C":  S^T + S = -M^T M,      S^T U12 + U12 T22 = -U11 T12 - M^T B2,
//           and the trailing equation has the right-hand side B2 - M U12;
//     "D":  [S; M] has orthonormal columns G, completed by P to an
//           orthogonal [G P^T], and with W = U11 T12 + U12 T22
//           U12 - S^T U12 T22 = S^T U11 T12 + M^T R12,
//           the trailing right-hand side factor is [R22; P [W; R12]],
//           made triangular again by plane rotations.
//   A 2 x 2 block is reduced to the complex triangular form of its pair by
//   a unitary 2 x 2 matrix Z and solved there by the complex column
//   formulas, which divide only by norms of columns; the real U11 follows
//   from the 2 x 2 QR factorisation of U11c Z^H. On a pair that is real to
//   rounding (an imaginary part within rounding of the real part's size
//   squared, as near a double real eigenvalue) that QR step takes the
//   second row from the norm of the second column rather than from the
//   determinant, which such a pair leaves to rounding: U11^T U11 then
//   equals the pair's X11 to rounding of it, as for a double real
//   eigenvalue. The pair's
//   M and S ("C") or G ("D") are then taken from orthogonal factors of the
//   data rather than from the complex ones, so that they stay exact images
//   of the data when U11 is nearly singular (a pair near a double real
//   eigenvalue that B reaches in one direction): in "D" G is the orthogonal
//   factor of [U11 T11; R11] = G U11; in "C" the Cayley transform with
//   rho = |lambda| turns the block's equation into
//     [U11 (T11 + rho); sqrt(2 rho) B1] = G U11 (T11 - rho),
//   G orthonormal, from which S and M follow by the inverse of a 2 x 2
//   matrix whose eigenvalues have moduli of at least 1.
//   A 2 x 2 block whose subdiagonal element is below rounding of the block
//   is triangular to rounding, a real eigenvalue twice: the solvers take it
//   as two 1 x 1 blocks, solving the equation with that element zero. One
//   whose superdiagonal element is below rounding (and its subdiagonal one
//   not) is lower triangular to rounding; the pair's formulas lose all
//   accuracy there (its Cayley transform is singular to rounding), so the
//   callers first exchange its two unknowns (permuteLowerTriangularPairs),
//   which makes it upper triangular to rounding.
//   Above the block size nb the solvers run in blocks of about nb columns
//   (a 2 x 2 block is never split), as in the block variants of [2]: the
//   recursion above on each diagonal block, which also yields S and M
//   ("C") or the orthogonal transformation of the block's rows ("D"), and
//   the coupling with the rest solved as a Sylvester ("C") or Stein ("D")
//   equation whose products with T22 are done by DGEMM for blocks of
//   columns, followed by a level-3 update of the trailing right-hand side
//   (and, in discrete time, a structured QR factorisation by DTPQRT).
//
// References
//   [1] Hammarling, S.J. Numerical solution of the stable, non-negative
//       definite Lyapunov equation. IMA J. Numer. Anal., 2, pp. 303-323,
//       1982.
//   [2] Kressner, D. Block variants of Hammarling's method for solving
//       Lyapunov equations. ACM Trans. Math. Software, 34(1), 2008.
//
// Numerical aspects
//   The method is backward stable in the sense of [1]; it needs O(n^3)
//   operations. A zero block of the right-hand side gives the zero rows of
//   U exactly, with no perturbation of the data. The equation becomes
//   ill-conditioned as eigenvalues approach the stability boundary (the
//   imaginary axis in "C", the unit circle in "D"): U then grows like the
//   inverse distance, and at the boundary it does not exist. The solvers
//   stop at the first diagonal block on or beyond the boundary; callers are
//   expected to judge the spectrum first (core/stability), and the solvers'
//   own test is a backstop with no tolerance.
//
// Statuses
//   0  success;
//   1  a diagonal block of T has eigenvalues on the boundary (real part 0 in
//      "C", modulus 1 in "D");
//   2  a diagonal block has eigenvalues beyond the boundary.
//   The first such block in order stops the solver; U is then incomplete.
#pragma once

#include <cstdint>

// Whether the rows and columns j, j + 1 of the quasi-triangular t form a
// 2 x 2 block that is lower triangular to rounding: a subdiagonal element
// that is not below rounding of the block and a superdiagonal one that is
// (|t(j,j+1)| <= eps (|t(j,j)| + |t(j+1,j)| + |t(j+1,j+1)|)).
bool isLowerTriangularPair(const double* t, int ldt, int j);

// For each such block of the quasi-triangular t (n x n, leading dimension
// ldt), exchanges rows and columns j and j + 1 of t and columns j and j + 1
// of q (rows x n, leading dimension ldq): t becomes P^T t P and q becomes
// q P for the exact permutation P, so that t = q^T A q stays true for the
// matrix A that q reduced, and the block becomes upper triangular to
// rounding. Elements below the diagonal blocks, which the solvers take as
// zero, stay where they are.
void permuteLowerTriangularPairs(int n, double* t, int ldt, int rows, double* q, int ldq);

// The least work length (doubles) of the solver of the domain ('C' or 'D')
// for order n >= 1 and p rows of B. It is O(n nb) and, above p = n, does
// not depend on p.
int64_t realFactorSolverWorkLength(int64_t n, int64_t p, char domain);

// The block size nb of the block variants.
constexpr int kRealFactorSolverBlockSize = 64;

// Solves T^T X + X T = -B^T B for X = U^T U, T holding no block that
// isLowerTriangularPair. T (leading dimension n) is read, not written; only its upper Hessenberg
// part is referenced. B (p x n, leading dimension p) is overwritten. U (leading dimension n) is
// provided zero-filled and receives the upper triangular factor with a non-negative diagonal. work
// holds realFactorSolverWorkLength(n, p, 'C') doubles. p = 0 or n = 0 returns with status 0 at
// once.
void solveContinuousFactor(int n, int p, const double* t, double* b, double* u, double* work,
                           int* status);

// Solves T^T X T - X = -B^T B for X = U^T U, as above, with
// realFactorSolverWorkLength(n, p, 'D') doubles of work.
void solveDiscreteFactor(int n, int p, const double* t, double* b, double* u, double* work,
                         int* status);

// The recursion on a problem of order n <= 2 (T n x n in Schur canonical
// form, leading dimension n: a complex pair, or upper triangular), with what
// a block step of the pencil solvers needs of it. U (n x n, leading dimension
// n) is provided zero-filled. Returns the status above.
//   continuousSmallBlock: B (rows x n, leading dimension ldb) becomes
//     M = B U^-1, and s (n x n, leading dimension n) receives
//     S = U T U^-1, so that S^T + S = -M^T M.
//   discreteSmallBlock: R (rows <= n rows, upper trapezoidal, leading
//     dimension ldr) is only read; transform ((n + q) x (n + q), q = rows,
//     leading dimension n + q) receives the orthogonal matrix that maps the
//     rows [U T; R] to [U; 0].
int continuousSmallBlock(int n, int rows, const double* t, double* b, int ldb, double* u,
                         double* s);
int discreteSmallBlock(int n, int rows, const double* t, const double* r, int ldr, double* u,
                       double* transform);
