#include "level3/iteration_control.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/stability.h"

namespace level3 {
namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
// A Smith iterate this large has lost the digits of the small powers it
// should converge to (rounding of A_k^2 is eps ||A_k||^2).
constexpr double smithGrowthLimit = 1e6;
// Newton's error may stay level for a few steps on non-normal data; this
// many steps without a new best error is stagnation.
constexpr int stagnationSteps = 4;

// Newton steps from error e until below the tolerance, and the final step:
// in the quadratic phase e_{k+1} is about e_k^2 / 2.
int quadraticNewtonSteps(double e) {
    int steps = 0;
    while (e >= newtonTolerance && steps < ControlSettings::maximumSteps) {
        e = e * e / 2.0;
        ++steps;
    }
    return steps + 1;
}

}  // namespace

bool endsWithoutFactor(Decision decision) {
    return decision != Decision::next && decision != Decision::finalStep &&
           decision != Decision::converged;
}

const char* decisionName(Decision decision) {
    switch (decision) {
        case Decision::next:
            return "next";
        case Decision::finalStep:
            return "final step";
        case Decision::converged:
            return "converged";
        case Decision::budgetSpent:
            return "budget spent";
        case Decision::growth:
            return "growth";
        case Decision::wouldLose:
            return "would lose";
        case Decision::breakdown:
            return "breakdown";
    }
    return "unknown";
}

double smithTolerance() { return std::sqrt(kEps) / 2.0; }

IterationControl::IterationControl(const ControlSettings& settings) : settings_(settings) {
    settings_.budget = std::clamp(settings_.budget, 0, ControlSettings::maximumSteps);
}

Decision IterationControl::start(double error) {
    // The first step may raise the error (Newton's scaled step moves every
    // eigenvalue at once): stagnation is judged from the first step's error.
    error_ = previous_ = error;
    best_ = std::numeric_limits<double>::infinity();
    if (!std::isfinite(error)) return decision_ = Decision::growth;
    if (settings_.iteration == Iteration::squaredSmith && error <= smithTolerance())
        return decision_ = Decision::converged;
    if (settings_.budget == 0) return decision_ = Decision::budgetSpent;
    return decision_ = Decision::next;
}

double IterationControl::scaling(double normA, double normInverse) const {
    if (settings_.iteration != Iteration::newton || error_ < newtonScalingEnd) return 1.0;
    if (!(normA > 0.0) || !(normInverse > 0.0) || !std::isfinite(normA) ||
        !std::isfinite(normInverse))
        return 1.0;
    // As a quotient of square roots, so that neither norm's square is formed.
    return std::sqrt(normA) / std::sqrt(normInverse);
}

Decision IterationControl::breakdown() { return decision_ = Decision::breakdown; }

Decision IterationControl::setTimeLimit(const TimeLimit& limit) {
    limit_ = limit;
    return decision_ = applyTimeLimit();
}

Decision IterationControl::recordTime(double elapsedSeconds, double stepSeconds) {
    elapsedSeconds_ = elapsedSeconds;
    stepSeconds_ = stepSeconds;
    return decision_ = applyTimeLimit();
}

Decision IterationControl::applyTimeLimit() {
    if (decision_ != Decision::next && decision_ != Decision::finalStep) return decision_;
    if (!settings_.stopEarly || !(limit_.seconds > 0.0) || !(stepSeconds_ > 0.0)) return decision_;
    const int predicted = predictedSteps();
    if (predicted < 0)
        return elapsedSeconds_ + stepSeconds_ > limit_.unknownCountShare * limit_.seconds
                   ? Decision::wouldLose
                   : decision_;
    const double remaining = std::max(predicted - steps_, 0) + limit_.finishSteps;
    return elapsedSeconds_ + remaining * stepSeconds_ > limit_.seconds ? Decision::wouldLose
                                                                       : decision_;
}

Decision IterationControl::record(double error) {
    ++steps_;
    previous_ = error_;
    error_ = error;
    return decision_ = decide(error);
}

