// Time per call of the complex factor solvers on a random stable complex
// upper triangular T of order n and a random B with p = 3 rows. The scaled
// residual of the last solution is reported as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "complex/factor_solvers.h"
#include "support/residual.h"

namespace {

using Matrix = std::vector<dcomplex>;
using Solver = void (*)(int, int, const dcomplex*, dcomplex*, dcomplex*, dcomplex*, int*);

constexpr int kRows = 3;

struct Problem {
    Matrix t, b;
};

// Real and imaginary parts uniform in [-1, 1]; T exactly zero below the
// diagonal, its strict upper part scaled by 1/sqrt(n), its diagonal stable:
// real parts in [-2, -0.1] ("C") or moduli below 0.95 ("D").
Problem randomProblem(char domain, int n, int p) {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const double pi = std::acos(-1.0);
    Problem problem{Matrix(static_cast<size_t>(n) * n, 0.0), Matrix(static_cast<size_t>(p) * n)};
    const double scale = 1.0 / std::sqrt(static_cast<double>(n));
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i)
            problem.t[static_cast<size_t>(j) * n + i] = scale * dcomplex(unit(rng), unit(rng));
        const double a = 0.5 * (unit(rng) + 1.0), b = unit(rng);
        problem.t[static_cast<size_t>(j) * n + j] =
            domain == 'C' ? dcomplex(-0.1 - 1.9 * a, b) : std::polar(0.95 * a, pi * b);
    }
    for (dcomplex& z : problem.b) z = dcomplex(unit(rng), unit(rng));
    return problem;
}

void runSolver(benchmark::State& state, char domain, Solver solver) {
    const int n = static_cast<int>(state.range(0));
    const int p = kRows;
    const Problem problem = randomProblem(domain, n, p);
    const size_t trailing = static_cast<size_t>(n - 1) * (n - 1);
    Matrix work((domain == 'C' ? n : 3 * static_cast<size_t>(n)) + trailing);
    Matrix b(problem.b.size());
    Matrix u(problem.t.size());
    int status = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(problem.b.begin(), problem.b.end(), b.begin());
        std::fill(u.begin(), u.end(), dcomplex(0.0, 0.0));
        state.ResumeTiming();
        solver(n, p, problem.t.data(), b.data(), u.data(), work.data(), &status);
        benchmark::DoNotOptimize(u.data());
    }
    if (status != 0) state.SkipWithError("solver status not 0");
    state.counters["residual"] =
        scaledResidual(domain, n, p, problem.t.data(), nullptr, problem.b.data(), u.data());
}

void continuousFactor(benchmark::State& state) { runSolver(state, 'C', solveContinuousFactor); }
void discreteFactor(benchmark::State& state) { runSolver(state, 'D', solveDiscreteFactor); }

BENCHMARK(continuousFactor)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(discreteFactor)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
