#include "real/real_driver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "common/fortran.h"
#include "core/band.h"
#include "core/certificate.h"
#include "core/errors.h"
#include "core/factor_form.h"
#include "core/scaling.h"
#include "core/stability.h"
#include "core/workspace.h"
#include "real/pencil_driver.h"

namespace {

// destination (cols x rows, leading dimension destinationLd) = source^T, for
// source rows x cols with leading dimension sourceLd; one DCOPY a row.
void transposeCopy(int32_t rows, int32_t cols, const double* source, int32_t sourceLd,
                   double* destination, int32_t destinationLd) {
    const int one = 1;
    for (int32_t r = 0; r < rows; ++r) {
        dcopy_(&cols, source + r, &sourceLd,
               destination + static_cast<size_t>(r) * static_cast<size_t>(destinationLd), &one);
    }
}

// SB03OD and SG03BD return wrong factors with INFO = 0 when the
// right-hand-side factor of a 2 x 2 diagonal block of the Schur form is
// zero (discrete time) or so small beside the rest that the squares of its
// elements underflow (either domain): the block's factor is then singular
// or has no accurate digits, and the coupling they form from it is not
// defined. B with columns of zeros or of tiny elements and A with decoupled
// complex modes, a common modal form, gives exactly that. Each column of B
// (element (r, c) at b[r * rowStride + c * columnStride]) whose elements
// all lie below 2^-100 times B's largest gets that size in its first row: a
// backward perturbation of B far below rounding, which keeps every such
// block well away from singular and changes no other call.
// Returns whether it raised a column.
bool raiseNegligibleColumns(int32_t rows, int32_t columns, double* b, size_t rowStride,
                            size_t columnStride, double largest) {
    if (!(largest > 0.0)) return false;
    bool raised = false;
    int exponent = 0;
    std::frexp(largest, &exponent);
    const double floor = std::ldexp(1.0, exponent - 100);
    for (int32_t c = 0; c < columns; ++c) {
        double* column = b + static_cast<size_t>(c) * columnStride;
        bool negligible = true;
        for (int32_t r = 0; r < rows && negligible; ++r)
            negligible = std::abs(column[r * rowStride]) < floor;
        if (negligible) column[0] = floor;
        raised = raised || negligible;
    }
    return raised;
}

// SB03OD's INFO (FACT = "N"), value by value; the verdict on A's
// eigenvalues decides stability. Returns whether the factor was computed
// from perturbed values.
bool readStandardSolverInfo(int info, bool continuous, int n, const double* wr, const double* wi,
                            double normA) {
    switch (info) {
        case 0:  // solved
        case 1:  // (nearly) singular: perturbed values were used
        case 2:  // A not stable ("C") or not convergent ("D")
            // A is in Schur form and WR, WI hold its eigenvalues.
            raiseOnVerdict(judgeEigenvalues(continuous, n, wr, wi, normA));
            // SB03OD tests the exact boundary, which a stable verdict
            // excludes; should its test still fail, there is no factor.
            if (info == 2) raise(errors::notStable);
            return info == 1;
        case 6:  // DGEES did not converge
            raise(errors::schurFailed);
        default:  // < 0 an invalid argument; 3, 4 and 5 concern FACT = "F"
            raise(errors::libraryFailure);
    }
}

}  // namespace

