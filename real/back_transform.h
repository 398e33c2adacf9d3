// The last step of both real routes: the factor computed in Schur
// coordinates is brought back to the coordinates of the data and made upper
// triangular again.
//
// A route that solves its equation for Y = Us^T Us in the coordinates
// X = V Y V^T (V orthogonal: the Schur vectors Q of DGEES, or the Q of
// DGGES3's Q^T A Z = S) has X = M M^T with M = V Us^T. The LQ factorisation
// M = L Q2 gives X = L L^T, so R = L^T is an upper triangular factor of X;
// rows whose diagonal element the LQ step leaves negative are negated, which
// keeps R^T R and makes R the Cholesky factor. A route that solved a
// reversed form (X = V J Y J V^T, J the reversal) passes V J, V with its
// columns in reverse order.
#pragma once

#include <cstdint>

// The least length of work (doubles) for order n: T and WORK of DGELQT, the
// blocked LQ factorisation, for blocks of min(n, 128) rows.
int64_t backTransformWorkLength(int64_t n);

// v (n x n, leading dimension ldv) holds V on entry and R on return, with
// zeros below the diagonal and a non-negative diagonal; us (n x n, leading
// dimension ldus) is upper triangular and only read. work holds lwork >=
// backTransformWorkLength(n) doubles. info is DGELQT's.
void backTransformFactor(int n, const double* us, int ldus, double* v, int ldv, double* work,
                         int64_t lwork, int* info);
