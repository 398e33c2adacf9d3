// Whole calls of the complex path through the host, against ZGEES with
// Schur vectors alone on the same A: the ratio is what the factor solver,
// the two changes of basis and the QR step add to the Schur reduction.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/fortran.h"
#include "core/workspace.h"
#include "tests/support/harness.h"

namespace {

constexpr int32_t kRows = 3;

void completeCall(benchmark::State& state, const char* domain) {
    const auto n = static_cast<int32_t>(state.range(0));
    const Matrix a = randomStable(domain[0], n, 2024, true);
    const Matrix b = randomMatrix(kRows, n, 2025, true);
    std::vector<TvValue*> inputs = {tvNewText(domain), toHostValue(a), toHostValue(zeros(0, 0)),
                                    toHostValue(b)};
    TvModule* module = gramcholModule();
    for (auto _ : state) {
        TvValue* outputs[1] = {nullptr};
        TvCallReport report;
        if (tvCall(module, 1, outputs, 4, inputs.data(), &report) != 0) {
            state.SkipWithError(report.message);
            break;
        }
        tvDestroy(outputs[0]);
    }
    for (TvValue* input : inputs) tvDestroy(input);
}

void BM_ComplexPathContinuous(benchmark::State& state) { completeCall(state, "C"); }
void BM_ComplexPathDiscrete(benchmark::State& state) { completeCall(state, "D"); }

// ZGEES with Schur vectors and the same workspace length as the module.
void BM_SchurOnly(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    const std::vector<dcomplex> a = interleaved(randomStable('C', n, 2024, true));
    std::vector<dcomplex> t(a.size()), q(a.size()), w(n);
    int lwork = static_cast<int>(workspaceLength(n, kRows)), sdim = 0, info = 0;
    std::vector<dcomplex> work(lwork);
    std::vector<double> rwork(n);
    for (auto _ : state) {
        t = a;
        zgees_("V", "N", nullptr, &n, t.data(), &n, &sdim, w.data(), q.data(), &n, work.data(),
               &lwork, rwork.data(), nullptr, &info, 1, 1);
        benchmark::DoNotOptimize(t.data());
    }
}

BENCHMARK(BM_ComplexPathContinuous)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComplexPathDiscrete)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchurOnly)->Arg(200)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
