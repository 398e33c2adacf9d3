// The workspace of one call: each path's scratch blocks with the regions
// carved out of them, and the length lwork with which the tests and the
// benchmarks call SLICOT's SB03OD and SG03BD. The size check and the drivers read the same layout.
// Everything is computed in 64-bit arithmetic so that sizes from the caller cannot overflow;
// sizesFit tells whether every count a path hands to tvGrab or to a library fits their 32-bit
// arguments.
#pragma once

#include <cstdint>

#include "core/certificate.h"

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

// The real path without E: three blocks, counts and offsets in doubles.
struct SchurLayout {
    // Block 1: the copy of A at 0, which DGEES turns into T, and at n n the
    // factor of the reduced equation (zero until the solver writes it). The
    // Schur vectors go to the output.
    int64_t matrices = 0;
    // Block 2: B times the Schur vectors, p x n.
    int64_t rhs = 0;
    // Block 3: WR and WI (n each) at 0, then from `region` on the work of
    // DGEES (schurWork), of the products of B's rows, of the factor solver
    // and of the back-transformation in turn.
    int64_t region = 0, schurWork = 0, work = 0;
};
// DGEES's optimal work for order n with Schur vectors, as its query reports
// it (the query reads no array).
int64_t schurWorkLength(int64_t n);
// solverWork: what the factor solver and the back-transformation need
// (doubles), as the route states it.
SchurLayout schurLayout(int64_t n, int64_t p, int64_t solverWork);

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

// The complex path's five blocks, counts and offsets in doubles; lengths
// of library work arrays in complex elements.
struct ComplexLayout {
    // Blocks 1 and 2: the complex work matrices of A (n x n; ZGEES turns it
    // into T) and of B (p x n).
    int64_t aWork = 0, bWork = 0;
    // Block 3: the factor U of the Schur-form equation, n x n.
    int64_t factor = 0;
    // Block 4: Q (n x n) at 0, then from `work` on the work region, used in
    // turn by ZGEES (W, n complex; RWORK, n doubles; WORK, schurWork
    // complex), by B Q (productRows rows of B at a time) and by the factor
    // solver (the length it states).
    int64_t work = 0, rwork = 0, schurWorkAt = 0, schurBlock = 0;
    int64_t schurWork = 0, productRows = 0;
    // Block 5, grabbed once A and B are released: the work of the
    // back-transformation (core/back_transform.h). From order 256 on it is
    // no larger than A's block, so it does not raise the peak.
    int64_t backTransform = 0;
};
// solverWork: the factor solver's work length (complex elements) for the
// call's domain.
ComplexLayout complexLayout(int64_t n, int64_t p, int64_t solverWork);

// Doubles of an ld x cols complex work matrix.
int64_t interleavedCount(int64_t ld, int64_t cols);

// A zero-filled scratch block of count doubles from the host; count has
// passed sizesFit, so it fits the host's 32-bit count.
double* grabDoubles(int64_t count);

// The certificate's work (core/certificate.h) from the host's scratch memory.
CertificateScratch hostCertificateScratch();

// True when every size that the chosen path derives from n and p fits a
// 32-bit signed integer; solverWork is the work length that the path's
// solvers state (the complex factor solver's, or the real routes', with
// and without E).
bool sizesFit(int64_t n, int64_t p, bool hasE, bool complexPath, int64_t solverWork);
