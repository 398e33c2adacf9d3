// The workspace of one call: the length lwork that the real path hands the
// libraries, and each path's scratch blocks with the regions carved out of
// them. The size check and the drivers read the same layout. Everything is
// computed in 64-bit arithmetic so that sizes from the caller cannot
// overflow; sizesFit tells whether every count a path hands to tvGrab or to
// a library fits their 32-bit arguments.
#pragma once

#include <cstdint>

// The three terms of lwork = max(blockedWork, smallOrderWork, matrixCopyWork).
// n (32 + 1): LAPACK's blocked routines (DGEQRF) at block size 32.
int64_t blockedWork(int64_t n);
// t (t + 2) with t = min(n + 6, 50): a floor that leads for orders below 44.
int64_t smallOrderWork(int64_t n);
// n (ldb + 10) + 1: an ldb x n matrix and 10 n + 1 more, above the SLICOT
// solvers' minima.
int64_t matrixCopyWork(int64_t n, int64_t ldb);

// max(n, p): the leading dimension of the real path's copy of B.
int64_t factorLeadingDimension(int64_t n, int64_t p);
// lwork for order n and p rows of B.
int64_t workspaceLength(int64_t n, int64_t p);

// The real path's three blocks, counts and offsets in doubles.
struct RealLayout {
    int64_t ldb = 0, lwork = 0;
    // Block 1: the copy of A at 0 and, with E, the copy of E at n n.
    int64_t matrixCopies = 0;
    // Block 2: B (plain form: leading dimension ldb; transposed: B^T,
    // leading dimension n), overwritten by the factor. With p <= n that
    // array is n x n with leading dimension n in both forms, and the
    // output's data serves instead (factorInOutput; no block 2).
    int64_t factorBuffer = 0;
    bool factorInOutput = false;
    // Block 3: the eigenvalue arrays (WR, WI; with E ALPHAR, ALPHAI, BETA) of
    // n each at 0, then DWORK, Q and, with E, Z. The transposed form's QR
    // reuses it from the start (TAU, then WORK).
    int64_t dwork = 0, q = 0, z = 0, solverWork = 0;
};
RealLayout realLayout(int64_t n, int64_t p, bool hasE);

// The real path with E: three blocks, counts and offsets in doubles.
struct PencilLayout {
    // Block 1: the copies of A and E at 0 and n n, which DGGES3 turns into
    // S and T, and at 2 n n the Schur vectors that multiply B (the copy of
    // the other set goes to the output); once B is multiplied, that region
    // holds the factor of the reduced equation.
    int64_t matrices = 0;
    // Block 2: B times those Schur vectors, p x n.
    int64_t rhs = 0;
    // Block 3: ALPHAR, ALPHAI and BETA (n each) at 0, then from `region`
    // on the work of DGGES3 (schurWork), of the reduced solver and of the
    // back-transformation in turn.
    int64_t region = 0, schurWork = 0, work = 0;
};
// solverWork: what the reduced solver and the back-transformation need
// (doubles), as the route states it; schurWork: DGGES3's optimal work, as
// its query reports it, which the layout keeps between the documented
// minimum 8n + 16 and pencilSchurWorkBound(n).
PencilLayout pencilLayout(int64_t n, int64_t p, int64_t solverWork, int64_t schurWork);
// Above the optimal lengths that DGGES3 reports (measured: 4,195 at n = 1,
// 195 n from n = 500, 0.064 n^2 at n = 8,000); the size check uses it, as
// the query needs the arrays themselves.
int64_t pencilSchurWorkBound(int64_t n);

// The complex path's four blocks, counts and offsets in doubles; lengths
// of library work arrays in complex elements.
struct ComplexLayout {
    // Blocks 1 and 2: the complex work matrices of A (n x n; ZGEES turns it
    // into T) and of B (p x n).
    int64_t aWork = 0, bWork = 0;
    // Block 3: the factor U of the Schur-form equation, n x n.
    int64_t factor = 0;
    // Block 4: Q (n x n) at 0, then from `work` on the work region, used in
    // turn by ZGEES (W, n complex; RWORK, n doubles; WORK, schurWork
    // complex), by B Q (productRows rows of B at a time), by the factor
    // solver (the length it states) and by the LQ factorisation of Q U^H
    // (TAU, n complex; WORK, lqWork complex).
    int64_t work = 0, rwork = 0, schurWorkAt = 0, schurBlock = 0;
    int64_t schurWork = 0, lqWork = 0, productRows = 0;
};
// solverWork: the factor solver's work length (complex elements) for the
// call's domain.
ComplexLayout complexLayout(int64_t n, int64_t p, int64_t solverWork);

// Doubles of an ld x cols complex work matrix.
int64_t interleavedCount(int64_t ld, int64_t cols);

// A zero-filled scratch block of count doubles from the host; count has
// passed sizesFit, so it fits the host's 32-bit count.
double* grabDoubles(int64_t count);

// True when every size that the chosen path derives from n and p fits a
// 32-bit signed integer; solverWork is the work length that the path's
// solvers state (the complex factor solver's, or the real route's with E;
// unused otherwise).
bool sizesFit(int64_t n, int64_t p, bool hasE, bool complexPath, int64_t solverWork);
