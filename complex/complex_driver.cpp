#include "complex/complex_driver.h"

#include <algorithm>
#include <cstddef>

#include "common/fortran.h"
#include "complex/factor_solvers.h"
#include "core/back_transform.h"
#include "core/band.h"
#include "core/certificate.h"
#include "core/errors.h"
#include "core/scaling.h"
#include "core/stability.h"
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

double* solveComplexRoute(const Problem& problem) {
    const TvValue *a = problem.a, *b = problem.b;
    int32_t n = problem.n, p = problem.p;
    const char domain = problem.domain[0];
    // sizesFit has bounded every count of the layout by 32 bits.
    const ComplexLayout layout = complexLayout(n, p, factorSolverWorkLength(n, p, domain));
    const dcomplex one = 1.0, zero = 0.0;
    const int unit = 1;

    // A lower (but not upper) Hessenberg A is reversed to J A J, which is
    // upper Hessenberg.
    const bool reversedOrder = prefersReversedForm(a, nullptr);
    dcomplex* aWork = toInterleaved(a, n, n);
    dcomplex* bWork = toInterleaved(b, p, n);
    // Data of extreme size is scaled into the range the solvers handle; the
    // factor is scaled back at the end.
    const double aNorm = zlange("M", &n, &n, aWork, &n, nullptr);
    const double bNorm = p > 0 ? zlange("M", &p, &n, bWork, &p, nullptr) : 0.0;
    const DataScaling scaling = chooseScaling(problem.isContinuous(), false, aNorm, bNorm);
    if (scaling.a != 0) scaleByPowerOfTwo(n, n, aWork, n, scaling.a);
    if (scaling.b != 0) scaleByPowerOfTwo(p, n, bWork, p, scaling.b);
    auto* u = reinterpret_cast<dcomplex*>(grabDoubles(layout.factor));
    double* schurBlock = grabDoubles(layout.schurBlock);
    auto* q = reinterpret_cast<dcomplex*>(schurBlock);
    // The work region serves ZGEES, B Q and the solver in turn.
    auto* work = reinterpret_cast<dcomplex*>(schurBlock + layout.work);

    if (reversedOrder) {
        for (int32_t j = 0; 2 * j < n; ++j) {
            const size_t mirror = static_cast<size_t>(n - 1 - j);
            zswap_(&n, aWork + static_cast<size_t>(j) * n, &unit, aWork + mirror * n, &unit);
            zswap_(&n, aWork + j, &n, aWork + mirror, &n);
            zswap_(&p, bWork + static_cast<size_t>(j) * p, &unit, bWork + mirror * p, &unit);
        }
    }

    int sdim = 0, info = 0;
    const auto schurWork = static_cast<int32_t>(layout.schurWork);
    zgees("V", "N", nullptr, &n, aWork, &n, &sdim, work, q, &n,
          reinterpret_cast<dcomplex*>(schurBlock + layout.schurWorkAt), &schurWork,
          schurBlock + layout.rwork, nullptr, &info);
    if (info != 0) raise(errors::schurFailed);
    // ||T||_F = ||A||_F for the data the Schur form was computed from.
    if (p > 0)
        raiseOnVerdict(judgeTriangularDiagonal(problem.isContinuous(), n, aWork, n,
                                               zlange("F", &n, &n, aWork, &n, nullptr)));

    // B := B Q, a few rows at a time through the work region.
    const auto productRows = static_cast<int32_t>(layout.productRows);
    for (int32_t first = 0; first < p; first += productRows) {
        const int32_t rows = std::min(productRows, p - first);
        zlacpy("A", &rows, &n, bWork + first, &p, work, &rows);
        zgemm("N", "N", &rows, &n, &n, &one, work, &rows, q, &n, &zero, bWork + first, &p);
    }

    int status = 0;
    if (problem.isContinuous()) {
        solveContinuousFactor(n, p, aWork, bWork, u, work, &status);
    } else {
        solveDiscreteFactor(n, p, aWork, bWork, u, work, &status);
    }
    raiseOnSolverStatus(status);

    // Y = (U Q^H)^H (U Q^H) solves the equation for the matrix that ZGEES
    // reduced; when that was J A J, X = J Y J = (U (J Q)^H)^H (U (J Q)^H)
    // solves it for A: Q with its rows reversed.
    tvRelease(aWork);
    tvRelease(bWork);
    if (reversedOrder) {
        for (int32_t j = 0; 2 * j < n; ++j) zswap_(&n, q + j, &n, q + (n - 1 - j), &n);
    }
    auto* backTransformWork = reinterpret_cast<dcomplex*>(grabDoubles(layout.backTransform));
    backTransformFactor(n, u, n, q, n, backTransformWork, layout.backTransform / 2, &info);
    raiseOnLibraryInfo(info);
    tvRelease(backTransformWork);
    tvRelease(u);
    dcomplex* r = q;
    // A route is only as backward stable as its weakest block: the factor is
    // checked, on the data as the host holds it, before it is returned.
    dcomplex* aData = toInterleaved(a, n, n);
    dcomplex* bData = toInterleaved(b, p, n);
    const bool certified = certifyFactor(problem.isContinuous(), n, p, aData, nullptr, bData, r,
                                         scaling.factor, hostCertificateScratch())
                               .certified;
    tvRelease(aData);
    tvRelease(bData);
    if (!certified) {
        tvRelease(schurBlock);
        return nullptr;
    }
    if (scaling.factor != 0) scaleByPowerOfTwo(n, n, r, n, scaling.factor);
    return schurBlock;
}

void complexDriver(TvValue** outputs, const Problem& problem) {
    const int32_t n = problem.n;
    // n = 0: nothing to compute, and no library takes order 0 with ld 0;
    // p = 0: X = 0, whatever A.
    if (n == 0 || problem.p == 0) {
        outputs[0] = tvNewNumeric(n, n, 1);
        return;
    }
    double* block = solveComplexRoute(problem);
    if (block == nullptr) raise(errors::inaccurateFactor);
    const auto* r = reinterpret_cast<const dcomplex*>(block);
    if (!allFinite(block, 2 * static_cast<int64_t>(n) * n)) raise(errors::factorOverflow);
    outputs[0] = fromInterleaved(r, n, n, n);
    tvRelease(block);
}
