#include "core/workspace.h"

#include <algorithm>
#include <limits>

#include "common/fortran.h"
#include "core/back_transform.h"
#include "core/certificate.h"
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

namespace {

// DGEES's optimal work for order n with Schur vectors (LWORK = -1).
int64_t realSchurQuery(int64_t n) {
    // Beyond 32-bit orders the query's own integers could overflow; such
    // orders are refused before any route runs, so a generous multiple of
    // the blocked length stands in.
    if (n > std::numeric_limits<lapack_int>::max() / 64) return 64 * n;
    const auto order = static_cast<lapack_int>(std::max<int64_t>(n, 1));
    const lapack_int query = -1;
    double unused = 0.0, optimal = 0.0;
    lapack_int sdim = 0, info = 0;
    dgees("V", "N", nullptr, &order, &unused, &order, &sdim, &unused, &unused, &unused, &order,
          &optimal, &query, nullptr, &info);
    if (info != 0) optimal = 0.0;  // no answer: the documented minimum 3 n stands
    return std::max<int64_t>(3 * n, static_cast<int64_t>(optimal));
}

}  // namespace

int64_t schurWorkLength(int64_t n) {
    // Asked twice a call (the size check, then the layout): the last
    // answer is kept.
    thread_local int64_t lastOrder = -1, lastLength = 0;
    if (n == lastOrder) return lastLength;
    lastLength = realSchurQuery(n);
    lastOrder = n;
    return lastLength;
}

SchurLayout schurLayout(int64_t n, int64_t p, int64_t solverWork) {
    SchurLayout layout;
    layout.matrices = 2 * n * n;
    layout.rhs = p * n;
    layout.schurWork = schurWorkLength(n);
    layout.region = 2 * n;
    // B's rows go through the region at least one row at a time.
    layout.work = layout.region + std::max({layout.schurWork, solverWork, n});
    return layout;
}

int64_t pencilSchurWorkBound(int64_t n) { return 65536 + 256 * n + n * n / 4; }

PencilLayout pencilLayout(int64_t n, int64_t p, int64_t solverWork, int64_t schurWork) {
    PencilLayout layout;
    layout.matrices = 3 * n * n;
    layout.rhs = p * n;
    layout.schurWork = std::clamp<int64_t>(schurWork, 8 * n + 16, pencilSchurWorkBound(n));
    layout.region = 3 * n;
    layout.work = layout.region + std::max(layout.schurWork, solverWork);
    return layout;
}

namespace {

// The optimal work length (complex elements) that ZGEES reports for order n
// (LWORK = -1). From order 32768 on Q alone exceeds the 32-bit block counts
// and the call is refused, so the blocked estimate n (32 + 1) stands in for
// a query whose integers could overflow.
int64_t complexSchurQuery(int64_t n) {
    if (n == 0 || n >= 32768) return blockedWork(n);
    const auto order = static_cast<lapack_int>(n);
    const lapack_int query = -1;
    dcomplex unused, schurAnswer;
    double unusedReal = 0.0;
    int sdim = 0, info = 0;
    zgees("V", "N", nullptr, &order, &unused, &order, &sdim, &unused, &unused, &order, &schurAnswer,
          &query, &unusedReal, nullptr, &info);
    // A query that fails answers nothing: the documented minimum stands in.
    if (info != 0) schurAnswer = 0.0;
    return std::max<int64_t>(2 * n, static_cast<int64_t>(schurAnswer.real()));
}

// As schurWorkLength: the last answer is kept.
int64_t complexSchurWorkLength(int64_t n) {
    thread_local int64_t lastOrder = -1, lastLength = 0;
    if (n == lastOrder) return lastLength;
    lastLength = complexSchurQuery(n);
    lastOrder = n;
    return lastLength;
}

}  // namespace

ComplexLayout complexLayout(int64_t n, int64_t p, int64_t solverWork) {
    ComplexLayout layout;
    layout.aWork = interleavedCount(n, n);
    layout.bWork = interleavedCount(p, n);
    layout.factor = interleavedCount(n, n);
    layout.schurWork = complexSchurWorkLength(n);
    // B Q goes through the work region 64 rows at a time.
    layout.productRows = std::min<int64_t>(p, 64);
    layout.work = interleavedCount(n, n);
    layout.rwork = layout.work + interleavedCount(n, 1);
    layout.schurWorkAt = layout.rwork + n;
    const int64_t region = std::max({layout.schurWorkAt - layout.work + 2 * layout.schurWork,
                                     interleavedCount(layout.productRows, n), 2 * solverWork});
    layout.schurBlock = layout.work + region;
    layout.backTransform = interleavedCount(backTransformWorkLength(n), 1);
    return layout;
}

int64_t interleavedCount(int64_t ld, int64_t cols) { return 2 * ld * cols; }

double* grabDoubles(int64_t count) {
    return static_cast<double*>(tvGrab(static_cast<int32_t>(count), sizeof(double)));
}

bool sizesFit(int64_t n, int64_t p, bool hasE, bool complexPath, int64_t solverWork) {
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    // n and p come from 32-bit dimensions, so none of the products below
    // overflows 64 bits.
    if (n < 0 || p < 0 || n > limit || p > limit) return false;
    // lwork and n * n are handed to the libraries themselves (LDWORK, LWORK,
    // the count of one DSCAL), so they are bounded by the blocks.
    if (complexPath) {
        const ComplexLayout layout = complexLayout(n, p, solverWork);
        return layout.aWork <= limit && layout.bWork <= limit && layout.factor <= limit &&
               layout.schurBlock <= limit && layout.backTransform <= limit;
    }
    if (hasE) {
        const PencilLayout layout = pencilLayout(n, p, solverWork, pencilSchurWorkBound(n));
        return layout.matrices <= limit && layout.rhs <= limit && layout.work <= limit;
    }
    const SchurLayout layout = schurLayout(n, p, solverWork);
    return layout.matrices <= limit && layout.rhs <= limit && layout.work <= limit;
}

namespace {

double* grabForCertificate(void*, int64_t count) { return grabDoubles(count); }
void releaseForCertificate(void*, double* block) { tvRelease(block); }

}  // namespace

CertificateScratch hostCertificateScratch() {
    return CertificateScratch{nullptr, grabForCertificate, releaseForCertificate};
}
