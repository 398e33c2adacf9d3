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
// the Cholesky factor. Below order kUnblockedLqBelow the LQ factorisation
// is taken as the unblocked QR factorisation M^H = Q2^H R (xGEQR2, whose
// Householder vectors are columns), the same R to rounding as the blocked
// xGELQT gives. A route that solved a reversed form
// (X = V J Y J V^H, J the reversal) passes V J, V with its columns in
// reverse order. For real data ^H is ^T.
#pragma once

#include <cstdint>

#include "common/fortran.h"

// The least length of work (elements of the data's type) for order n: T and
// WORK of DGELQT or ZGELQT, the blocked LQ factorisation, for blocks of
// min(n, 128) rows (more than the unblocked step's TAU and WORK).
int64_t backTransformWorkLength(int64_t n);

// The LQ step: unblocked below order kUnblockedLqBelow and blocked from
// there, or either as asked. Below that order the blocked step is mostly
// the cost of its recursion's many small level-3 calls: on one thread (a
// busy machine) DGEQR2 took 0.15 of DGELQT's time at n = 10, 0.30 at
// n = 50, 0.55 at n = 128 and 1.09 at n = 200 (ZGEQR2 0.20, 0.45, 0.60 and
// 0.84 of ZGELQT's).
// The unblocked LQ factorisation itself (xGELQ2) is not used: Debian's
// OpenBLAS 0.3.21 ZGEMV, applying its row reflectors, crashes at some
// orders (260, 280, 300).
enum class LqStep { byOrder, unblocked, blocked };
constexpr int kUnblockedLqBelow = 192;

// v (n x n, leading dimension ldv) holds V on entry and R on return, with
// zeros below the diagonal and a real, non-negative diagonal; us (n x n,
// leading dimension ldus) is upper triangular and only read. work holds
// lwork >= backTransformWorkLength(n) elements. info is xGEQR2's or
// xGELQT's.
void backTransformFactor(int n, const double* us, int ldus, double* v, int ldv, double* work,
                         int64_t lwork, int* info, LqStep step = LqStep::byOrder);
void backTransformFactor(int n, const dcomplex* us, int ldus, dcomplex* v, int ldv, dcomplex* work,
                         int64_t lwork, int* info, LqStep step = LqStep::byOrder);
