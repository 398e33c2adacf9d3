// Time per call of the complex factor solvers on a random stable complex
// upper triangular T of order n and a random B with p = 3 rows. The scaled
// residual of the last solution is reported as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "complex/factor_solvers.h"
#include "support/residual.h"
#include "tests/support/random_problems.h"

namespace {

using Solver = void (*)(int, int, const dcomplex*, dcomplex*, dcomplex*, dcomplex*, int*);

constexpr int kRows = 3;

void runSolver(benchmark::State& state, char domain, Solver solver) {
    const int n = static_cast<int>(state.range(0));
    const int p = kRows;
    const std::vector<dcomplex> t = interleaved(stableTriangular(domain, n, 12345));
    const std::vector<dcomplex> bOriginal = interleaved(randomMatrix(p, n, 12346, true));
    std::vector<dcomplex> work(static_cast<size_t>(factorSolverWorkLength(n, p, domain)));
    std::vector<dcomplex> b(bOriginal.size());
    std::vector<dcomplex> u(t.size());
    int status = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(bOriginal.begin(), bOriginal.end(), b.begin());
        std::fill(u.begin(), u.end(), dcomplex(0.0, 0.0));
        state.ResumeTiming();
        solver(n, p, t.data(), b.data(), u.data(), work.data(), &status);
        benchmark::DoNotOptimize(u.data());
    }
    if (status != 0) state.SkipWithError("solver status not 0");
    state.counters["residual"] =
        scaledResidual(domain, n, p, t.data(), nullptr, bOriginal.data(), u.data());
}

void continuousFactor(benchmark::State& state) { runSolver(state, 'C', solveContinuousFactor); }
void discreteFactor(benchmark::State& state) { runSolver(state, 'D', solveDiscreteFactor); }

BENCHMARK(continuousFactor)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(discreteFactor)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
