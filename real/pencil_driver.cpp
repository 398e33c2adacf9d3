#include "real/pencil_driver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/fortran.h"
#include "core/back_transform.h"
#include "core/band.h"
#include "core/errors.h"
#include "core/scaling.h"
#include "core/stability.h"
#include "core/workspace.h"
#include "real/generalized_factor_solvers.h"
#include "real/standard_route.h"

namespace {

const lapack_int kUnit = 1;

// destination (n x n, leading dimension n) = source^T (leading dimension n).
void transposeSquare(int n, const double* source, double* destination) {
    for (int r = 0; r < n; ++r)
        dcopy_(&n, source + r, &n, destination + static_cast<size_t>(r) * n, &kUnit);
}

// m (n x n, leading dimension n) := J m^T J, J the reversal: element (i, j)
// moves to (n-1-j, n-1-i). An upper (quasi-)triangular matrix stays one.
void reverseTranspose(int n, double* m) {
    for (int j = 0; j < n; ++j)
        for (int i = 0; i + j < n - 1; ++i)
            std::swap(m[static_cast<size_t>(j) * n + i],
                      m[static_cast<size_t>(n - 1 - i) * n + (n - 1 - j)]);
}

// The columns of m (rows x n, leading dimension ld) in reverse order.
void reverseColumns(int rows, int n, double* m, int ld) {
    for (int j = 0; 2 * j < n - 1; ++j)
        dswap_(&rows, m + static_cast<size_t>(j) * ld, &kUnit,
               m + static_cast<size_t>(n - 1 - j) * ld, &kUnit);
}

// The least reciprocal condition number of E (1-norm) for which a factor
// that fails its certificate is solved once more in the standard form.
constexpr double kStandardFormCondition = 1e-3;

// DTRCON's integer work of n, in the part of region after its 3 n doubles.
lapack_int* iwork(double* region, int n) { return reinterpret_cast<lapack_int*>(region + 3 * n); }

// destination (cols x rows, leading dimension cols) = source^T (rows x cols,
// leading dimension rows).
void transposeInto(int rows, int cols, const double* source, double* destination) {
    for (int r = 0; r < rows; ++r)
        dcopy_(&cols, source + r, &rows, destination + static_cast<size_t>(r) * cols, &kUnit);
}

}  // namespace

// The equation with E is the standard one for A E^-1 and B E^-1, which has
// the same solution: "C" E^T (Ae^T X + X Ae) E, "D" E^T (Ae^T X Ae - X) E.
bool solveInStandardForm(const Problem& problem, double* u, int* exponent) {
    const int n = problem.n, p = problem.p;
    const double* a = tvRealData(problem.a);
    const double* e = tvRealData(problem.e);
    const double* b = tvRealData(problem.b);
    // Counts within those that sizesFit has bounded: 3 n n and p n.
    const size_t nn = static_cast<size_t>(n) * n, pn = static_cast<size_t>(p) * n;
    double* lu = grabDoubles(static_cast<int64_t>(2 * nn + n));
    double* at = lu + nn;
    auto* pivots = reinterpret_cast<lapack_int*>(at + nn);
    double* bt = grabDoubles(static_cast<int64_t>(pn));
    double* bs = grabDoubles(static_cast<int64_t>(pn));
    const int count = static_cast<int>(nn);
    dcopy_(&count, e, &kUnit, lu, &kUnit);
    lapack_int info = 0;
    dgetrf_(&n, &n, lu, &n, pivots, &info);
    if (info != 0) {
        tvRelease(lu);
        tvRelease(bt);
        tvRelease(bs);
        return false;
    }
    // (A E^-1)^T = E^-T A^T, (B E^-1)^T = E^-T B^T.
    transposeInto(n, n, a, at);
    transposeInto(p, n, b, bt);
    dgetrs("T", &n, &n, lu, &n, pivots, at, &n, &info);
    dgetrs("T", &n, &p, lu, &n, pivots, bt, &n, &info);
    transposeInto(n, n, at, lu);
    transposeInto(n, p, bt, bs);
    const bool solvable =
        allFinite(lu, static_cast<int64_t>(nn)) && allFinite(bs, static_cast<int64_t>(pn));
    if (solvable) *exponent = solveStandardReal(problem.isContinuous(), n, p, lu, false, bs, u);
    tvRelease(lu);
    tvRelease(bt);
    tvRelease(bs);
    return solvable;
}

int64_t pencilWorkLength(int64_t n, int64_t p) {
    return std::max(generalizedFactorWorkLength(n, p, 'C'),
                    std::max(generalizedFactorWorkLength(n, p, 'D'), backTransformWorkLength(n)));
}

