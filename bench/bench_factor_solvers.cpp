// Time per call of the complex factor solvers on Schur forms T = Q^H A Q,
// and of the real ones on real Schur forms T = Q^T A Q (DGEES), with
// right-hand sides B Q with p = 3 rows:
//  - spread spectra: A = G/sqrt(n) - 1.5 I ("C") and A = 0.7 G/sqrt(n) ("D"),
//    G complex (or real) Gaussian, so that T has a spread spectrum and a
//    full upper triangle (for real data nearly all of it in 2 x 2 blocks);
//  - a convection-diffusion chain with a one-row B, whose factor's diagonal
//    decays by many orders of magnitude (ill-conditioned diagonal blocks).
// The scaled residual of the last solution is reported as a counter. The
// Schur forms are computed once per order and shared by the benchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "complex/factor_solvers.h"
#include "real/factor_solvers.h"
#include "support/residual.h"
#include "tests/support/random_problems.h"

namespace {

using Matrix = std::vector<dcomplex>;
using ::interleaved;
using ::randomMatrix;

enum class Kind { kSpread, kDecaying };

struct Problem {
    int p = 0;
    Matrix t, b;
};

dcomplex& element(Matrix& m, int ld, int i, int j) { return m[static_cast<size_t>(j) * ld + i]; }

// The matrix A of the problem, n x n.
Matrix problemMatrix(Kind kind, char domain, int n, uint32_t seed) {
    Matrix a(static_cast<size_t>(n) * n, 0.0);
    if (kind == Kind::kSpread) {
        // G with complex entries of unit variance (both parts standard normal).
        a = interleaved(randomMatrix(n, n, seed, true));
        const double scale = (domain == 'C' ? 1.0 : 0.7) / std::sqrt(2.0 * n);
        for (dcomplex& z : a) z *= scale;
        if (domain == 'C')
            for (int i = 0; i < n; ++i) element(a, n, i, i) -= 1.5;
        return a;
    }
    // Diffusion with upwind convection on n points, h = 1/(n+1): the
    // continuous matrix is h^-2 tridiag(1 + c h, -2, 1 - c h) with c = 0.5/h
    // (strongly non-normal); the discrete one is I + (h^2/4.5) times it.
    const double h2 = 1.0 / ((n + 1.0) * (n + 1.0));
    const double scale = domain == 'C' ? 1.0 / h2 : 1.0 / 4.5;
    for (int i = 0; i < n; ++i) {
        element(a, n, i, i) = -2.0 * scale + (domain == 'C' ? 0.0 : 1.0);
        if (i > 0) element(a, n, i, i - 1) = 1.5 * scale;
        if (i + 1 < n) element(a, n, i, i + 1) = 0.5 * scale;
    }
    return a;
}

const Problem& problem(Kind kind, char domain, int n) {
    static std::map<std::tuple<Kind, char, int>, Problem> cache;
    auto found = cache.find({kind, domain, n});
    if (found != cache.end()) return found->second;

    Problem problem;
    problem.p = kind == Kind::kSpread ? 3 : 1;
    const int p = problem.p;
    problem.t = problemMatrix(kind, domain, n, 12345 + n);
    Matrix q(static_cast<size_t>(n) * n), w(n), work(static_cast<size_t>(n) * 66);
    std::vector<double> rwork(n);
    int sdim = 0, info = 0;
    const int lwork = static_cast<int>(work.size());
    zgees("V", "N", nullptr, &n, problem.t.data(), &n, &sdim, w.data(), q.data(), &n, work.data(),
          &lwork, rwork.data(), nullptr, &info);
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) element(problem.t, n, i, j) = 0.0;

    const Matrix b = interleaved(randomMatrix(p, n, 54321 + n, true));
    problem.b.assign(b.size(), 0.0);
    const dcomplex one(1.0, 0.0), zero(0.0, 0.0);
    zgemm("N", "N", &p, &n, &n, &one, b.data(), &p, q.data(), &n, &zero, problem.b.data(), &p);
    return cache.emplace(std::make_tuple(kind, domain, n), std::move(problem)).first->second;
}

void runSolver(benchmark::State& state, Kind kind, char domain) {
    const int n = static_cast<int>(state.range(0));
    const Problem& fixed = problem(kind, domain, n);
    const int p = fixed.p;
    Matrix t = fixed.t;
    Matrix work(static_cast<size_t>(factorSolverWorkLength(n, p, domain)));
    Matrix b(fixed.b.size());
    Matrix u(fixed.t.size());
    int status = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(fixed.b.begin(), fixed.b.end(), b.begin());
        std::fill(u.begin(), u.end(), dcomplex(0.0, 0.0));
        state.ResumeTiming();
        if (domain == 'C')
            solveContinuousFactor(n, p, t.data(), b.data(), u.data(), work.data(), &status);
        else
            solveDiscreteFactor(n, p, t.data(), b.data(), u.data(), work.data(), &status);
        benchmark::DoNotOptimize(u.data());
    }
    if (status != 0) state.SkipWithError("solver status not 0");
    state.counters["residual"] =
        scaledResidual(domain, n, p, fixed.t.data(), nullptr, fixed.b.data(), u.data());
    state.counters["u_min_over_max"] = [&] {
        double smallest = INFINITY, largest = 0.0;
        for (int i = 0; i < n; ++i) {
            const double d = u[static_cast<size_t>(i) * n + i].real();
            smallest = std::min(smallest, d);
            largest = std::max(largest, d);
        }
        return largest > 0.0 ? smallest / largest : 0.0;
    }();
}

