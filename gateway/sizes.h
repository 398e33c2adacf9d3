// Derived sizes of one call. Everything is computed in 64-bit arithmetic so
// that sizes from the caller cannot overflow; sizesFit tells whether every
// count a path hands to tvGrab or to a library fits their 32-bit arguments.
#pragma once

#include <cstdint>

// max(33 n, t (t + 2), n (ldb + 10) + 1) with t = min(n + 6, 50), ldb = max(n, p).
int64_t workspaceLength(int64_t n, int64_t p);

// Element counts (doubles) of the scratch blocks of the real path.
int64_t realMatrixCopiesCount(int64_t n, bool ePresent);
int64_t realFactorBufferCount(int64_t n, int64_t ldb);
int64_t realSolverWorkCount(int64_t n, int64_t lwork, bool ePresent);

// Element counts (doubles) of the blocks of the complex path: a complex work
// matrix of ld x cols, and the shared scratch block.
int64_t interleavedCount(int64_t ld, int64_t cols);
int64_t complexScratchCount(int64_t n, int64_t lwork);

// A zero-filled scratch block of count doubles from the host; count has
// passed sizesFit, so it fits the host's 32-bit count.
double* grabDoubles(int64_t count);

// True when every size that the chosen path derives from n and p fits a
// 32-bit signed integer.
bool sizesFit(int64_t n, int64_t p, bool ePresent, bool complexPath);
