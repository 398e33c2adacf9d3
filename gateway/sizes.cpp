#include "gateway/sizes.h"

#include <algorithm>
#include <limits>

#include "host/tv.h"

int64_t workspaceLength(int64_t n, int64_t p) {
    const int64_t ldb = std::max(n, p);
    const int64_t t = std::min<int64_t>(n + 6, 50);
    return std::max({33 * n, t * (t + 2), n * (ldb + 10) + 1});
}

int64_t realMatrixCopiesCount(int64_t n, bool ePresent) { return (ePresent ? 2 : 1) * n * n; }

int64_t realFactorBufferCount(int64_t n, int64_t ldb) { return ldb * n; }

int64_t realSolverWorkCount(int64_t n, int64_t lwork, bool ePresent) {
    return ePresent ? 3 * n + lwork + 2 * n * n : 2 * n + lwork + n * n;
}

int64_t interleavedCount(int64_t ld, int64_t cols) { return 2 * ld * cols; }

int64_t complexScratchCount(int64_t n, int64_t lwork) { return 3 * n + 4 * n * n + 2 * lwork; }

double* grabDoubles(int64_t count) {
    return static_cast<double*>(tvGrab(static_cast<int32_t>(count), sizeof(double)));
}

bool sizesFit(int64_t n, int64_t p, bool ePresent, bool complexPath) {
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    // n and p come from 32-bit dimensions, so none of the products below
    // overflows 64 bits.
    if (n < 0 || p < 0 || n > limit || p > limit) return false;
    const int64_t ldb = std::max(n, p);
    const int64_t lwork = workspaceLength(n, p);
    // lwork and n * n are handed to the libraries themselves (LDWORK, LWORK,
    // the count of one DSCAL or ZCOPY), so they are bounded by the blocks.
    if (complexPath) {
        return lwork <= limit && interleavedCount(n, n) <= limit &&
               interleavedCount(p, n) <= limit && complexScratchCount(n, lwork) <= limit;
    }
    return lwork <= limit && realMatrixCopiesCount(n, ePresent) <= limit &&
           realFactorBufferCount(n, ldb) <= limit &&
           realSolverWorkCount(n, lwork, ePresent) <= limit;
}