int solvePencilRoute(const Problem& problem, double* u, double* reciprocalConditionOfE) {
    int32_t n = problem.n, p = problem.p;
    const bool continuous = problem.isContinuous();
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);

    // The transposed form solves the equation for (A^T, E^T), whose
    // generalized Schur form Q^T A^T Z = S, Q^T E^T Z = T gives
    // A = Z S^T Q^T and E = Z T^T Q^T; with S' = J S^T J and T' = J T^T J,
    // upper (quasi-)triangular again, the equation in X becomes the plain
    // form on (S', T') for Y = J Z^T X Z J with right-hand-side factor
    // B Q J. The plain form has A = Q S Z^T, E = Q T Z^T: the equation on
    // (S, T) for Y = Q^T X Q with right-hand-side factor B Z. So B is
    // multiplied by Z (plain) or Q J (transposed), and the factor of Y is
    // brought back with Q (plain) or Z J (transposed).
    const bool transposedForm = prefersReversedForm(problem.a, problem.e);
    // sizesFit has bounded every count of the layout by 32 bits.
    double* matrices = grabDoubles(3 * static_cast<int64_t>(nn));
    double* s = matrices;
    double* t = matrices + nn;
    double* rhsSide = matrices + 2 * nn;
    if (transposedForm) {
        transposeSquare(n, tvRealData(problem.a), s);
        transposeSquare(n, tvRealData(problem.e), t);
    } else {
        const int count = static_cast<int>(nn);  // sizesFit bounds n n
        dcopy_(&count, tvRealData(problem.a), &kUnit, s, &kUnit);
        dcopy_(&count, tvRealData(problem.e), &kUnit, t, &kUnit);
    }
    // Data of extreme size is scaled into the range the solvers handle; the
    // factor is scaled back below.
    const double* b = tvRealData(problem.b);
    const double aNorm =
        std::max(dlange("M", &n, &n, s, &n, nullptr), dlange("M", &n, &n, t, &n, nullptr));
    const double bNorm = dlange("M", &p, &n, b, &p, nullptr);
    const DataScaling scaling = chooseScaling(continuous, true, aNorm, bNorm);
    if (scaling.a != 0) {
        scaleByPowerOfTwo(n, n, s, n, scaling.a);
        scaleByPowerOfTwo(n, n, t, n, scaling.a);
    }
    const double normA = dlange("F", &n, &n, s, &n, nullptr);
    const double normE = dlange("F", &n, &n, t, &n, nullptr);

    double* left = transposedForm ? rhsSide : u;
    double* right = transposedForm ? u : rhsSide;
    // DGGES3's workspace query reads its arrays (DLAQZ0 in LAPACK 3.10 and
    // 3.11), so it runs on them.
    lapack_int sdim = 0, info = 0;
    const lapack_int query = -1;
    double optimal = 0.0;
    dgges3("V", "V", "N", nullptr, &n, s, &n, t, &n, &sdim, u, u, u, left, &n, right, &n, &optimal,
           &query, nullptr, &info);
    if (info != 0) optimal = 0.0;  // no answer: the layout takes the documented minimum
    const PencilLayout layout =
        pencilLayout(n, p, pencilWorkLength(n, p), static_cast<int64_t>(optimal));
    double* work = grabDoubles(layout.work);
    double* alphar = work;
    double* alphai = work + n;
    double* beta = work + 2 * static_cast<size_t>(n);
    double* region = work + layout.region;
    const int64_t regionLength = layout.work - layout.region;
    const auto schurWork = static_cast<lapack_int>(layout.schurWork);
    dgges3("V", "V", "N", nullptr, &n, s, &n, t, &n, &sdim, alphar, alphai, beta, left, &n, right,
           &n, region, &schurWork, nullptr, &info);
    if (info != 0) raise(errors::pencilSchurFailed);
    raiseOnVerdict(judgePencilEigenvalues(continuous, n, alphar, alphai, beta, normA, normE));

    // C = (2^scaling.b B) rhsSide, a few rows of B at a time through the
    // work region, so that no product is formed from unscaled extreme data.
    double* c = grabDoubles(layout.rhs);
    multiplyScaledRows(p, n, b, false, scaling.b, rhsSide, c, region, regionLength);
    if (transposedForm) {
        reverseColumns(p, n, c, p);
        reverseColumns(n, n, u, n);
        reverseTranspose(n, s);
        reverseTranspose(n, t);
    }

    // The reduced equation, for Y = Us^T Us; Us takes the place of the
    // Schur vectors that multiplied B.
    double* us = rhsSide;
    std::fill(us, us + nn, 0.0);
    int status = 0;
    solveGeneralizedFactor(problem.domain[0], n, p, s, t, c, us, region, &status);
    raiseOnSolverStatus(status);

    backTransformFactor(n, us, n, u, n, region, regionLength, &info);
    raiseOnLibraryInfo(info);
    // cond(E) = cond(T).
    dtrcon("1", "U", "N", &n, t, &n, reciprocalConditionOfE, region, iwork(region, n), &info);
    tvRelease(matrices);
    tvRelease(work);
    tvRelease(c);
    return scaling.factor;
}

void pencilDriver(TvValue* output, const Problem& problem) {
    double* u = tvRealData(output);
    double reciprocalCondition = 0.0;
    const int exponent = solvePencilRoute(problem, u, &reciprocalCondition);
    // A factor that fails its certificate is solved once more in the
    // standard form when E is well conditioned.
    keepCertifiedFactor(
        problem, u, exponent,
        reciprocalCondition >= kStandardFormCondition ? solveInStandardForm : nullptr);
}
