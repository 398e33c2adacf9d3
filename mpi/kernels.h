// The distributed kernels of the level-3 route's iterations, on ScaLAPACK
// and PBLAS: LU factorisations and solves (PDGETRF, PDGETRS; the inverse
// of A_k as PDGETRS on the identity or on E, never PDGETRI), the products
// (PDGEMM), the compression of a factor (PDGEQRF, the SVD of the small
// triangle on rank 0 and broadcast, PDORMQR), the triangular factor at the
// end (PDGELQF) and the norms the iteration control takes.
#pragma once

#include <vector>

#include "mpi/distributed_matrix.h"

namespace distributed {

// target := source (same shape and grid).
void copy(const Matrix& source, Matrix& target);
// a := a + value I (a square).
void addToDiagonal(Matrix& a, double value);
// a := alpha a.
void scale(Matrix& a, double alpha);
// c := alpha a + beta c (PDGEADD).
void add(double alpha, const Matrix& a, double beta, Matrix& c);
// c := alpha op(a) op(b) + beta c (PDGEMM), with op given as "N" or "T".
void multiply(const char* transA, const char* transB, double alpha, const Matrix& a,
              const Matrix& b, double beta, Matrix& c);

// PDLANGE's norm of a ("F", "1", "I" or "M").
double norm(const char* which, const Matrix& a);

// The LU factors of a square matrix (PDGETRF), for solves with it.
class LuFactors {
  public:
    // False when a has an exactly zero pivot.
    bool factorize(const Matrix& a);
    // b := a^{-1} b ("N") or a^{-T} b ("T").
    void solve(const char* trans, Matrix& b) const;
    // An estimate of ||a^{-1}||_1 (PDGECON), from ||a||_1.
    double inverseOneNorm(double normOne) const;

  private:
    Matrix lu_;
    std::vector<lapack_int> pivots_;
};

// On return, inverseTimes holds A^{-1} E (A^{-1} without E), lu A's LU
// factors. False when A has an exactly zero pivot.
bool solveWithLu(const Matrix& a, const Matrix* e, LuFactors& lu, Matrix& inverseTimes);

// The n x t factor Z' with Z' Z'^T = Z Z^T up to the smallest singular
// values of Z, dropped as level3::keptRank allows for the tolerance: a QR
// factorisation Z = Q R, the SVD R = W S V^T on rank 0, broadcast (so that
// every rank keeps the same t), and Z' = Q [W_t S_t; 0]. A zero Z gives one
// zero column. largestSingular, when not null, receives s_1 (NaN when Z is
// not finite).
Matrix compress(Matrix& z, double tolerance, double* largestSingular = nullptr);

// The upper triangular n x n U with U^T U = s^2 Y Y^T for Y = E^{-T} Z (Z
// without E; eLu holds E's factors), from an LQ factorisation of Y; the
// signs of U's diagonal are left as they come.
void triangularFactor(const Matrix& z, const LuFactors* eLu, double s, Matrix& u);

// The 2-norm of s E^{-T} Z (Z without E), squared: the 2-norm of the
// solution s^2 E^{-T} Z Z^T E^{-1} that the factor Z stands for.
double solutionNorm(const Matrix& z, const LuFactors* eLu, double s);

}  // namespace distributed