void continuousSpread(benchmark::State& state) { runSolver(state, Kind::kSpread, 'C'); }
void discreteSpread(benchmark::State& state) { runSolver(state, Kind::kSpread, 'D'); }
void continuousDecaying(benchmark::State& state) { runSolver(state, Kind::kDecaying, 'C'); }
void discreteDecaying(benchmark::State& state) { runSolver(state, Kind::kDecaying, 'D'); }

// ---- the real solvers ----------------------------------------------------

struct RealProblem {
    int p = 0;
    std::vector<double> t, b;
};

const RealProblem& realProblem(Kind kind, char domain, int n) {
    static std::map<std::tuple<Kind, char, int>, RealProblem> cache;
    auto found = cache.find({kind, domain, n});
    if (found != cache.end()) return found->second;

    RealProblem problem;
    problem.p = kind == Kind::kSpread ? 3 : 1;
    const int p = problem.p;
    if (kind == Kind::kSpread) {
        problem.t = randomMatrix(n, n, 12345 + n).real;
        const double scale = (domain == 'C' ? 1.0 : 0.7) / std::sqrt(static_cast<double>(n));
        for (double& x : problem.t) x *= scale;
        if (domain == 'C')
            for (int i = 0; i < n; ++i) problem.t[static_cast<size_t>(i) * n + i] -= 1.5;
    } else {
        for (const dcomplex& z : problemMatrix(kind, domain, n, 0)) problem.t.push_back(z.real());
    }
    std::vector<double> q(static_cast<size_t>(n) * n), wr(n), wi(n),
        work(static_cast<size_t>(n) * 66);
    int sdim = 0, info = 0;
    const int lwork = static_cast<int>(work.size());
    dgees("V", "N", nullptr, &n, problem.t.data(), &n, &sdim, wr.data(), wi.data(), q.data(), &n,
          work.data(), &lwork, nullptr, &info);
    const std::vector<double> b = randomMatrix(p, n, 54321 + n).real;
    problem.b.assign(b.size(), 0.0);
    const double one = 1.0, zero = 0.0;
    dgemm("N", "N", &p, &n, &n, &one, b.data(), &p, q.data(), &n, &zero, problem.b.data(), &p);
    return cache.emplace(std::make_tuple(kind, domain, n), std::move(problem)).first->second;
}

void runRealSolver(benchmark::State& state, Kind kind, char domain) {
    const int n = static_cast<int>(state.range(0));
    const RealProblem& fixed = realProblem(kind, domain, n);
    const int p = fixed.p;
    std::vector<double> work(static_cast<size_t>(realFactorSolverWorkLength(n, p, domain)));
    std::vector<double> b(fixed.b.size()), u(fixed.t.size());
    int status = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(fixed.b.begin(), fixed.b.end(), b.begin());
        std::fill(u.begin(), u.end(), 0.0);
        state.ResumeTiming();
        if (domain == 'C')
            solveContinuousFactor(n, p, fixed.t.data(), b.data(), u.data(), work.data(), &status);
        else
            solveDiscreteFactor(n, p, fixed.t.data(), b.data(), u.data(), work.data(), &status);
        benchmark::DoNotOptimize(u.data());
    }
    if (status != 0) state.SkipWithError("solver status not 0");
    state.counters["residual"] =
        scaledResidual(domain, n, p, fixed.t.data(), nullptr, fixed.b.data(), u.data());
}

void realContinuousSpread(benchmark::State& state) { runRealSolver(state, Kind::kSpread, 'C'); }
void realDiscreteSpread(benchmark::State& state) { runRealSolver(state, Kind::kSpread, 'D'); }
void realContinuousDecaying(benchmark::State& state) { runRealSolver(state, Kind::kDecaying, 'C'); }
void realDiscreteDecaying(benchmark::State& state) { runRealSolver(state, Kind::kDecaying, 'D'); }

BENCHMARK(continuousSpread)
    ->Arg(200)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(discreteSpread)->Arg(200)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(continuousDecaying)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(discreteDecaying)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(realContinuousSpread)
    ->Arg(200)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(realDiscreteSpread)
    ->Arg(200)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(realContinuousDecaying)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(realDiscreteDecaying)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
