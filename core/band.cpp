#include "core/band.h"

#include <cstddef>

namespace {

// True when data (m x m, leading dimension m) is zero at every (r, c) with
// r > c + k; with lower set, at every (r, c) with c > r + k.
bool isZeroOutsideBand(const double* data, int64_t m, int64_t k, bool lower) {
    for (int64_t c = 0; c < m; ++c) {
        const int64_t first = lower ? 0 : c + k + 1;
        const int64_t last = lower ? c - k - 1 : m - 1;
        const double* column = data + static_cast<size_t>(c) * static_cast<size_t>(m);
        for (int64_t r = first; r <= last; ++r) {
            if (!(column[r] == 0.0)) return false;
        }
    }
    return true;
}

bool isBand(const TvValue* matrix, int32_t k, bool lower) {
    const int64_t m = tvShape(matrix)[0];
    if (!isZeroOutsideBand(tvRealData(matrix), m, k, lower)) return false;
    const double* imag = tvImagData(matrix);
    return imag == nullptr || isZeroOutsideBand(imag, m, k, lower);
}

}  // namespace

bool isUpperBand(const TvValue* matrix, int32_t k) { return isBand(matrix, k, false); }

bool isLowerBand(const TvValue* matrix, int32_t k) { return isBand(matrix, k, true); }

bool prefersReversedForm(const TvValue* a, const TvValue* e) {
    if (isUpperBand(a, 1) && (e == nullptr || isUpperBand(e, 1))) return false;
    return isLowerBand(a, 1) && (e == nullptr || isLowerBand(e, 1));
}
