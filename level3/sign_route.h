// The level-3 route to the factor U of the Lyapunov solution, beside the
// module's Schur route: no Schur form, only LU factorisations, triangular
// solves and matrix products, which run on every core.
//
//  - "C" (with or without E): Newton's iteration for the matrix sign
//    function in factored form (level3/iteration_control.h has the
//    recurrences). Each step takes an LU of A_k (DGETRF), A_k^{-1} by
//    DGETRS on the identity (with E: A_k^{-1} E by DGETRS on E, then
//    E A_k^{-1} E by DGEMM) and the product B_k A_k^{-1} E; DGETRI is not
//    used, as it is several times slower in OpenBLAS.
//  - "D": the squared Smith iteration (one DGEMM for A_k^2 and one for
//    B_k A_k per step; with E on E^{-1} A), or the Cayley transform to "C":
//    (A - E)^T X (A + E) + (A + E)^T X (A - E) = 2 (A^T X A - E^T X E), so
//    that the "C" equation for the pencil (A - E, A + E) and sqrt(2) B has
//    the same X. The Smith iteration is the default: per step it costs one
//    product where the Cayley route's Newton step with E costs an LU, a
//    solve with n right-hand sides and a product (docs/benchmarks.md has
//    the measurements).
//  - The factor grows by its own row count at each step and is compressed
//    while it is thin (at most n / 2 rows): from the Gram matrix F F^H of
//    its rows (DSYRK), whose eigenvectors W (DSYEVD) give the new factor
//    W_r^H F; the dropped eigenvalues change X = F^H F by at most
//    factorTruncation ||X|| (the same exactly, as W is orthogonal). Past
//    n / 2 rows it is kept as the n x n triangle of a QR factorisation.
//  - U is the triangle of a QR factorisation of the final factor (with E of
//    F E^{-1}), with a real non-negative diagonal.
//
// The route never answers a stability question (no eigenvalues): it
// returns no factor when its iteration does not converge within its budget,
// grows, meets a zero pivot, when the boundary probe finds the equation
// close to the stability boundary (level3/iteration_control.h), or when the
// certificate (core/certificate.h) rejects the factor. The caller then
// hands the call to the Schur route, whose verdict stands. Data that the
// module would refuse or scale (not finite, elements outside
// [2^-safeRangeExponent, 2^safeRangeExponent], core/scaling.h) is not
// taken either.
//
// Literature: see level3/iteration_control.h.
#pragma once

#include <cstdint>
#include <functional>

#include "common/fortran.h"
#include "level3/iteration_control.h"

namespace level3 {

// One equation as contiguous column-major arrays (leading dimension equal
// to the row count): A n x n, E n x n or null, B p x n.
template <typename T>
struct Equation {
    bool continuous = true;
    int32_t n = 0, p = 0;
    const T* a = nullptr;
    const T* e = nullptr;
    const T* b = nullptr;
};

enum class DiscreteMethod { smith, cayley };

struct RouteOptions {
    // The budget of steps; with stopEarly, the iteration ends as soon as
    // its predicted count exceeds it.
    int budget = ControlSettings::maximumSteps;
    bool stopEarly = false;
    // With stopEarly: the steps the iteration may take while its count
    // cannot be predicted.
    int unknownCountSteps = 2;
    DiscreteMethod discrete = DiscreteMethod::smith;
    // With stopEarly: called once after the first step with its time in
    // seconds; returns the attempt's time limit (the automatic choice: the
    // Schur route's time predicted from the step's cost), against which the
    // time from the route's start and the latest step's are judged
    // (IterationControl::recordTime). Empty: no time limit.
    std::function<TimeLimit(double firstStepSeconds)> timeLimitAfterFirstStep;
    // Whether to certify the factor (core/certificate.h); the tests of the
    // iteration itself judge its factor by the tests' own metric instead.
    bool certify = true;
};

struct RouteResult {
    bool solved = false;                 // u holds the certified factor
    Decision decision = Decision::next;  // how the iteration ended
    const char* reason = "";             // why no factor, in a few words
    int steps = 0;                       // steps taken
    int rank = 0;                        // rows of the final factor
    double probeStatistic = 0.0;         // level3/iteration_control.h
    double residual = -1.0;              // the certificate's value; -1 when not computed
    double seconds = 0.0;                // the whole route
    double stepSeconds = 0.0;            // the mean time of a step
    double finishSeconds = 0.0;          // forming and certifying U
};

// Receives the certified factor (n x n, leading dimension n, zero below
// the diagonal, real non-negative diagonal, +0.0 for every zero) and
// returns whether it could take it (false: the route gives no factor).
template <typename T>
using FactorSink = std::function<bool(const T* u)>;

// Solves the equation and hands the factor to deliver when it can; deliver
// is not called otherwise. Memory: besides the data and u, about 3 n^2 elements without E
// and 4 n^2 with E for the iteration (Smith: 2 n^2, 3 n^2 with E), the
// factors' rows, and the certificate's work (core/certificate.h) at the end.
RouteResult solveBySign(const Equation<double>& equation, const FactorSink<double>& deliver,
                        const RouteOptions& options);
RouteResult solveBySign(const Equation<dcomplex>& equation, const FactorSink<dcomplex>& deliver,
                        const RouteOptions& options);
// The same into u (n x n, leading dimension n), written only when solved.
RouteResult solveBySign(const Equation<double>& equation, double* u, const RouteOptions& options);
RouteResult solveBySign(const Equation<dcomplex>& equation, dcomplex* u,
                        const RouteOptions& options);

}  // namespace level3
