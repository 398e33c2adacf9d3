// The iteration control on iterations whose steps are exact: Newton's sign
// iteration and the squared Smith iteration on diagonal matrices, where a
// step acts on each eigenvalue alone, so that the errors the control sees
// are those of the real iteration without its kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "level3/iteration_control.h"

namespace {

using level3::ControlSettings;
using level3::Decision;
using level3::Iteration;
using level3::IterationControl;

struct Outcome {
    Decision decision;
    int steps;
    std::vector<int> predictions;  // after each step
};

double frobenius(const std::vector<double>& d, double shift) {
    double sum = 0.0;
    for (double x : d) sum += (x + shift) * (x + shift);
    return std::sqrt(sum);
}

// Newton's iteration on diag(d) with E = I, driven by the control.
Outcome newtonOnDiagonal(std::vector<double> d, ControlSettings settings) {
    settings.iteration = Iteration::newton;
    IterationControl control(settings);
    const double normI = std::sqrt(static_cast<double>(d.size()));
    Outcome run{control.start(frobenius(d, 1.0) / normI), 0, {}};
    while (run.decision == Decision::next || run.decision == Decision::finalStep) {
        std::vector<double> inverse(d.size());
        for (size_t i = 0; i < d.size(); ++i) inverse[i] = 1.0 / d[i];
        const double c = control.scaling(frobenius(d, 0.0), frobenius(inverse, 0.0));
        for (size_t i = 0; i < d.size(); ++i) d[i] = (d[i] / c + c * inverse[i]) / 2.0;
        run.decision = control.record(frobenius(d, 1.0) / normI);
        run.predictions.push_back(control.predictedSteps());
    }
    run.steps = control.steps();
    return run;
}

// The squared Smith iteration on diag(d).
Outcome smithOnDiagonal(std::vector<double> d, ControlSettings settings) {
    settings.iteration = Iteration::squaredSmith;
    IterationControl control(settings);
    Outcome run{control.start(frobenius(d, 0.0)), 0, {}};
    while (run.decision == Decision::next) {
        for (double& x : d) x *= x;
        run.decision = control.record(frobenius(d, 0.0));
        run.predictions.push_back(control.predictedSteps());
    }
    run.steps = control.steps();
    return run;
}

std::vector<double> spread(int n, double from, double to) {
    std::vector<double> d(n);
    for (int i = 0; i < n; ++i) d[i] = from + (to - from) * i / std::max(n - 1, 1);
    return d;
}

struct ControlCase {
    const char* name;
    Iteration iteration;
    std::vector<double> eigenvalues;
    Decision expected;
};

void PrintTo(const ControlCase& c, std::ostream* out) { *out << c.name; }

class ControlOnDiagonals : public ::testing::TestWithParam<ControlCase> {};

// Stable spectra converge; a spectrum with an eigenvalue on the unstable
// side never does, however small its part, and the control ends it by
// itself (growth or stagnation) well before the route's own limit.
TEST_P(ControlOnDiagonals, EndsAsTheSpectrumSays) {
    const ControlCase& c = GetParam();
    const Outcome run = c.iteration == Iteration::newton ? newtonOnDiagonal(c.eigenvalues, {})
                                                         : smithOnDiagonal(c.eigenvalues, {});
    EXPECT_EQ(run.decision, c.expected) << level3::decisionName(run.decision);
    EXPECT_LT(run.steps, ControlSettings::maximumSteps);
}

std::vector<double> withOne(std::vector<double> d, double x) {
    d.push_back(x);
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlOnDiagonals,
    ::testing::Values(
        ControlCase{"newton_spread", Iteration::newton, spread(50, -1e-3, -1e3),
                    Decision::converged},
        ControlCase{"newton_alreadyMinusOne", Iteration::newton, {-1.0, -1.0}, Decision::converged},
        ControlCase{"newton_oneUnstable", Iteration::newton, withOne(spread(50, -0.1, -10), 0.5),
                    Decision::growth},
        ControlCase{"newton_oneBarelyUnstable", Iteration::newton,
                    withOne(spread(50, -0.1, -10), 1e-9), Decision::growth},
        ControlCase{"smith_spread", Iteration::squaredSmith, spread(50, -0.99, 0.99),
                    Decision::converged},
        ControlCase{
            "smith_alreadySmall", Iteration::squaredSmith, {1e-9, -1e-9}, Decision::converged},
        ControlCase{"smith_oneOutside", Iteration::squaredSmith, withOne(spread(50, 0, 0.9), 1.01),
                    Decision::growth},
        ControlCase{"smith_onTheCircle", Iteration::squaredSmith, withOne(spread(50, 0, 0.9), -1.0),
                    Decision::growth}),
    [](const auto& info) { return std::string(info.param.name); });

// The prediction is exact where the model is: the squared Smith iteration
// on eigenvalues of one modulus rho (||A^(2^k)||_F = C rho^(2^k), C = 1 or
// 2 here, the norm of A itself above 1 in the second), Newton's iteration
// on eigenvalues of one modulus converges after one scaled step.
TEST(ControlPrediction, IsExactWhereTheModelIs) {
    for (double rho : {0.3, 0.9, 0.999}) {
        for (const std::vector<double>& d :
             {std::vector<double>{rho}, std::vector<double>{rho, -rho, rho, rho}}) {
            const Outcome run = smithOnDiagonal(d, {});
            ASSERT_EQ(run.decision, Decision::converged);
            for (int prediction : run.predictions)
                EXPECT_EQ(prediction, run.steps) << rho << " on " << d.size();
        }
    }
    const Outcome newton = newtonOnDiagonal({-3.0, -3.0, -3.0}, {});
    ASSERT_EQ(newton.decision, Decision::converged);
    EXPECT_EQ(newton.steps, 1);
}

// With a budget and early stopping, a long iteration ends as soon as its
// prediction exceeds the budget, well before the budget is spent; without
// early stopping the same budget is run to its end.
TEST(ControlPrediction, StopsEarlyWhenTheCountWouldExceedTheBudget) {
    // Smith on rho = 0.9999: 18 squarings.
    ControlSettings settings;
    settings.budget = 10;
    settings.stopEarly = true;
    const Outcome early = smithOnDiagonal({0.9999}, settings);
    EXPECT_EQ(early.decision, Decision::wouldLose);
    EXPECT_EQ(early.steps, 1);
    settings.stopEarly = false;
    const Outcome full = smithOnDiagonal({0.9999}, settings);
    EXPECT_EQ(full.decision, Decision::budgetSpent);
    EXPECT_EQ(full.steps, 10);

    // Newton on a spread spectrum whose count exceeds a budget of 3.
    settings.budget = 3;
    settings.stopEarly = true;
    const Outcome newton = newtonOnDiagonal(spread(40, -1e-6, -1e6), settings);
    EXPECT_EQ(newton.decision, Decision::wouldLose);
    EXPECT_LT(newton.steps, 3);
    // A budget that the count fits is not cut short.
    settings.budget = ControlSettings::maximumSteps;
    EXPECT_EQ(newtonOnDiagonal(spread(40, -1e-6, -1e6), settings).decision, Decision::converged);
}

// The control under a time limit, driven by synthetic errors and step
// times: after the first step the limit is set at ratio times its time (as
// the automatic choice sets the Schur route's predicted time), then each
// step's time is reported with the time elapsed so far.
struct TimedOutcome {
    Decision decision;
    int steps;
    double elapsed;  // when the iteration ended
    double limit;
};

TimedOutcome newtonTimed(const std::vector<double>& errors, const std::vector<double>& stepTimes,
                         double ratio, ControlSettings settings) {
    settings.iteration = Iteration::newton;
    IterationControl control(settings);
    TimedOutcome run{control.start(errors[0]), 0, 0.0, 0.0};
    size_t k = 1;
    while ((run.decision == Decision::next || run.decision == Decision::finalStep) &&
           k < errors.size()) {
        const double seconds = stepTimes[std::min(k - 1, stepTimes.size() - 1)];
        run.elapsed += seconds;
        run.decision = control.record(errors[k]);
        if (k == 1) {
            level3::TimeLimit limit;
            limit.seconds = run.limit = ratio * seconds;
            limit.finishSteps = 1.5;
            limit.unknownCountShare = 0.08;
            run.decision = control.setTimeLimit(limit);
        }
        run.decision = control.recordTime(run.elapsed, seconds);
        ++k;
    }
    run.steps = control.steps();
    return run;
}

// Errors falling at a rate of 1/2 from 100 to below 1/2, then as Newton's
// quadratic phase has them: 13 steps, which the control predicts from the
// first step on.
std::vector<double> dampedErrors() {
    std::vector<double> errors{100.0};
    while (errors.back() >= 0.5) errors.push_back(errors.back() / 2.0);
    while (errors.back() >= level3::newtonTolerance)
        errors.push_back(errors.back() * errors.back() / 2.0);
    errors.push_back(errors.back() * errors.back() / 2.0);  // the final step
    return errors;
}

std::vector<double> growingTimes(int count, double first, double factor) {
    std::vector<double> times{first};
    while (static_cast<int>(times.size()) < count) times.push_back(times.back() * factor);
    return times;
}

// Steps that grow dearer (a factor of growing rank) end the attempt as
// soon as elapsed time and the remaining steps at the latest step's cost
// exceed the limit, within the limit, where a budget of steps counted at
// the first step's cost runs on: 13 steps fit in it, but they take some
// 1.5 times the limit. The same errors at a steady cost converge, and the
// forced route (no early stop) is not cut short.
TEST(ControlTimeLimit, EndsAnAttemptWhoseStepsGrowDearer) {
    const std::vector<double> errors = dampedErrors();
    const std::vector<double> growing = growingTimes(40, 1.0, 1.15);
    const double ratio = 20.0;
    ControlSettings early;
    early.stopEarly = true;

    const TimedOutcome timed = newtonTimed(errors, growing, ratio, early);
    EXPECT_EQ(timed.decision, Decision::wouldLose) << level3::decisionName(timed.decision);
    EXPECT_LT(timed.elapsed, timed.limit);
    EXPECT_LT(timed.steps, 13);

    // A budget of the steps that fit beside the finish at the first
    // step's cost (the rule in steps) lets the same attempt run to its end.
    ControlSettings counted = early;
    counted.budget = static_cast<int>((ratio - 1.5) / 1.0);
    const Outcome inSteps = [&] {
        IterationControl control(counted);
        Outcome run{control.start(errors[0]), 0, {}};
        for (size_t k = 1; k < errors.size() && !level3::endsWithoutFactor(run.decision) &&
                           run.decision != Decision::converged;
             ++k)
            run.decision = control.record(errors[k]);
        run.steps = control.steps();
        return run;
    }();
    EXPECT_EQ(inSteps.decision, Decision::converged);
    EXPECT_EQ(inSteps.steps, 13);

    const TimedOutcome steady = newtonTimed(errors, {1.0}, ratio, early);
    EXPECT_EQ(steady.decision, Decision::converged) << level3::decisionName(steady.decision);
    EXPECT_EQ(steady.steps, 13);
    EXPECT_EQ(newtonTimed(errors, growing, ratio, {}).decision, Decision::converged);
}

// While the count cannot be told (no decrease yet), the attempt ends
// before its elapsed time would pass the affordable part of the limit,
// whatever the steps cost. Once the limit is known (after the first step),
// the count of unknownCountSteps (here 2) gives way to the time.
TEST(ControlTimeLimit, BoundsTheTimeSpentWhileTheCountCannotBeTold) {
    const std::vector<double> rising{10.0, 11.0, 12.0, 13.0, 14.0, 15.0, 16.0, 17.0};
    ControlSettings early;
    early.stopEarly = true;
    early.unknownCountSteps = 2;
    for (const std::vector<double>& times :
         {std::vector<double>{1.0}, growingTimes(8, 1.0, 1.5), growingTimes(8, 1.0, 0.9)}) {
        const TimedOutcome run = newtonTimed(rising, times, 40.0, early);
        EXPECT_EQ(run.decision, Decision::wouldLose) << level3::decisionName(run.decision);
        EXPECT_LE(run.elapsed, 0.08 * run.limit);
        EXPECT_GE(run.steps, 1);
    }
    // At a steady cost, 0.08 x 40 steps' time holds three steps.
    EXPECT_EQ(newtonTimed(rising, {1.0}, 40.0, early).steps, 3);
}

struct RankCase {
    const char* name;
    std::vector<double> values;
    bool squared;
    double tolerance;
    int expected;
};

void PrintTo(const RankCase& c, std::ostream* out) { *out << c.name; }

class KeptRank : public ::testing::TestWithParam<RankCase> {};

TEST_P(KeptRank, DropsNoMoreThanTheTolerance) {
    const RankCase& c = GetParam();
    EXPECT_EQ(level3::keptRank(c.values.data(), static_cast<int>(c.values.size()), c.tolerance,
                               c.squared),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptRank,
    ::testing::Values(
        // Singular values 1, 1e-3, 1e-9, 1e-10: squares 1, 1e-6, 1e-18, 1e-20.
        RankCase{"descending", {1.0, 1e-3, 1e-9, 1e-10}, false, 1e-16, 2},
        RankCase{"descendingTight", {1.0, 1e-3, 1e-9, 1e-10}, false, 1e-19, 3},
        // The same as eigenvalues of the Gram matrix, ascending, one of them
        // negative from rounding.
        RankCase{"gramAscending", {-1e-20, 1e-18, 1e-6, 1.0}, true, 1e-16, 2},
        // Dropped values add up: of five squares 4e-18, two fit in 1e-17.
        RankCase{"sumOfDropped", {1.0, 2e-9, 2e-9, 2e-9, 2e-9, 2e-9}, false, 1e-17, 4},
        RankCase{"zero", {0.0, 0.0}, false, 1e-16, 0}, RankCase{"single", {3.0}, false, 1e-16, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
