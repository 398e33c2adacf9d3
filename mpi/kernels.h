// The distributed kernels of the factored sign-function iteration, on
// ScaLAPACK and PBLAS: the inverse from an LU factorisation (PDGETRF, then
// PDGETRS on the identity or on E), the products (PDGEMM), the compression
// of the factor (PDGEQRF, the SVD of the small triangle on one rank and
// broadcast, PDORMQR), and the triangular factor at the end (PDGETRS with
// E^T, PDGELQF).
#pragma once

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

// On return, inverseTimes holds A^{-1} E (A^{-1} without E): lu holds a
// copy of a's LU factors. False when A has an exactly zero pivot.
bool solveWithLu(const Matrix& a, const Matrix* e, Matrix& lu, Matrix& inverseTimes);

// c := alpha op(a) op(b) + beta c (PDGEMM), with op given as "N" or "T".
void multiply(const char* transA, const char* transB, double alpha, const Matrix& a,
              const Matrix& b, double beta, Matrix& c);

// The n x t factor Z' with Z' Z'^T = Z Z^T up to the singular values of Z
// below relativeTolerance times the largest, which are dropped: a QR
// factorisation Z = Q R, the SVD R = W S V^T computed on rank 0 and
// broadcast, and Z' = Q [W_t S_t; 0]. A zero Z gives one zero column.
Matrix compress(Matrix& z, double relativeTolerance);

// The upper triangular n x n U with U^T U = Y Y^T / 2 for Y = E^{-T} Z (Z
// without E), from an LQ factorisation of Y; the signs of U's diagonal are
// left as they come. False when E has an exactly zero pivot.
bool triangularFactor(const Matrix& z, const Matrix* e, Matrix& u);

}  // namespace distributed
