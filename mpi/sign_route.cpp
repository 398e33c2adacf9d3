#include "mpi/sign_route.h"

#include <cmath>
#include <limits>

#include "common/residual_threshold.h"
#include "mpi/certificate.h"
#include "mpi/iteration_control.h"
#include "mpi/kernels.h"

namespace distributed {

namespace {

// Singular values of the factor below this fraction of the largest are
// dropped: terms below about 1e-16 of X.
constexpr double kTruncation = 1e-8;

// Runs the "C" iteration on (a, e) from z0; on success z holds the factor
// columns with X = E^{-T} Z Z^T E^{-1} / 2.
bool iterate(const Matrix& a, const Matrix* e, const Matrix& z0, Matrix& z,
             SignRouteReport& report) {
    const Grid& grid = a.grid();
    const int n = a.rows(), nb = a.block();
    const bool hasE = e != nullptr;
    Matrix ak(grid, n, n, nb), lu(grid, n, n, nb), inverseTimes(grid, n, n, nb);
    Matrix product = hasE ? Matrix(grid, n, n, nb) : Matrix();
    copy(a, ak);
    const double normE = hasE ? e->frobeniusNorm() : std::sqrt(static_cast<double>(n));

    Matrix start(grid, n, z0.columns(), nb);
    copy(z0, start);
    z = compress(start, kTruncation);
    SignIterationControl control;
    for (;;) {
        const double started = MPI_Wtime();
        if (!solveWithLu(ak, e, lu, inverseTimes)) {
            report.failure = "the LU factorisation of an iterate broke down";
            return false;
        }
        // M = A_k^{-1} E; N = E M (M without E).
        const Matrix& inverse = inverseTimes;
        if (hasE) multiply("N", "N", 1.0, *e, inverseTimes, 0.0, product);
        const Matrix& scaledTerm = hasE ? product : inverseTimes;
        const double c = control.scaling(ak.frobeniusNorm(), scaledTerm.frobeniusNorm());

        // Z_{k+1} = [Z_k, c M^T Z_k] / sqrt(2 c), then compressed.
        const int r = z.columns();
        Matrix stacked(grid, n, 2 * r, nb);
        {
            const lapack_int rows = n, columns = r, first = 1, second = r + 1;
            pdlacpy("A", &rows, &columns, z.data(), &first, &first, z.desc(), stacked.data(),
                    &first, &first, stacked.desc());
            const double alpha = c, zero = 0.0;
            pdgemm("T", "N", &rows, &columns, &rows, &alpha, inverse.data(), &first, &first,
                   inverse.desc(), z.data(), &first, &first, z.desc(), &zero, stacked.data(),
                   &first, &second, stacked.desc());
        }
        scale(stacked, 1.0 / std::sqrt(2.0 * c));
        const double compressionStarted = MPI_Wtime();
        z = compress(stacked, kTruncation);
        report.compressionSeconds += MPI_Wtime() - compressionStarted;

        // A_{k+1} = A_k / (2 c) + (c / 2) N, and its distance from -E.
        add(c / 2.0, scaledTerm, 1.0 / (2.0 * c), ak);
        copy(ak, lu);
        if (hasE) {
            add(1.0, *e, 1.0, lu);
        } else {
            addToDiagonal(lu, 1.0);
        }
        const double error = lu.frobeniusNorm() / normE;
        report.stepSeconds.push_back(MPI_Wtime() - started);
        const SignIterationControl::Next next = control.afterStep(error);
        report.steps = control.steps();
        report.error = error;
        if (next == SignIterationControl::Next::failed) {
            report.failure = control.failure();
            return false;
        }
        if (next == SignIterationControl::Next::converged) return true;
    }
}

}  // namespace

SignRouteReport runSignRoute(bool continuous, const Matrix& a, const Matrix* e, const Matrix& bt,
                             Matrix& u) {
    SignRouteReport report;
    const Grid& grid = a.grid();
    const int n = a.rows(), nb = a.block();
    if (!std::isfinite(a.frobeniusNorm()) || (e != nullptr && !std::isfinite(e->frobeniusNorm())) ||
        !std::isfinite(bt.frobeniusNorm())) {
        report.failure = "the data is not finite";
        return report;
    }
    Matrix z;
    bool converged = false;
    Matrix pencilE;
    if (continuous) {
        converged = iterate(a, e, bt, z, report);
    } else {
        // The Cayley transform: A_c = A - E, E_c = A + E, B_c = sqrt(2) B.
        Matrix pencilA(grid, n, n, nb);
        pencilE = Matrix(grid, n, n, nb);
        copy(a, pencilA);
        copy(a, pencilE);
        if (e != nullptr) {
            add(-1.0, *e, 1.0, pencilA);
            add(1.0, *e, 1.0, pencilE);
        } else {
            addToDiagonal(pencilA, -1.0);
            addToDiagonal(pencilE, 1.0);
        }
        Matrix z0(grid, n, bt.columns(), nb);
        copy(bt, z0);
        scale(z0, std::sqrt(2.0));
        converged = iterate(pencilA, &pencilE, z0, z, report);
    }
    if (!converged) return report;
    report.rank = z.columns();

    double started = MPI_Wtime();
    const Matrix* factorE = continuous ? e : &pencilE;
    if (!triangularFactor(z, factorE, u)) {
        report.failure = "E is singular";
        return report;
    }
    pencilE = Matrix();
    z = Matrix();
    report.factorSeconds = MPI_Wtime() - started;
    started = MPI_Wtime();
    report.residual = factorResidual(continuous, a, e, bt, u);
    report.certificateSeconds = MPI_Wtime() - started;
    if (!(report.residual <= residualThreshold)) {
        report.failure = "the factor's scaled residual is above the threshold";
        return report;
    }
    report.solved = true;
    return report;
}

}  // namespace distributed