void realDriver(TvValue** outputs, const Problem& problem) {
    const char* domain = problem.domain;
    const TvValue *a = problem.a, *b = problem.b;
    int32_t n = problem.n, p = problem.p;
    const bool hasE = problem.hasE();
    TvValue* output = tvNewNumeric(n, n, 0);
    outputs[0] = output;
    if (n == 0 || p == 0) return;
    if (hasE) {
        pencilDriver(output, problem);
        return;
    }
    double* u = tvRealData(output);

    // sizesFit has bounded every count of the layout by 32 bits.
    const RealLayout layout = realLayout(n, p, false);
    const auto ldb = static_cast<int32_t>(layout.ldb);
    const auto lwork = static_cast<int32_t>(layout.lwork);
    const bool transposedForm = prefersReversedForm(a, nullptr);
    const char* trans = transposedForm ? "T" : "N";
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    const int nSquared = n * n;  // sizesFit bounds n * n by the blocks' counts
    const int one = 1;

    double* matrixCopies = grabDoubles(layout.matrixCopies);
    // With p <= n the solver's B array is n x n with leading dimension n in
    // either form: the output's own data, which then receives the factor.
    double* factorBuffer = layout.factorInOutput ? u : grabDoubles(layout.factorBuffer);
    double* solverWork = grabDoubles(layout.solverWork);
    double* aCopy = matrixCopies;
    const int32_t factorLd = transposedForm ? n : ldb;
    const size_t factorCount =
        static_cast<size_t>(layout.factorInOutput ? nn : layout.factorBuffer);

    // One solve into the output; mend raises B's negligible columns first.
    // A factor in doubt (computed from B so mended, or from values that
    // SB03OD perturbed) is checked; returns false when it fails.
    const auto solveOnce = [&](bool mend) {
        std::fill(factorBuffer, factorBuffer + factorCount, 0.0);
        if (transposedForm) {
            transposeCopy(n, n, tvRealData(a), n, aCopy, n);
            transposeCopy(p, n, tvRealData(b), p, factorBuffer, n);
        } else {
            dcopy_(&nSquared, tvRealData(a), &one, aCopy, &one);
            const double* bData = tvRealData(b);
            for (int32_t j = 0; j < n; ++j) {
                dcopy_(&p, bData + static_cast<size_t>(j) * p, &one,
                       factorBuffer + static_cast<size_t>(j) * ldb, &one);
            }
        }
        // Data of extreme size is scaled into the range the solvers handle;
        // the factor is scaled back below.
        const int32_t bRows = transposedForm ? n : p, bColumns = transposedForm ? p : n;
        const double aNorm = dlange("M", &n, &n, aCopy, &n, nullptr);
        const double bNorm = dlange("M", &bRows, &bColumns, factorBuffer, &factorLd, nullptr);
        const DataScaling scaling = chooseScaling(problem.isContinuous(), false, aNorm, bNorm);
        if (scaling.a != 0) scaleByPowerOfTwo(n, n, aCopy, n, scaling.a);
        if (scaling.b != 0) scaleByPowerOfTwo(bRows, bColumns, factorBuffer, factorLd, scaling.b);
        flushSubnormals(n, n, aCopy, n);
        flushSubnormals(bRows, bColumns, factorBuffer, factorLd);
        const double largest = std::ldexp(bNorm, scaling.b);
        bool mended = false;
        if (mend && transposedForm) {
            mended = raiseNegligibleColumns(p, n, factorBuffer, static_cast<size_t>(factorLd), 1,
                                            largest);
        } else if (mend) {
            mended = raiseNegligibleColumns(p, n, factorBuffer, 1, static_cast<size_t>(factorLd),
                                            largest);
        }
        const double normA = dlange("F", &n, &n, aCopy, &n, nullptr);

        double scale = 1.0;
        int status = 0;
        double* dwork = solverWork + layout.dwork;
        double* q = solverWork + layout.q;
        sb03od(domain, "N", trans, &n, &p, aCopy, &n, q, &n, factorBuffer, &factorLd, &scale,
               solverWork, solverWork + n, dwork, &lwork, &status);
        const bool perturbed = readStandardSolverInfo(status, problem.isContinuous(), n, solverWork,
                                                      solverWork + n, normA);

        if (transposedForm) {
            // U_s U_s^T = X: the triangular factor of U_s^T = Q R gives X = R^T R.
            if (layout.factorInOutput) {
                for (int32_t j = 0; j + 1 < n; ++j) {  // U_s^T in place
                    const int count = n - j - 1;
                    double* diagonal = u + static_cast<size_t>(j) * n + j;
                    dswap_(&count, diagonal + 1, &one, diagonal + n, &n);
                }
            } else {
                transposeCopy(n, n, factorBuffer, factorLd, u, n);
            }
            int info = 0;
            dgeqrf_(&n, &n, u, &n, solverWork, solverWork + n, &lwork, &info);
            raiseOnLibraryInfo(info);
            for (int32_t j = 0; j + 1 < n; ++j) {  // drop the reflectors
                double* column = u + static_cast<size_t>(j) * n;
                std::memset(column + j + 1, 0, sizeof(double) * static_cast<size_t>(n - j - 1));
            }
        } else if (!layout.factorInOutput) {
            // The solvers leave the zeros of a triangular factor below the
            // diagonal; only the leading n rows of the ldb x n buffer are U.
            for (int32_t j = 0; j < n; ++j) {
                dcopy_(&n, factorBuffer + static_cast<size_t>(j) * factorLd, &one,
                       u + static_cast<size_t>(j) * n, &one);
            }
        }
        // The QR step of the transposed form leaves diagonal entries of either
        // sign; the solvers' own factors are given the same form for certain.
        makeDiagonalNonNegative(n, u, n);
        if (scale != 1.0) {
            const double reciprocal = 1.0 / scale;
            dscal_(&nSquared, &reciprocal, u, &one);
        }
        if ((mended || perturbed) &&
            !factorIsCertified(problem.isContinuous(), n, p, tvRealData(a), nullptr, tvRealData(b),
                               u, scaling.factor)) {
            if (!mended) raise(errors::inaccurateFactor);  // nothing left to undo
            return false;
        }
        if (scaling.factor != 0) scaleByPowerOfTwo(n, n, u, n, scaling.factor);
        if (!allFinite(u, static_cast<int64_t>(nn))) raise(errors::factorOverflow);
        return true;
    };
    // A factor of mended data that fails its check is solved again on the
    // data as given.
    if (!solveOnce(true)) solveOnce(false);

    tvRelease(matrixCopies);
    if (!layout.factorInOutput) tvRelease(factorBuffer);
    tvRelease(solverWork);
}
