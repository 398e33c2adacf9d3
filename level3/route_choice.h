// The automatic choice between the level-3 route and the Schur route, at
// the BLAS thread count in force.
//
// The level-3 route pays off when (steps x cost of a step + forming and
// certifying U) is below the Schur route's time. The cost of a step is
// measured on the call itself (its first step); the Schur route's time is
// that step's time times the ratio schurStepRatio, measured on this
// project's benchmark data (bench_ratios: docs/benchmarks.md) for the kind of
// equation, the order and the thread count, so that the limit follows the
// machine's speed and keeps the measured proportion between the two
// routes. The route then runs within that time and stops as soon as its
// elapsed time and its predicted remaining steps at the latest step's cost
// exceed it (level3/iteration_control.h): a call that would lose ends after
// its first steps and goes to the Schur route.
#pragma once

#include <cstdint>

#include "level3/iteration_control.h"

namespace level3 {

struct EquationKind {
    bool continuous = true;
    bool hasE = false;
    bool complex = false;
};

// Below this order the Schur route is chosen without trying the level-3
// route: its steps gain little from threads there, and a lost attempt
// would cost more than the Schur route's own time varies.
inline constexpr int32_t automaticMinimumOrder = 500;

// Whether the automatic choice tries the level-3 route: from
// automaticMinimumOrder on, where a well-damped equation's count of steps
// and the finish fit the Schur route's time with room to spare, and where
// at least one step is affordable before the count can be told.
bool automaticTriesSign(const EquationKind& kind, int32_t n, int threads);

// The Schur route's time over the time of one step of the level-3 route,
// measured, for the kind, the order and the thread count (interpolated in
// log n and log threads between the measured points).
double schurStepRatio(const EquationKind& kind, int32_t n, int threads);

// The time limit after a first step of firstStepSeconds: the Schur route's
// predicted time (schurStepRatio times that step's), with forming and
// certifying U (about finishSteps steps) and affordableLoss as the part
// spendable while the count cannot be told.
TimeLimit automaticTimeLimit(const EquationKind& kind, int32_t n, int threads,
                             double firstStepSeconds);

// Forming and certifying U, in steps.
inline constexpr double finishSteps = 1.5;

// The part of the Schur route's time that a lost attempt may cost: the
// steps taken before the count can be told (below the 10 % that the choice may lose, for the
// Schur route's own variation from run to run).
inline constexpr double affordableLoss = 0.08;

// The steps the automatic choice lets the iteration take while its count
// cannot be predicted: the steps within affordableLoss of the Schur
// route's time (0: the level-3 route is not tried).
int automaticUnknownCountSteps(const EquationKind& kind, int32_t n, int threads);

}  // namespace level3
