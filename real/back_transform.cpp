#include "real/back_transform.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "common/fortran.h"
#include "core/factor_form.h"

int64_t backTransformWorkLength(int64_t n) {
    if (n <= 0) return 1;
    // Beyond 32-bit orders the query's own integers could overflow; such
    // orders are refused before any route runs, so the blocked estimate
    // stands in.
    if (n > std::numeric_limits<lapack_int>::max() / 64) return n + 64 * n;
    const auto order = static_cast<lapack_int>(n);
    const lapack_int query = -1;
    double unused = 0.0, optimal = 0.0;
    int info = 0;
    dgelqf_(&order, &order, &unused, &order, &unused, &optimal, &query, &info);
    if (info != 0) optimal = 0.0;  // no answer: the documented minimum n stands
    return n + std::max<int64_t>(n, static_cast<int64_t>(optimal));
}

void backTransformFactor(int n, const double* us, int ldus, double* v, int ldv, double* work,
                         int64_t lwork, int* info) {
    *info = 0;
    if (n <= 0) return;
    // M = V Us^T in V's place.
    const double one = 1.0;
    const lapack_int unit = 1;
    dtrmm("R", "U", "T", "N", &n, &n, &one, us, &ldus, v, &ldv);
    // M = L Q2; row j of R is column j of L.
    double* tau = work;
    const auto lqWork = static_cast<lapack_int>(
        std::min<int64_t>(lwork - n, std::numeric_limits<lapack_int>::max()));
    dgelqf_(&n, &n, v, &ldv, tau, work + n, &lqWork, info);
    for (int j = 0; j < n; ++j) {
        double* diagonal = v + static_cast<size_t>(j) * ldv + j;
        const int count = n - j - 1;
        if (count > 0) {
            dcopy_(&count, diagonal + 1, &unit, diagonal + ldv, &ldv);
            std::fill(diagonal + 1, diagonal + 1 + count, 0.0);
        }
    }
    makeDiagonalNonNegative(n, v, ldv);
}
