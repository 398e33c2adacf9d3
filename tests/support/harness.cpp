/*
 * Sends the tests' calls to one plug-in module, loaded on first use and shared by the whole
 * process, and adds helpers for concurrent runs and triangular shape.
 */
#include "tests/support/harness.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "common/fortran.h"

TvModule* gramcholModule() {
    // Threads racing to the first call wait for one load; if it throws, the static stays unset and
    // the next call tries again.
    static TvModule* module = [] {
        TvModule* loaded = tvLoadModule(GRAMCHOL_MODULE_PATH);
        if (loaded == nullptr) throw std::runtime_error(tvLoadError());
        return loaded;
    }();
    return module;
}

CallResult callModule(const std::vector<TvValue*>& inputs, int32_t outputCount) {
    return callModule(gramcholModule(), inputs, outputCount);
}

CallResult solve(const char* domain, const Matrix& a, const Matrix* e, const Matrix& b) {
    return solve(gramcholModule(), domain, a, e, b, true);
}

CallResult solveOnRoute(const char* route, const char* domain, const Matrix& a, const Matrix* e,
                        const Matrix& b) {
    return solve(gramcholModule(), domain, a, e, b, true, route);
}

int countMismatchesFromThreads(const std::function<bool(int thread, int call)>& callMatches) {
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The loop changes t while earlier threads run, hence the copy; callMatches is shared, so
        // it must tolerate concurrent calls.
        threads.emplace_back([&, t] {
            for (int call = 0; call < 50; ++call)
                if (!callMatches(t, call)) ++mismatches;
        });
    }
    for (std::thread& thread : threads) thread.join();
    return mismatches.load();
}

double largestBelowDiagonal(const Matrix& u) {
    double largest = 0.0;
    // For a 3 x 3 factor this visits (1,0), (2,0) and (2,1); imag is read only when the matrix is
    // complex.
    for (int32_t c = 0; c < u.columns; ++c)
        for (int32_t r = c + 1; r < u.rows; ++r) {
            const size_t i = u.index(r, c);
            largest = std::max(
                largest, std::abs(std::complex<double>(u.real[i], u.complex ? u.imag[i] : 0.0)));
        }
    return largest;
}
