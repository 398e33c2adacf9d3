#include "core/scaling.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// The k with norm 2^k in [1, 2) ([1, 4) and k even when evenOnly), or 0 when
// norm is zero or inside the safe range.
int exponentToRange(double norm, bool evenOnly) {
    if (!(norm > 0.0)) return 0;
    if (norm >= std::ldexp(1.0, -safeRangeExponent) && norm <= std::ldexp(1.0, safeRangeExponent))
        return 0;
    int e = std::ilogb(norm);  // norm in [2^e, 2^(e + 1))
    if (evenOnly && e % 2 != 0) e -= 1;
    return -e;
}

// DLASCL and ZLASCL take the factor as cto / cfrom; powers of two up to
// 2^1000 are representable, larger ones go in steps.
template <typename Scale>
void inSteps(int k, Scale scale) {
    const double one = 1.0;
    while (k != 0) {
        const int step = std::clamp(k, -1000, 1000);
        const double to = std::ldexp(1.0, step);
        scale(&one, &to);
        k -= step;
    }
}

}  // namespace

DataScaling chooseScaling(bool isContinuous, bool hasE, double aNorm, double bNorm) {
    DataScaling scaling;
    const bool canScaleA = hasE || isContinuous;
    const bool evenOnly = !hasE;
    if (canScaleA) scaling.a = exponentToRange(aNorm, evenOnly);
    scaling.b = exponentToRange(bNorm, false);
    // U(2^a A, 2^a E, 2^b B) = 2^(b - a) U(A, E, B); without E in continuous
    // time 2^(b - a/2) U(A, B).
    scaling.factor = -scaling.b + (hasE ? scaling.a : scaling.a / 2);
    return scaling;
}

void scaleByPowerOfTwo(int m, int n, double* data, int ld, int k) {
    const int zero = 0;
    int info = 0;
    inSteps(k, [&](const double* from, const double* to) {
        dlascl("G", &zero, &zero, from, to, &m, &n, data, &ld, &info);
    });
}

void scaleByPowerOfTwo(int m, int n, dcomplex* data, int ld, int k) {
    const int zero = 0;
    int info = 0;
    inSteps(k, [&](const double* from, const double* to) {
        zlascl("G", &zero, &zero, from, to, &m, &n, data, &ld, &info);
    });
}

bool allFinite(const double* data, int64_t count) {
    return std::all_of(data, data + count, [](double x) { return std::isfinite(x); });
}

void multiplyScaledRows(int p, int n, const double* b, bool reversed, int k, const double* v,
                        double* c, double* work, int64_t workLength) {
    if (p <= 0 || n <= 0) return;
    const double one = 1.0, zero = 0.0;
    const lapack_int unit = 1;
    if (p <= kRowsByVectorProducts) {
        // One matrix-vector product per row, from B itself where it needs
        // no scaling (a negative stride reads a row in reverse order).
        const lapack_int stride = reversed ? -p : p;
        for (int r = 0; r < p; ++r) {
            const double* row = b + r;
            lapack_int rowStride = stride;
            if (k != 0) {
                dcopy_(&n, row, &stride, work, &unit);
                scaleByPowerOfTwo(1, n, work, 1, k);
                row = work;
                rowStride = unit;
            }
            dgemv("T", &n, &n, &one, v, &n, row, &rowStride, &zero, c + r, &p);
        }
        return;
    }
    const int panelRows =
        static_cast<int>(std::min<int64_t>(p, std::max<int64_t>(1, workLength / n)));
    for (int first = 0; first < p; first += panelRows) {
        int rows = std::min(panelRows, p - first);
        for (int j = 0; j < n; ++j) {
            const int from = reversed ? n - 1 - j : j;
            dcopy_(&rows, b + static_cast<size_t>(from) * p + first, &unit,
                   work + static_cast<size_t>(j) * rows, &unit);
        }
        if (k != 0) scaleByPowerOfTwo(rows, n, work, rows, k);
        dgemm("N", "N", &rows, &n, &n, &one, work, &rows, v, &n, &zero, c + first, &p);
    }
}
