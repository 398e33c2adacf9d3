// The control of the level-3 route's iterations, apart from their kernels:
// the scaling, the stopping rule, the detection of growth and stagnation,
// the budget of steps and the early estimate of the count, the rank kept
// when a factor is compressed, and the test that hands an equation close
// to the stability boundary to the Schur route. It takes norms and step
// results and decides; it computes nothing on matrices, so that the route
// on one machine (level3/sign_route.h, LAPACK kernels) and the route across
// machines (ScaLAPACK kernels) run the same iteration.
//
// The iterations, in the row convention of the module (X = U^T U, B p x n):
//  - Newton's iteration for the matrix sign function ("C"), with E:
//      A_{k+1} = (A_k / c_k + c_k E A_k^{-1} E) / 2,
//      B_{k+1} = [B_k ; c_k B_k A_k^{-1} E] / sqrt(2 c_k),
//    A_k -> -E, X = E^{-T} B_inf^T B_inf E^{-1} / 2 (without E drop E).
//    The error of step k is ||A_k + E||_F / ||E||_F (||I||_F without E).
//  - The squared Smith iteration ("D"): A_{k+1} = A_k^2,
//    B_{k+1} = [B_k ; B_k A_k], X = B_inf^T B_inf; with E it runs on E^{-1} A
//    and X = E^{-T} B_inf^T B_inf E^{-1}. The error is ||A_k||_F: the part of
//    X not yet summed is A_k^T X A_k, at most ||A_k||^2 ||X||.
//
// A step's driver, for either iteration:
//   IterationControl control(settings);
//   decision = control.start(error of A_0);
//   while (decision == next || decision == finalStep) {
//       (Newton: c = control.scaling(||A_k||_F, ||E A_k^{-1} E||_F))
//       take the step; on an LU with a zero pivot, stop: breakdown
//       decision = control.record(error of A_{k+1});
//   }
//   converged: form the factor, certify it; anything else: hand the call
//   to the Schur route, whose verdict stands.
//
// Literature: J. D. Roberts, Linear model reduction and solution of the
// algebraic Riccati equation by use of the sign function, Int. J. Control
// 32 (1980) 677-687 (the sign iteration for Lyapunov equations); V. B.
// Larin and F. A. Aliev, Construction of square root factor for solution of
// the Lyapunov matrix equation, Systems Control Lett. 20 (1993) 109-112
// (the factored form); P. Benner and E. S. Quintana-Orti, Solving stable
// generalized Lyapunov equations with the matrix sign function, Numer.
// Algorithms 20 (1999) 75-100 (the generalized and factored iterations,
// the compression, the squared Smith iteration); N. J. Higham, Functions of
// Matrices, SIAM 2008, ch. 5 (the scaling of Newton's iteration and its
// stopping rules).
#pragma once

#include <cstdint>

namespace level3 {

enum class Iteration { newton, squaredSmith };

enum class Decision {
    next,         // take another step
    finalStep,    // take one more step, then the iteration has converged
    converged,    // form the factor
    budgetSpent,  // no convergence within the budget
    growth,       // the error grew, stagnated, or is not finite
    wouldLose,    // the predicted count exceeds the budget
    breakdown,    // an LU factorisation met a zero pivot (set by the driver)
};

// Whether the decision ends the iteration without a factor.
bool endsWithoutFactor(Decision decision);
// A short name of the decision, for reports: "converged", "budget spent",
// "growth", "would lose", "breakdown" ("next", "final step").
const char* decisionName(Decision decision);

struct ControlSettings {
    Iteration iteration = Iteration::newton;
    // The most steps (the budget). maximumSteps is the route's own limit.
    int budget = maximumSteps;
    // When true the iteration ends as soon as its predicted count exceeds
    // the budget, or cannot be told after unknownCountSteps steps, or its
    // time would exceed a time limit (setTimeLimit; the automatic choice);
    // when false it runs until the budget is spent (the route forced).
    bool stopEarly = false;
    int unknownCountSteps = 2;

    static constexpr int maximumSteps = 60;
};

// The time an attempt that stops early may take (the automatic choice: the
// Schur route's predicted time), with the finish and the part of it that
// may be spent while the count of steps cannot be told.
struct TimeLimit {
    double seconds = 0.0;            // 0: no limit
    double finishSteps = 0.0;        // forming and certifying U, in steps
    double unknownCountShare = 0.0;  // of seconds
};

// Newton's iteration stops one step after its error falls below this: the
// last step squares the error.
inline constexpr double newtonTolerance = 1e-7;
// Below this error Newton's iteration is in its quadratic phase and runs
// unscaled (c = 1): scaling there would slow it.
inline constexpr double newtonScalingEnd = 1e-2;
// The squared Smith iteration stops when ||A_k||_F^2 <= eps / 4: the sum
// left out is below a quarter of a rounding error of X.
double smithTolerance();

class IterationControl {
  public:
    explicit IterationControl(const ControlSettings& settings);

    // The error of A_0. A Smith iteration whose A_0 is already below its
    // tolerance has converged with X = B^T B; otherwise the first step is
    // due (next).
    Decision start(double error);
    // Newton's scaling c_k for the coming step, from ||A_k||_F and
    // ||E A_k^{-1} E||_F (||A_k^{-1}||_F without E): the norm scaling
    // sqrt(||A_k|| / ||E A_k^{-1} E||), or 1 once the error is below
    // newtonScalingEnd. 1 for the Smith iteration.
    double scaling(double normA, double normInverse) const;
    // The error after the step just taken; decides what comes next.
    Decision record(double error);
    // An LU factorisation of the step met a zero pivot.
    Decision breakdown();
    // With stopEarly: the time limit (from the measured cost of the first
    // step), and the time of the attempt so far (elapsedSeconds, the
    // iteration's setup included) with the latest step's. After each, the
    // decision after the last step is taken again: the iteration ends as
    // wouldLose once elapsed time plus the predicted remaining steps and the
    // finish, at the latest step's time each, exceed the limit, or while the
    // count cannot be told, once the next step would take the elapsed time
    // beyond unknownCountShare of the limit. The latest step's time, not the
    // first's: the steps grow dearer as the factor's rank grows. Under a
    // limit the steps-based unknownCountSteps gives way to the time.
    Decision setTimeLimit(const TimeLimit& limit);
    Decision recordTime(double elapsedSeconds, double stepSeconds);

