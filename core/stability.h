// The one stability rule of every route. Each route judges the eigenvalues
// its Schur form already holds (the real Schur form's WR + i WI, the
// pencil's (ALPHAR + i ALPHAI) / BETA, the complex T's diagonal) by the
// same test, so that the same equation gets the same verdict whichever
// route solves it.
//
// An eigenvalue lambda = alpha / beta of A (beta = 1) or of the pencil
// (A, E) gives the Lyapunov operator the eigenvalue
//   "C": 2 Re(conj(beta) alpha)       "D": |alpha|^2 - |beta|^2
// (for beta = 1: 2 Re lambda and |lambda|^2 - 1), whose sign tells the
// side of the stability boundary. A backward error of rounding size in A
// and E, of norms eps ||A|| and eps ||E||, moves it by up to about
//   "C": 2 eps (|beta| ||A|| + |alpha| ||E||)
//   "D": 2 eps (|alpha| ||A|| + |beta| ||E||)
// (||E|| = 0 without E: the identity is exact). Within boundaryTolerance(n)
// times that margin of zero, the side is not decided by the data and the
// equation is nearly singular; beyond it on the unstable side the equation
// has no stable solution. The rule looks at every eigenvalue and does not
// depend on their order: one unstable eigenvalue makes the verdict
// unstable, otherwise one nearly singular eigenvalue makes it nearly
// singular. The norms are Frobenius norms of the data the route solves
// with (scaled copies give the same verdict, as the rule is homogeneous).
//
// How a route uses it: once its Schur form is computed and before it solves
// anything, it passes the eigenvalues it holds and the norms of the data
// the Schur form was computed from to the judge of their form, and hands
// the verdict to raiseOnVerdict. A call with p = 0 returns zeros without a
// verdict. The solvers' own status tests (exact zero or unit modulus) are
// a backstop after a stable verdict: no library routine on the routes
// judges stability of its own.
#pragma once

#include <cstdint>

#include "common/fortran.h"

enum class Verdict { stable = 0, nearlySingular = 1, unstable = 2 };

// The multiple of eps that bounds the backward error of a Schur form of
// order n: n (at least 1).
double boundaryTolerance(int64_t n);

// The verdict on one eigenvalue alpha / beta (beta = 1 without E; a
// negative beta stands for -alpha / -beta), for A and E of order n with
// Frobenius norms normA and normE (normE = 0 without E).
Verdict judgeEigenvalue(bool continuous, int64_t n, dcomplex alpha, double beta, double normA,
                        double normE);

// The verdict on all eigenvalues: the worse of the two.
Verdict worse(Verdict first, Verdict second);

// The verdicts of the routes' eigenvalue arrays, n values each.
// WR + i WI (DGEES), eigenvalues of A.
Verdict judgeEigenvalues(bool continuous, int64_t n, const double* wr, const double* wi,
                         double normA);
// (ALPHAR + i ALPHAI) / BETA (DGGES3), eigenvalues of (A, E).
Verdict judgePencilEigenvalues(bool continuous, int64_t n, const double* alphar,
                               const double* alphai, const double* beta, double normA,
                               double normE);
// The diagonal of a complex upper triangular T (leading dimension ldt).
Verdict judgeTriangularDiagonal(bool continuous, int64_t n, const dcomplex* t, int64_t ldt,
                                double normA);

// Raises nearlySingular or notStable for the verdict; returns when stable.
void raiseOnVerdict(Verdict verdict);
