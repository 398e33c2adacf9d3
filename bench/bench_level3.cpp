// The level-3 route's two forms for "D", on the data of bench_ratios: the
// squared Smith iteration against the Cayley transform to "C" with
// Newton's iteration, without and with E, at the BLAS thread count in
// force (OPENBLAS_NUM_THREADS). Each run is one solve by the route (the
// certificate included); the counters are its steps and whether it gave
// a factor.
//
//   bench_level3 [--benchmark_filter=...] [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "level3/sign_route.h"
#include "tests/support/random_problems.h"

namespace {

struct Data {
    std::vector<double> a, e, b;
};

// A = 0.7 G / sqrt(n) (with E: A = F E for such an F, E = I + 0.2 G' / sqrt(n)),
// B with 3 rows, as in bench_ratios.
Data discreteData(int n, bool withE) {
    Data data;
    Matrix f = randomMatrix(n, n, 1000 + n);
    for (double& x : f.real) x *= 0.7 / std::sqrt(static_cast<double>(n));
    data.a = f.real;
    if (withE) {
        Matrix e = randomMatrix(n, n, 2000 + n);
        for (double& x : e.real) x *= 0.2 / std::sqrt(static_cast<double>(n));
        for (int i = 0; i < n; ++i) e(i, i) += 1.0;
        data.e = e.real;
        const double one = 1.0, zero = 0.0;
        dgemm("N", "N", &n, &n, &n, &one, f.real.data(), &n, e.real.data(), &n, &zero,
              data.a.data(), &n);
    }
    data.b = randomMatrix(3, n, 3000 + n).real;
    return data;
}

void discreteRoute(benchmark::State& state, level3::DiscreteMethod method, bool withE) {
    const int n = static_cast<int>(state.range(0));
    const Data data = discreteData(n, withE);
    std::vector<double> u(static_cast<size_t>(n) * n);
    const level3::Equation<double> equation{
        false, n, 3, data.a.data(), withE ? data.e.data() : nullptr, data.b.data()};
    level3::RouteOptions options;
    options.discrete = method;
    level3::RouteResult result;
    for (auto _ : state) result = level3::solveBySign(equation, u.data(), options);
    state.counters["steps"] = result.steps;
    state.counters["solved"] = result.solved ? 1 : 0;
}

void BM_SquaredSmith(benchmark::State& state) {
    discreteRoute(state, level3::DiscreteMethod::smith, false);
}
void BM_Cayley(benchmark::State& state) {
    discreteRoute(state, level3::DiscreteMethod::cayley, false);
}
void BM_SquaredSmithWithE(benchmark::State& state) {
    discreteRoute(state, level3::DiscreteMethod::smith, true);
}
void BM_CayleyWithE(benchmark::State& state) {
    discreteRoute(state, level3::DiscreteMethod::cayley, true);
}

}  // namespace

BENCHMARK(BM_SquaredSmith)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Cayley)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SquaredSmithWithE)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CayleyWithE)->Arg(500)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
