#include "complex/complex_driver.h"

#include <algorithm>
#include <cstddef>

#include "common/fortran.h"
#include "complex/factor_solvers.h"
#include "core/band.h"
#include "core/errors.h"
#include "core/factor_form.h"
#include "core/scaling.h"
#include "core/workspace.h"

namespace {

// A new ld x cols complex work matrix from tvGrab holding the host matrix
// value (rows beyond its row count are zero).
dcomplex* toInterleaved(const TvValue* value, int32_t ld, int32_t cols) {
    auto* matrix = reinterpret_cast<dcomplex*>(grabDoubles(interleavedCount(ld, cols)));
    const int32_t rows = tvShape(value)[0];
    const int32_t valueCols = tvColumnCount(value);
    const double* re = tvRealData(value);
    const double* im = tvImagData(value);
    for (int32_t c = 0; c < valueCols; ++c) {
        const size_t from = static_cast<size_t>(c) * rows;
        dcomplex* column = matrix + static_cast<size_t>(c) * ld;
        for (int32_t r = 0; r < rows; ++r) {
            column[r] = dcomplex(re[from + r], im != nullptr ? im[from + r] : 0.0);
        }
    }
    return matrix;
}

// A new complex rows x cols host matrix holding src (leading dimension ld).
TvValue* fromInterleaved(const dcomplex* src, int32_t ld, int32_t rows, int32_t cols) {
    TvValue* value = tvNewNumeric(rows, cols, 1);
    double* re = tvRealData(value);
    double* im = tvImagData(value);
    for (int32_t c = 0; c < cols; ++c) {
        const dcomplex* column = src + static_cast<size_t>(c) * ld;
        const size_t to = static_cast<size_t>(c) * rows;
        for (int32_t r = 0; r < rows; ++r) {
            re[to + r] = column[r].real();
            im[to + r] = column[r].imag();
        }
    }
    return value;
}

}  // namespace

void complexDriver(TvValue** outputs, const Problem& problem) {
    const TvValue *a = problem.a, *b = problem.b;
    int32_t n = problem.n, p = problem.p;
    if (n == 0) {  // nothing to compute, and no library takes order 0 with ld 0
        outputs[0] = tvNewNumeric(0, 0, 1);
        return;
    }
    // sizesFit has bounded every count of the layout by 32 bits.
    const ComplexLayout layout = complexLayout(n, p);
    auto lwork = static_cast<int32_t>(layout.lwork);
    const dcomplex one = 1.0, zero = 0.0;
    const int unit = 1;
    const int nSquared = n * n;  // bounded by the scratch block's count
    const int pn = p * n;        // bounded by bWork's count

    // A lower (but not upper) Hessenberg A is reversed to J A J, which is
    // upper Hessenberg.
    const bool reversedOrder = prefersReversedForm(a, nullptr);
    dcomplex* aWork = toInterleaved(a, n, n);
    dcomplex* bWork = toInterleaved(b, p, n);
    // Data of extreme size is scaled into the range the solvers handle; the
    // factor is scaled back at the end.
    const double aNorm = zlange_("M", &n, &n, aWork, &n, nullptr, 1);
    const double bNorm = p > 0 ? zlange_("M", &p, &n, bWork, &p, nullptr, 1) : 0.0;
    const DataScaling scaling = chooseScaling(problem.isContinuous(), false, aNorm, bNorm);
    if (scaling.a != 0) scaleByPowerOfTwo(n, n, aWork, n, scaling.a);
    if (scaling.b != 0) scaleByPowerOfTwo(p, n, bWork, p, scaling.b);
    double* complexScratch = grabDoubles(layout.scratch);
    // The front region (W, RWORK, WORK of ZGEES) is reused after the Schur
    // reduction for the copy of B, the solver's work, the copy of U and QR.
    auto* front = reinterpret_cast<dcomplex*>(complexScratch);
    dcomplex* w = front;
    double* rwork = complexScratch + layout.rwork;
    auto* work = reinterpret_cast<dcomplex*>(complexScratch + layout.work);
    auto* q = reinterpret_cast<dcomplex*>(complexScratch + layout.q);
    auto* u = reinterpret_cast<dcomplex*>(complexScratch + layout.u);

    if (reversedOrder) {
        for (int32_t j = 0; 2 * j < n; ++j) {
            const size_t mirror = static_cast<size_t>(n - 1 - j);
            zswap_(&n, aWork + static_cast<size_t>(j) * n, &unit, aWork + mirror * n, &unit);
            zswap_(&n, aWork + j, &n, aWork + mirror, &n);
            zswap_(&p, bWork + static_cast<size_t>(j) * p, &unit, bWork + mirror * p, &unit);
        }
    }

    int sdim = 0, info = 0;
    zgees_("V", "N", nullptr, &n, aWork, &n, &sdim, w, q, &n, work, &lwork, rwork, nullptr, &info,
           1, 1);
    if (info != 0) raise(errors::schurFailed);

    if (p > 0) {  // B := B Q
        zcopy_(&pn, bWork, &unit, front, &unit);
        zgemm_("N", "N", &p, &n, &n, &one, front, &p, q, &n, &zero, bWork, &p, 1, 1);
    }

    int status = 0;
    if (problem.isContinuous()) {
        solveContinuousFactor(n, p, aWork, bWork, u, front, &status);
    } else {
        solveDiscreteFactor(n, p, aWork, bWork, u, front, &status);
    }
    raiseOnSolverStatus(status);

    // U := U Q^H, so that U^H U solves the equation for A (or J A J).
    zcopy_(&nSquared, u, &unit, front, &unit);
    zgemm_("N", "C", &n, &n, &n, &one, front, &n, q, &n, &zero, u, &n, 1, 1);
    if (reversedOrder) {  // U := U J; the QR step below makes it triangular again
        for (int32_t j = 0; 2 * j < n; ++j) {
            zswap_(&n, u + static_cast<size_t>(j) * n, &unit,
                   u + static_cast<size_t>(n - 1 - j) * n, &unit);
        }
    }
    zgeqrf_(&n, &n, u, &n, front, front + n, &lwork, &info);
    for (int32_t c = 0; c + 1 < n; ++c) {  // drop the reflectors
        dcomplex* column = u + static_cast<size_t>(c) * n;
        std::fill(column + c + 1, column + n, zero);
    }
    makeDiagonalNonNegative(n, u, n);  // ZGEQRF leaves a real diagonal of either sign
    if (scaling.factor != 0) scaleByPowerOfTwo(n, n, u, n, scaling.factor);
    if (!allFinite(reinterpret_cast<const double*>(u), 2 * static_cast<int64_t>(n) * n)) {
        raise(errors::factorOverflow);
    }
    outputs[0] = fromInterleaved(u, n, n, n);

    tvRelease(aWork);
    tvRelease(bWork);
    tvRelease(complexScratch);
}
