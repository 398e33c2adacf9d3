// Reading a 2000 x 2000 Matrix Market file, real and complex, written with
// the tool's own 17-digit format; the goal is well under a second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "cli/matrix_market.h"

namespace {

constexpr int32_t kOrder = 2000;

std::string writeRandomFile(bool complex) {
    std::mt19937_64 generator(7);
    std::normal_distribution<double> normal;
    Matrix matrix;
    matrix.rows = matrix.columns = kOrder;
    matrix.complex = complex;
    matrix.real.resize(static_cast<size_t>(kOrder) * kOrder);
    for (double& x : matrix.real) x = normal(generator);
    if (complex) {
        matrix.imag.resize(matrix.real.size());
        for (double& x : matrix.imag) x = normal(generator);
    }
    char name[] = "/tmp/gramchol-bench-XXXXXX.mtx";
    const int descriptor = mkstemps(name, 4);
    if (descriptor < 0) return {};
    close(descriptor);
    writeFileAtomically(name, formatMatrixMarket(matrix));
    return name;
}

void readFile(benchmark::State& state, bool complex) {
    const std::string path = writeRandomFile(complex);
    if (path.empty()) {
        state.SkipWithError("cannot create a temporary file");
        return;
    }
    for (auto _ : state) {
        Matrix matrix = readMatrixMarket(path);
        benchmark::DoNotOptimize(matrix.real.data());
    }
    std::remove(path.c_str());
}

void BM_ReadRealArray(benchmark::State& state) { readFile(state, false); }
void BM_ReadComplexArray(benchmark::State& state) { readFile(state, true); }

BENCHMARK(BM_ReadRealArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadComplexArray)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