    int steps() const { return steps_; }
    double error() const { return error_; }
    Decision decision() const { return decision_; }
    // The predicted total count of steps from the errors so far, or -1
    // while it cannot be told (no decrease seen yet). Newton: the last
    // step's rate of decrease until the error reaches 0.5, then
    // e_{k+1} = e_k^2 / 2; Smith: ||A^(2^k)|| = C rho^(2^k), with C and rho
    // from the last two errors.
    int predictedSteps() const;

  private:
    Decision decide(double error);
    Decision applyTimeLimit();

    ControlSettings settings_;
    TimeLimit limit_;
    double elapsedSeconds_ = 0.0, stepSeconds_ = 0.0;
    int steps_ = 0;
    double error_ = 0.0, previous_ = 0.0, best_ = 0.0;
    int sinceBest_ = 0;
    bool finalPending_ = false;
    Decision decision_ = Decision::next;
};

// The rank a compressed factor keeps: the least r such that dropping the
// smallest singular values s_i of the factor F beyond r changes X = F^T F
// by at most tolerance ||X||_2, i.e. sum_{i > r} s_i^2 <= tolerance s_1^2.
// values holds the count singular values sorted either way (descending, as
// from an SVD), or with squared = true the eigenvalues of the Gram matrix
// F F^T, which are the s_i^2 (ascending, as from LAPACK's symmetric
// eigensolvers; negative ones from rounding count as 0). At least 1 for a
// non-zero factor; 0 for a zero factor.
int keptRank(const double* values, int count, double tolerance, bool squared);
// The tolerance of the solution's factor: a quarter of a rounding error of
// X at each compression.
double factorTruncation();
// The tolerance of the probe's factor (below), whose norm is needed only
// to a few per cent: the parts dropped at each compression, at most this
// part of ||X_G||, lower it by at most the step count times as much.
inline constexpr double probeTruncation = 1e-3;

// ---- the stability boundary ------------------------------------------------
//
// The route has no eigenvalues and answers no stability question: an
// equation close to the boundary goes to the Schur route, whose verdict is
// the only one. Closeness is measured by the solution X_G for a probe,
// probeRows Gaussian rows G (independent N(0, 1) entries) carried through the
// same iteration beside B.
//
// The Schur route calls an equation nearly singular or unstable when an
// eigenvalue it computed lies within its margin of the boundary
// (core/stability.h); its eigenvalues are exact for data perturbed by its
// backward error. Both together are a perturbation (Delta of A, Gamma of E)
// of 2-norm at most d_A and d_E, taken here as boundaryReachMultiple times
// the margin and scaled as the margin is. By Lyapunov's argument, if such a
// perturbation makes the equation singular, the solution X_I for the
// right-hand side I has
//   "C": 2 ||X_I|| (d_A ||E|| + d_E ||A|| + d_A d_E) >= 1,
//   "D":   ||X_I|| (2 d_A ||A|| + d_A^2 + 2 d_E ||E|| + d_E^2) >= 1
// (||E|| = 1, d_E = 0 without E; a perturbation smaller than that keeps the
// symmetric form of the operator on I negative definite). For the probe,
// ||X_G||_2 >= w^T X_G w = sum_i (g_i-weighted) >= chi2 ||X_I||_2, with
// chi2 a chi-square variable of probeRows degrees in the worst case, so the
// statistic below (the left-hand side with X_G for X_I) is at least chi2
// for such an equation: it stays below probeThreshold only with
// probability P(chi2_16 < 0.5) < 1e-9.
//
// The price is the other side: for well-separated spectra ||X_G|| can be up
// to ||G||_2^2 ~ n times ||X_I||, so equations whose distance to the
// boundary is below about 2 n d_A / probeThreshold are handed to the Schur
// route too (at n = 4000 with ||A|| ~ 100: a relative distance near 1e-6).
inline constexpr int probeRows = 16;
inline constexpr double probeThreshold = 0.5;
// The perturbation counted as the boundary's reach, in units of the
// margin of core/stability.h (the margin, and the Schur form's backward
// error within a small multiple of it).
inline constexpr double boundaryReachMultiple = 2.0;

// The norms of the data that the statistic scales by. The 2-norms are upper
// bounds, or estimates that exceed the norm except with negligible
// probability (level3/sign_route.cpp: twice a block power estimate).
struct BoundaryNorms {
    double normA = 0.0, normA2 = 0.0;  // ||A||_F, ||A||_2
    double normE = 0.0, normE2 = 0.0;  // ||E||_F, ||E||_2; 0 without E
    double inverseE2 = 0.0;            // ||E^{-1}||_2; 0 without E
};

// The statistic for the probe's solution norm ||X_G||_2.
double probeStatistic(bool continuous, int64_t n, const BoundaryNorms& norms, double probeNorm);
// probeStatistic(...) < probeThreshold, and finite.
bool probeAllowsFactor(bool continuous, int64_t n, const BoundaryNorms& norms, double probeNorm);

}  // namespace level3
