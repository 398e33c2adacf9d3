#include "core/workspace.h"

#include <algorithm>
#include <limits>

#include "host/tv.h"

int64_t blockedWork(int64_t n) { return 33 * n; }

int64_t smallOrderWork(int64_t n) {
    const int64_t t = std::min<int64_t>(n + 6, 50);
    return t * (t + 2);
}

int64_t matrixCopyWork(int64_t n, int64_t ldb) { return n * (ldb + 10) + 1; }

int64_t factorLeadingDimension(int64_t n, int64_t p) { return std::max(n, p); }

int64_t workspaceLength(int64_t n, int64_t p) {
    return std::max(
        {blockedWork(n), smallOrderWork(n), matrixCopyWork(n, factorLeadingDimension(n, p))});
}

RealLayout realLayout(int64_t n, int64_t p, bool hasE) {
    RealLayout layout;
    layout.ldb = factorLeadingDimension(n, p);
    layout.lwork = workspaceLength(n, p);
    const int64_t nn = n * n;
    layout.matrixCopies = (hasE ? 2 : 1) * nn;
    layout.factorBuffer = layout.ldb * n;
    layout.dwork = (hasE ? 3 : 2) * n;
    layout.q = layout.dwork + layout.lwork;
    layout.z = layout.q + nn;
    layout.solverWork = hasE ? layout.z + nn : layout.z;
    return layout;
}

ComplexLayout complexLayout(int64_t n, int64_t p) {
    ComplexLayout layout;
    layout.lwork = workspaceLength(n, p);
    layout.aWork = interleavedCount(n, n);
    layout.bWork = interleavedCount(p, n);
    layout.rwork = 2 * n;
    layout.work = layout.rwork + n;
    layout.q = layout.work + 2 * layout.lwork;
    layout.front = layout.q;
    layout.u = layout.q + interleavedCount(n, n);
    layout.scratch = layout.u + interleavedCount(n, n);
    return layout;
}

int64_t interleavedCount(int64_t ld, int64_t cols) { return 2 * ld * cols; }

double* grabDoubles(int64_t count) {
    return static_cast<double*>(tvGrab(static_cast<int32_t>(count), sizeof(double)));
}

bool sizesFit(int64_t n, int64_t p, bool hasE, bool complexPath) {
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    // n and p come from 32-bit dimensions, so none of the products below
    // overflows 64 bits.
    if (n < 0 || p < 0 || n > limit || p > limit) return false;
    // lwork and n * n are handed to the libraries themselves (LDWORK, LWORK,
    // the count of one DSCAL or ZCOPY), so they are bounded by the blocks.
    if (complexPath) {
        const ComplexLayout layout = complexLayout(n, p);
        return layout.lwork <= limit && layout.aWork <= limit && layout.bWork <= limit &&
               layout.scratch <= limit;
    }
    const RealLayout layout = realLayout(n, p, hasE);
    return layout.lwork <= limit && layout.matrixCopies <= limit && layout.factorBuffer <= limit &&
           layout.solverWork <= limit;
}