Decision IterationControl::decide(double error) {
    if (!std::isfinite(error)) return Decision::growth;
    const bool newton = settings_.iteration == Iteration::newton;
    if (newton) {
        if (finalPending_) return Decision::converged;
        if (error < newtonTolerance) {
            // An exact limit needs no squaring step.
            if (error == 0.0) return Decision::converged;
            finalPending_ = true;
            return steps_ < settings_.budget ? Decision::finalStep : Decision::budgetSpent;
        }
        // In the quadratic phase the error must fall at every step.
        if (previous_ < newtonScalingEnd && error >= previous_) return Decision::growth;
    } else {
        if (error <= smithTolerance()) return Decision::converged;
        if (error > smithGrowthLimit) return Decision::growth;
        // ||A^2|| <= ||A||^2 < ||A|| once ||A|| < 1: anything else is rounding.
        if (previous_ < 1.0 && error >= previous_) return Decision::growth;
    }
    if (error < best_) {
        best_ = error;
        sinceBest_ = 0;
    } else if (++sinceBest_ >= stagnationSteps) {
        return Decision::growth;
    }
    if (steps_ >= settings_.budget) return Decision::budgetSpent;
    // Stopping early, a count that cannot be told after unknownCountSteps
    // steps (under a time limit: recordTime) counts as one that would lose.
    if (settings_.stopEarly) {
        const int predicted = predictedSteps();
        if (predicted > settings_.budget ||
            (predicted < 0 && !(limit_.seconds > 0.0) && steps_ >= settings_.unknownCountSteps))
            return Decision::wouldLose;
    }
    return Decision::next;
}

int IterationControl::predictedSteps() const {
    if (settings_.iteration == Iteration::squaredSmith) {
        // ||A^(2^k)||_F ~ C rho^(2^k): log rho and log C from the last two
        // errors (a decrease), then the first k with C rho^(2^k) below the
        // tolerance.
        if (steps_ == 0 || !(error_ < previous_) || !(error_ > 0.0)) return -1;
        const double halfSpan = std::ldexp(1.0, steps_ - 1);
        const double logRho = (std::log(error_) - std::log(previous_)) / halfSpan;
        const double logC = std::log(error_) - 2.0 * halfSpan * logRho;
        const double needed = (std::log(smithTolerance()) - logC) / logRho;
        if (!(needed > 0.0) || !std::isfinite(needed)) return steps_;
        const int total = static_cast<int>(std::ceil(std::log2(needed)));
        return std::clamp(total, steps_, ControlSettings::maximumSteps + 1);
    }
    if (finalPending_) return steps_ + 1;
    if (error_ < 0.5) return steps_ + quadraticNewtonSteps(error_);
    // Before the quadratic phase: the last step's rate of decrease, until
    // the error reaches 0.5.
    if (steps_ == 0 || !(error_ < previous_)) return -1;
    const double rate = error_ / previous_;
    const int toHalf = static_cast<int>(std::ceil(std::log(0.5 / error_) / std::log(rate)));
    return steps_ + std::max(toHalf, 1) + quadraticNewtonSteps(0.5);
}

int keptRank(const double* values, int count, double tolerance, bool squared) {
    if (count <= 0) return 0;
    const auto square = [&](int i) {
        const double v = std::max(values[i], 0.0);
        return squared ? v : v * v;
    };
    double largest = 0.0;
    for (int i = 0; i < count; ++i) largest = std::max(largest, square(i));
    if (!(largest > 0.0)) return 0;
    // The values may come in either order (LAPACK's symmetric eigensolvers
    // return ascending eigenvalues): the dropped ones are the smallest.
    const bool ascending = count > 1 && values[0] < values[count - 1];
    double dropped = 0.0;
    int kept = count;
    for (int k = 0; k < count; ++k) {
        const int i = ascending ? k : count - 1 - k;
        dropped += square(i);
        if (dropped > tolerance * largest) break;
        --kept;
    }
    return std::max(kept, 1);
}

double factorTruncation() { return kEps / 4.0; }

double probeStatistic(bool continuous, int64_t n, const BoundaryNorms& m, double probeNorm) {
    const double reach = boundaryReachMultiple * boundaryTolerance(n);
    const bool hasE = m.normE > 0.0;
    const double e2 = hasE ? m.normE2 : 1.0;
    const double dE = hasE ? reach * m.normE : 0.0;
    if (continuous) {
        // The margin on Re(lambda) as a shift sigma E of A; |lambda| is at
        // most ||A||_2 ||E^{-1}||_2 and |beta| at least 1 / ||E^{-1}||_2.
        const double dA =
            hasE ? reach * (m.normA + m.normA2 * m.inverseE2 * m.normE) * m.inverseE2 * e2
                 : reach * m.normA;
        return 2.0 * probeNorm * (dA * e2 + dE * m.normA2 + dA * dE);
    }
    // The margin on |lambda|^2 - 1 as a factor (1 + t) on A.
    const double dA =
        hasE ? reach * (m.normA + m.normE) * m.inverseE2 * m.normA2 : reach * m.normA * m.normA2;
    return probeNorm * (2.0 * dA * m.normA2 + dA * dA + 2.0 * dE * e2 + dE * dE);
}

bool probeAllowsFactor(bool continuous, int64_t n, const BoundaryNorms& norms, double probeNorm) {
    const double statistic = probeStatistic(continuous, n, norms, probeNorm);
    return std::isfinite(statistic) && statistic < probeThreshold;
}

}  // namespace level3
