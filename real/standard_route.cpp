#include "real/standard_route.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "common/fortran.h"
#include "complex/complex_driver.h"
#include "complex/factor_solvers.h"
#include "core/back_transform.h"
#include "core/certificate.h"
#include "core/errors.h"
#include "core/factor_form.h"
#include "core/scaling.h"
#include "core/stability.h"
#include "core/workspace.h"
#include "real/factor_solvers.h"

namespace {

const lapack_int kUnit = 1;

// The rows of m (n x n, leading dimension n) in reverse order.
void reverseRows(int n, double* m) {
    for (int i = 0; 2 * i < n - 1; ++i) dswap_(&n, m + i, &n, m + (n - 1 - i), &n);
}

// Whether 2^exponent U (u, n x n) passes the certificate for the problem.
bool certified(const Problem& problem, const double* u, int exponent) {
    return certifyFactor(problem.isContinuous(), problem.n, problem.p, tvRealData(problem.a),
                         problem.hasE() ? tvRealData(problem.e) : nullptr, tvRealData(problem.b), u,
                         exponent, hostCertificateScratch())
        .certified;
}

}  // namespace

// The complex route's factor Uc has Uc^H Uc = X + (rounding), X real, and
// Re(Uc^H Uc) = [Re Uc; Im Uc]^T [Re Uc; Im Uc], so the triangular factor
// of that 2n x n matrix (realFactorOfComplex) is a real factor, which
// keepCertifiedFactor checks again as a real factor against the data.
bool solveThroughTheComplexRoute(const Problem& problem, double* u, int* exponent) {
    const int32_t n = problem.n, p = problem.p;
    const char domain = problem.domain[0];
    if (!sizesFit(n, p, false, true, factorSolverWorkLength(n, p, domain)) ||
        realFactorOfComplexWorkLength(n) > std::numeric_limits<int32_t>::max())
        return false;
    double* block = solveComplexRoute(problem);  // scaled back, or null when not certified
    if (block == nullptr) return false;
    double* work = grabDoubles(realFactorOfComplexWorkLength(n));
    realFactorOfComplex(n, reinterpret_cast<const dcomplex*>(block), u, work);
    tvRelease(work);
    tvRelease(block);
    *exponent = 0;
    return true;
}

void keepCertifiedFactor(const Problem& problem, double* u, int exponent, SecondRoute secondRoute) {
    const int32_t n = problem.n;
    const int64_t count = static_cast<int64_t>(n) * n;
    // A route is only as backward stable as its weakest block: every factor
    // is checked before it is returned.
    if (!certified(problem, u, exponent)) {
        std::fill(u, u + count, 0.0);
        exponent = 0;
        if (secondRoute == nullptr || !secondRoute(problem, u, &exponent) ||
            !certified(problem, u, exponent))
            raise(errors::inaccurateFactor);
    }
    if (exponent != 0) scaleByPowerOfTwo(n, n, u, n, exponent);
    if (!allFinite(u, count)) raise(errors::factorOverflow);
}

int64_t realWorkLength(int64_t n, int64_t p, char domain) {
    return std::max(realFactorSolverWorkLength(n, p, domain), backTransformWorkLength(n));
}

int solveStandardReal(bool continuous, int32_t n, int32_t p, const double* a, bool reversedOrder,
                      const double* b, double* u) {
    const char domain = continuous ? 'C' : 'D';
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    // sizesFit has bounded every count of the layout by 32 bits.
    const SchurLayout layout = schurLayout(n, p, realWorkLength(n, p, domain));
    double* matrices = grabDoubles(layout.matrices);
    double* t = matrices;
    double* us = matrices + nn;  // stays zero until the solver writes Us
    if (reversedOrder) {
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i)
                t[static_cast<size_t>(j) * n + i] =
                    a[static_cast<size_t>(n - 1 - j) * n + (n - 1 - i)];
    } else {
        const int count = static_cast<int>(nn);  // sizesFit bounds n n
        dcopy_(&count, a, &kUnit, t, &kUnit);
    }
    // Data of extreme size is scaled into the range the solvers handle; the
    // factor is scaled back below.
    const double aNorm = dlange("M", &n, &n, t, &n, nullptr);
    const double bNorm = dlange("M", &p, &n, b, &p, nullptr);
    const DataScaling scaling = chooseScaling(continuous, false, aNorm, bNorm);
    if (scaling.a != 0) scaleByPowerOfTwo(n, n, t, n, scaling.a);
    const double normA = dlange("F", &n, &n, t, &n, nullptr);

    // The Schur vectors go to u, which the back-transformation turns into
    // the factor.
    double* work = grabDoubles(layout.work);
    double* wr = work;
    double* wi = work + n;
    double* region = work + layout.region;
    const int64_t regionLength = layout.work - layout.region;
    const auto schurWork = static_cast<lapack_int>(layout.schurWork);
    lapack_int sdim = 0, info = 0;
    dgees("V", "N", nullptr, &n, t, &n, &sdim, wr, wi, u, &n, region, &schurWork, nullptr, &info);
    if (info != 0) raise(errors::schurFailed);
    raiseOnVerdict(judgeEigenvalues(continuous, n, wr, wi, normA));
    // A pair that is lower triangular to rounding has its two unknowns
    // exchanged, in T and in the Schur vectors (real/factor_solvers.h).
    permuteLowerTriangularPairs(n, t, n, n, u, n);

    // C = (2^scaling.b B) Q (B J Q for the reversed form), a few rows of B
    // at a time through the work region, so that no product is formed from
    // unscaled extreme data.
    double* c = grabDoubles(layout.rhs);
    multiplyScaledRows(p, n, b, reversedOrder, scaling.b, u, c, region, regionLength);

    int status = 0;
    if (continuous) {
        solveContinuousFactor(n, p, t, c, us, region, &status);
    } else {
        solveDiscreteFactor(n, p, t, c, us, region, &status);
    }
    raiseOnSolverStatus(status);

    if (reversedOrder) reverseRows(n, u);  // J Q
    backTransformFactor(n, us, n, u, n, region, regionLength, &info);
    raiseOnLibraryInfo(info);
    tvRelease(matrices);
    tvRelease(work);
    tvRelease(c);
    return scaling.factor;
}
