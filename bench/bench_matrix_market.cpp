// Reading a 2000 x 2000 Matrix Market file as a user waits for it: a file
// written once, in the style other tools write (array format, %.16e, as
// scipy.io.mmwrite does), then read cold, after its pages have been dropped
// from the page cache, and warm for comparison. Real and complex.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "cli/matrix_market.h"
#include "tests/support/random_problems.h"

namespace {

constexpr int32_t kOrder = 2000;

// The file of one kind, written at the first use and removed at exit.
struct File {
    std::string path;
    ~File() {
        if (!path.empty()) std::remove(path.c_str());
    }
};

std::string writeFile(bool complex) {
    char name[] = "/tmp/gramchol-bench-XXXXXX.mtx";
    const int descriptor = mkstemps(name, 4);
    if (descriptor < 0) return {};
    FILE* file = fdopen(descriptor, "w");
    const Matrix m = randomMatrix(kOrder, kOrder, 7, complex);
    std::fprintf(file, "%%%%MatrixMarket matrix array %s general\n%%\n%d %d\n",
                 complex ? "complex" : "real", kOrder, kOrder);
    for (size_t i = 0; i < m.real.size(); ++i) {
        if (complex) {
            std::fprintf(file, "%.16e %.16e\n", m.real[i], m.imag[i]);
        } else {
            std::fprintf(file, "%.16e\n", m.real[i]);
        }
    }
    // On disk and clean, so that dropping its cached pages takes effect.
    const bool written = std::fflush(file) == 0 && fsync(descriptor) == 0;
    std::fclose(file);
    if (!written) {
        std::remove(name);
        return {};
    }
    return name;
}

const std::string& fileOf(bool complex) {
    static File files[2];
    File& file = files[complex ? 1 : 0];
    if (file.path.empty()) file.path = writeFile(complex);
    return file.path;
}

// Asks the kernel to drop the file's cached pages; the next read goes to disk.
void dropFromCache(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0) return;
    posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
    close(descriptor);
}

void readFile(benchmark::State& state, bool complex, bool cold) {
    const std::string& path = fileOf(complex);
    if (path.empty()) {
        state.SkipWithError("cannot write a temporary file");
        return;
    }
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            dropFromCache(path);
            state.ResumeTiming();
        }
        Matrix matrix = readMatrixMarket(path);
        benchmark::DoNotOptimize(matrix.real.data());
    }
}

void BM_ReadRealCold(benchmark::State& state) { readFile(state, false, true); }
void BM_ReadRealWarm(benchmark::State& state) { readFile(state, false, false); }
void BM_ReadComplexCold(benchmark::State& state) { readFile(state, true, true); }
void BM_ReadComplexWarm(benchmark::State& state) { readFile(state, true, false); }

BENCHMARK(BM_ReadRealCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadRealWarm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadComplexCold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadComplexWarm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
