#include "mpi/sign_route.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "common/residual_threshold.h"
#include "core/scaling.h"
#include "level3/iteration_control.h"
#include "mpi/certificate.h"
#include "mpi/kernels.h"

namespace distributed {

namespace {

// The iteration's factors: the solution's, and the boundary probe's
// Gaussian columns carried through the same steps.
struct Factors {
    Matrix z, probe;
};

// factor := compress([factor, alpha op(m) factor] s). False, leaving the
// factor alone, when the stacked factor's triangle (min(n, 2 r) x 2 r),
// which every rank holds, would pass the 32-bit counts of MPI.
bool grow(Matrix& factor, const Matrix& m, double alpha, double s, double tolerance) {
    const Grid& grid = factor.grid();
    const lapack_int n = factor.rows(), r = factor.columns(), first = 1, second = r + 1;
    if (static_cast<int64_t>(std::min(n, 2 * r)) * (2 * static_cast<int64_t>(r)) > INT_MAX)
        return false;
    Matrix stacked(grid, n, 2 * r, factor.block());
    pdlacpy("A", &n, &r, factor.data(), &first, &first, factor.desc(), stacked.data(), &first,
            &first, stacked.desc());
    const double zero = 0.0;
    pdgemm("T", "N", &n, &r, &n, &alpha, m.data(), &first, &first, m.desc(), factor.data(), &first,
           &first, factor.desc(), &zero, stacked.data(), &first, &second, stacked.desc());
    if (s != 1.0) scale(stacked, s);
    factor = compress(stacked, tolerance);
    return true;
}

// probeRows independent standard Gaussian columns, each rank drawing its
// own elements.
Matrix gaussianColumns(const Grid& grid, int n, int columns, int block) {
    Matrix g(grid, n, columns, block);
    std::mt19937_64 generator(0x9e3779b97f4a7c15ULL + static_cast<uint64_t>(grid.rank()));
    std::normal_distribution<double> normal;
    for (int lc = 0; lc < g.localColumns(); ++lc)
        for (int lr = 0; lr < g.localRows(); ++lr)
            g.data()[static_cast<size_t>(lc) * g.ld() + lr] = normal(generator);
    return g;
}

void timeStep(SignRouteReport& report, double started) {
    report.stepSeconds.push_back(MPI_Wtime() - started);
}

// Newton's iteration ("C") on (a_k, e) from the factors' starting columns;
// they become the columns Z with X = E^{-T} Z Z^T E^{-1} / 2.
level3::Decision newton(Matrix ak, const Matrix* e, Factors& factors, SignRouteReport& report) {
    const Grid& grid = ak.grid();
    const int n = ak.rows(), nb = ak.block();
    const bool hasE = e != nullptr;
    LuFactors lu;
    Matrix inverseTimes(grid, n, n, nb);
    Matrix product = hasE ? Matrix(grid, n, n, nb) : Matrix();
    const double normE = hasE ? e->frobeniusNorm() : std::sqrt(static_cast<double>(n));
    // ||A_k + E||_F / ||E||_F, in the room of A_k^{-1} E, which is free
    // between steps.
    Matrix& work = inverseTimes;
    const auto error = [&]() {
        copy(ak, work);
        if (hasE) {
            add(1.0, *e, 1.0, work);
        } else {
            addToDiagonal(work, 1.0);
        }
        return work.frobeniusNorm() / normE;
    };
    level3::ControlSettings settings;
    settings.iteration = level3::Iteration::newton;
    level3::IterationControl control(settings);
    level3::Decision decision = control.start(error());
    while (decision == level3::Decision::next || decision == level3::Decision::finalStep) {
        const double started = MPI_Wtime();
        if (!solveWithLu(ak, e, lu, inverseTimes)) {
            decision = control.breakdown();
            break;
        }
        // M = A_k^{-1} E; N = E M (M without E).
        if (hasE) multiply("N", "N", 1.0, *e, inverseTimes, 0.0, product);
        const Matrix& scaledTerm = hasE ? product : inverseTimes;
        const double c = control.scaling(ak.frobeniusNorm(), scaledTerm.frobeniusNorm());
        // Z_{k+1} = [Z_k, c M^T Z_k] / sqrt(2 c).
        const double compressionStarted = MPI_Wtime();
        if (!grow(factors.z, inverseTimes, c, 1.0 / std::sqrt(2.0 * c),
                  level3::factorTruncation())) {
            report.failure = "the factor's rank is too large";
            return level3::Decision::growth;
        }
        grow(factors.probe, inverseTimes, c, 1.0 / std::sqrt(2.0 * c), level3::probeTruncation);
        report.compressionSeconds += MPI_Wtime() - compressionStarted;
        // A_{k+1} = A_k / (2 c) + (c / 2) N.
        add(c / 2.0, scaledTerm, 1.0 / (2.0 * c), ak);
        decision = control.record(error());
        timeStep(report, started);
    }
    report.steps = control.steps();
    report.error = control.error();
    return decision;
}

// The squared Smith iteration ("D") on f = E^{-1} A (A without E):
// Z_{k+1} = [Z_k, F_k^T Z_k], F_{k+1} = F_k^2, X = E^{-T} Z Z^T E^{-1}.
level3::Decision smith(Matrix fk, Factors& factors, SignRouteReport& report) {
    const Grid& grid = fk.grid();
    Matrix square(grid, fk.rows(), fk.columns(), fk.block());
    level3::ControlSettings settings;
    settings.iteration = level3::Iteration::squaredSmith;
    level3::IterationControl control(settings);
    level3::Decision decision = control.start(fk.frobeniusNorm());
    while (decision == level3::Decision::next || decision == level3::Decision::finalStep) {
        const double started = MPI_Wtime();
        const double compressionStarted = MPI_Wtime();
        if (!grow(factors.z, fk, 1.0, 1.0, level3::factorTruncation())) {
            report.failure = "the factor's rank is too large";
            return level3::Decision::growth;
        }
        grow(factors.probe, fk, 1.0, 1.0, level3::probeTruncation);
        report.compressionSeconds += MPI_Wtime() - compressionStarted;
        multiply("N", "N", 1.0, fk, fk, 0.0, square);
        std::swap(fk, square);
        decision = control.record(fk.frobeniusNorm());
        timeStep(report, started);
    }
    report.steps = control.steps();
    report.error = control.error();
    return decision;
}

// min(||M||_F, sqrt(||M||_1 ||M||_inf)): a bound of the 2-norm.
double twoNormBound(const Matrix& m) {
    return std::min(m.frobeniusNorm(), std::sqrt(norm("1", m) * norm("I", m)));
}

}  // namespace

SignRouteReport runSignRoute(bool continuous, const Matrix& a, const Matrix* e, const Matrix& bt,
                             Matrix& u) {
    SignRouteReport report;
    const Grid& grid = a.grid();
    const int n = a.rows(), nb = a.block();
    const bool hasE = e != nullptr;

    // Data the module would refuse (not finite) or scale (core/scaling.h)
    // is left to it.
    const double largestA = std::max(norm("M", a), hasE ? norm("M", *e) : 0.0);
    const double largestB = norm("M", bt);
    if (!std::isfinite(largestA) || !std::isfinite(largestB)) {
        report.failure = "the data is not finite";
        return report;
    }
    if (chooseScaling(continuous, hasE, largestA, largestB).any()) {
        report.failure = "the data's size is extreme";
        return report;
    }

    // E's LU factors, for F = E^{-1} A, for U and for the probe's norms.
    LuFactors eLu;
    level3::BoundaryNorms norms;
    norms.normA = a.frobeniusNorm();
    norms.normA2 = twoNormBound(a);
    if (hasE) {
        if (!eLu.factorize(*e)) {
            report.failure = "E is singular";
            return report;
        }
        norms.normE = e->frobeniusNorm();
        norms.normE2 = twoNormBound(*e);
        norms.inverseE2 = eLu.inverseOneNorm(norm("1", *e));
    }

    Factors factors;
    {
        Matrix start(grid, n, bt.columns(), nb);
        copy(bt, start);
        factors.z = compress(start, level3::factorTruncation());
        Matrix probe = gaussianColumns(grid, n, level3::probeRows, nb);
        factors.probe = compress(probe, level3::probeTruncation);
    }
    level3::Decision decision;
    Matrix start(grid, n, n, nb);
    copy(a, start);
    // E's factors are made again after the iteration rather than held
    // through it.
    if (!continuous && hasE) eLu.solve("N", start);
    eLu = LuFactors();
    if (continuous) {
        decision = newton(std::move(start), e, factors, report);
    } else {
        decision = smith(std::move(start), factors, report);
    }
    if (decision != level3::Decision::converged) {
        if (report.failure.empty())
            report.failure = std::string("the iteration ended: ") + level3::decisionName(decision);
        return report;
    }
    report.rank = factors.z.columns();
    if (hasE) eLu.factorize(*e);

    // The solution is s^2 E^{-T} Z Z^T E^{-1}: s^2 = 1/2 for Newton's.
    const double s = continuous ? 1.0 / std::sqrt(2.0) : 1.0;
    const LuFactors* factorsOfE = hasE ? &eLu : nullptr;
    const double probeNorm = solutionNorm(factors.probe, factorsOfE, s);
    report.probeStatistic = level3::probeStatistic(continuous, n, norms, probeNorm);
    if (!level3::probeAllowsFactor(continuous, n, norms, probeNorm)) {
        report.failure = "the equation is close to the stability boundary";
        return report;
    }
    double started = MPI_Wtime();
    triangularFactor(factors.z, factorsOfE, s, u);
    factors = Factors();
    eLu = LuFactors();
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
