// Independent solutions X of the module's equations, to judge a factor U by
// how far U^H U lies from them. They share no code with the solvers under
// test: no Hammarling recursion, no SLICOT, no factor at all.
//
//   "C": A^H X E + E^H X A = -B^H B        "D": A^H X A - E^H X E = -B^H B
//
// A and E are n x n, B is p x n, all column-major with leading dimension
// equal to their row count. Without E, E = I. Real data is the case of zero
// imaginary parts (A^T X E + E^T X A = -B^T B, and so on); its X comes back
// with imaginary parts at rounding level.
//
// - kroneckerSolve: any data, with or without E, real or complex, both
//   domains, by Gaussian elimination with partial pivoting (ZGESV) on the
//   n^2 x n^2 linear system K vec(X) = -vec(B^H B),
//     "C": K = E^T (x) A^H + A^T (x) E^H     "D": K = A^T (x) A^H - E^T (x) E^H,
//   for small orders only (n <= kroneckerMaxOrder: K holds n^4 elements).
// - triangularSolve: a complex upper triangular T in place of A (a Schur
//   form), no E, any order: "C" by the triangular step of Bartels and
//   Stewart (ZTRSYL), "D" by Smith's squared iteration
//   X = sum over k of (T^H)^k B^H B T^k.
//
// - schurSolve: any A (real or complex), no E, any order: A = Q T Q^H by
//   ZGEES, triangularSolve on (T, B Q), and X = Q Xt Q^H.
//
// All return the 1-norm condition number of K with X (exact up to the
// estimate of ||K^-1||_1), so that the distance of a factor is measured in
// units of what its rounding can explain.
#pragma once

#include <cstdint>
#include <vector>

#include "common/fortran.h"
#include "support/matrix.h"

constexpr int kroneckerMaxOrder = 40;

struct OracleSolution {
    int n = 0;
    std::vector<dcomplex> x;  // n x n
    // ||K||_1 ||K^-1||_1; Inf when K is singular.
    double condition = 0.0;
};

// e null means E = I.
OracleSolution kroneckerSolve(char domain, int n, int p, const dcomplex* a, const dcomplex* e,
                              const dcomplex* b);
OracleSolution kroneckerSolve(char domain, int n, int p, const double* a, const double* e,
                              const double* b);
// An E without columns (or null) is no E.
OracleSolution kroneckerSolve(char domain, const Matrix& a, const Matrix* e, const Matrix& b);

// T upper triangular (only its upper triangle is read), stable for the domain.
OracleSolution triangularSolve(char domain, int n, int p, const dcomplex* t, const dcomplex* b);

// A (n x n) and B (p x n), real or complex; the condition is that of the
// triangular form, whose K is unitarily similar to A's.
OracleSolution schurSolve(char domain, const Matrix& a, const Matrix& b);

// ||U^H U - X||_F / (eps condition ||X||_F) for the oracle's X and an n x n
// factor U: the forward error in units of what a backward error of eps can
// cause (the oracle's own error included), in the units of the residual
// metric (support/residual.h). A sound factor stays below its
// residualThreshold. Returns 0 when U^H U and X are both zero, and Inf when
// only X is.
double oracleDistance(const OracleSolution& oracle, const dcomplex* u);
double oracleDistance(const OracleSolution& oracle, const double* u);
double oracleDistance(const OracleSolution& oracle, const Matrix& u);
