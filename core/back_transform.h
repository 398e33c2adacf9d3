// The last step of every route: the factor computed in Schur coordinates is
// brought back to the coordinates of the data and made upper triangular
// again, by the same steps for real and complex data.
//
// A route that solves its equation for Y = Us^H Us in the coordinates
// X = V Y V^H (V unitary: the Schur vectors Q of DGEES or ZGEES, or the Q of
// DGGES3's Q^T A Z = S) has X = M M^H with M = V Us^H. The LQ factorisation
// M = L Q2 gives X = L L^H, so R = L^H is an upper triangular factor of X;
// rows whose diagonal element the LQ step leaves negative (complex: real of
// either sign) are multiplied by its sign, which keeps R^H R and makes R
// the Cholesky factor. A route that solved a reversed form
// (X = V J Y J V^H, J the reversal) passes V J, V with its columns in
// reverse order. For real data ^H is ^T.
#pragma once

#include <cstdint>

#include "common/fortran.h"

// The least length of work (elements of the data's type) for order n: T and
// WORK of DGELQT or ZGELQT, the blocked LQ factorisation, for blocks of
// min(n, 128) rows.
int64_t backTransformWorkLength(int64_t n);

// v (n x n, leading dimension ldv) holds V on entry and R on return, with
// zeros below the diagonal and a real, non-negative diagonal; us (n x n,
// leading dimension ldus) is upper triangular and only read. work holds
// lwork >= backTransformWorkLength(n) elements. info is xGELQT's.
void backTransformFactor(int n, const double* us, int ldus, double* v, int ldv, double* work,
                         int64_t lwork, int* info);
void backTransformFactor(int n, const dcomplex* us, int ldus, dcomplex* v, int ldv, dcomplex* work,
                         int64_t lwork, int* info);
