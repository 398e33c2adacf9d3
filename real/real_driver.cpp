#include "real/real_driver.h"

#include <cstddef>
#include <cstring>

#include "common/fortran.h"
#include "gateway/band.h"
#include "gateway/errors.h"
#include "gateway/sizes.h"

namespace {

// The transposed form hands the solver A^T (and E^T) when the data is lower
// Hessenberg but not upper Hessenberg, so that the solver's own reduction
// starts from an upper Hessenberg matrix.
bool chooseTransposedForm(const TvValue* a, const TvValue* e, bool ePresent) {
    if (isUpperBand(a, 1) && (!ePresent || isUpperBand(e, 1))) return false;
    return isLowerBand(a, 1) && (!ePresent || isLowerBand(e, 1));
}

}  // namespace

void transposeCopy(int32_t rows, int32_t cols, const double* source, int32_t sourceLd,
                   double* destination, int32_t destinationLd) {
    const int one = 1;
    for (int32_t r = 0; r < rows; ++r) {
        dcopy_(&cols, source + r, &sourceLd,
               destination + static_cast<size_t>(r) * static_cast<size_t>(destinationLd), &one);
    }
}

void realDriver(TvValue** outputs, const char* domain, const TvValue* a, const TvValue* e,
                const TvValue* b, int32_t n, int32_t p, bool ePresent, int32_t ldb, int32_t lwork) {
    TvValue* output = tvNewNumeric(n, n, 0);
    outputs[0] = output;
    if (n == 0 || p == 0) return;
    double* u = tvRealData(output);

    const bool transposedForm = chooseTransposedForm(a, e, ePresent);
    const char* trans = transposedForm ? "T" : "N";
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    const int nSquared = n * n;  // sizesFit bounds n * n by the blocks' counts
    const int one = 1;

    double* matrixCopies = grabDoubles(realMatrixCopiesCount(n, ePresent));
    double* factorBuffer = grabDoubles(realFactorBufferCount(n, ldb));
    double* aCopy = matrixCopies;
    double* eCopy = ePresent ? matrixCopies + nn : nullptr;
    int32_t factorLd = 0;
    if (transposedForm) {
        transposeCopy(n, n, tvRealData(a), n, aCopy, n);
        if (ePresent) transposeCopy(n, n, tvRealData(e), n, eCopy, n);
        transposeCopy(p, n, tvRealData(b), p, factorBuffer, n);
        factorLd = n;
    } else {
        dcopy_(&nSquared, tvRealData(a), &one, aCopy, &one);
        if (ePresent) dcopy_(&nSquared, tvRealData(e), &one, eCopy, &one);
        const double* bData = tvRealData(b);
        for (int32_t j = 0; j < n; ++j) {
            dcopy_(&p, bData + static_cast<size_t>(j) * p, &one,
                   factorBuffer + static_cast<size_t>(j) * ldb, &one);
        }
        factorLd = ldb;
    }

    double* solverWork = grabDoubles(realSolverWorkCount(n, lwork, ePresent));
    double scale = 1.0;
    int status = 0;
    if (ePresent) {
        double* dwork = solverWork + 3 * static_cast<size_t>(n);
        double* q = dwork + lwork;
        double* z = q + nn;
        sg03bd_(domain, "N", trans, &n, &p, aCopy, &n, eCopy, &n, q, &n, z, &n, factorBuffer,
                &factorLd, &scale, solverWork, solverWork + n,
                solverWork + 2 * static_cast<size_t>(n), dwork, &lwork, &status, 1, 1, 1);
    } else {
        double* dwork = solverWork + 2 * static_cast<size_t>(n);
        double* q = dwork + lwork;
        sb03od_(domain, "N", trans, &n, &p, aCopy, &n, q, &n, factorBuffer, &factorLd, &scale,
                solverWork, solverWork + n, dwork, &lwork, &status, 1, 1, 1);
    }
    raiseOnSolverStatus(status);

    if (transposedForm) {
        // U_s U_s^T = X: the triangular factor of U_s^T = Q R gives X = R^T R.
        transposeCopy(n, n, factorBuffer, factorLd, u, n);
        int info = 0;
        dgeqrf_(&n, &n, u, &n, solverWork, solverWork + n, &lwork, &info);
        for (int32_t j = 0; j + 1 < n; ++j) {  // drop the reflectors
            double* column = u + static_cast<size_t>(j) * n;
            std::memset(column + j + 1, 0, sizeof(double) * static_cast<size_t>(n - j - 1));
        }
    } else {
        // The solvers leave the zeros of a triangular factor below the diagonal.
        for (int32_t j = 0; j < n; ++j) {
            dcopy_(&n, factorBuffer + static_cast<size_t>(j) * factorLd, &one,
                   u + static_cast<size_t>(j) * n, &one);
        }
    }
    if (scale != 1.0) {
        const double reciprocal = 1.0 / scale;
        dscal_(&nSquared, &reciprocal, u, &one);
    }

    tvRelease(matrixCopies);
    tvRelease(factorBuffer);
    tvRelease(solverWork);
}
