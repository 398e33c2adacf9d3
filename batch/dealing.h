// How the workers of a batch share its problems: chunks dealt from a shared
// counter, each problem solved by one call of the call layer.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <climits>
#include <cstdint>

#include "batch/report_table.h"
#include "calls/gramchol_calls.h"

// A problem's outcome while it is not finished (every other value is
// final): not started yet, or being solved by a worker that has not
// finished it. A helper process that ends early leaves the problem it was
// solving in progress.
constexpr int32_t kNotStarted = INT32_MIN;
constexpr int32_t kInProgress = INT32_MIN + 1;

// Chunks small enough to balance uneven problems, large enough that the
// counter is not contended.
int64_t chunkFor(int64_t count, int64_t workers);

// The problems of one round of dealing. With base, the problems' pointers
// are offsets into the shared mapping at base.
struct Deal {
    GramcholProblem* problems = nullptr;
    const int64_t* order = nullptr;  // the problems dealt, or null for 0 .. count - 1
    int64_t count = 0;
    std::atomic<int64_t>* next = nullptr;
    int64_t chunk = 1;
    char* base = nullptr;
    // With it, problem k's inputs are in place once it exceeds k.
    const std::atomic<int64_t>* copied = nullptr;
    // In a helper, the calling process: a helper whose caller is gone stops
    // waiting for inputs that will not come.
    pid_t caller = 0;
};

// Where a worker's loop counts its chunks, and when it stops early.
struct Dealing {
    std::atomic<int64_t>* finished = nullptr;  // every finished problem
    std::atomic<int64_t>* mine = nullptr;      // the problems of this kind of worker
    // Stop taking chunks once this many helpers have joined.
    const std::atomic<int32_t>* joined = nullptr;
    int32_t retireAt = INT32_MAX;
    // Called with a problem's index once it is marked in progress, before
    // it is solved.
    void (*starting)(int64_t problem) = nullptr;
};

// One worker's loop: solves the problems dealt to it, chunk by chunk, each
// marked in progress while it is solved. Returns how many it finished.
int64_t solveDealt(TvModule* module, const char* domain, const Deal& deal, ReportTable& table,
                   const Dealing& dealing = {});

// Solves the deal on up to threads threads, the calling thread being one of
// them, each with one BLAS thread where limitBlas (OpenBLAS built with
// OpenMP counts threads per thread). Returns the number of threads that ran.
int32_t solveOnThreads(TvModule* module, const char* domain, const Deal& deal, ReportTable& table,
                       int64_t threads, bool limitBlas);

// Adds base to a pointer that holds an offset into a shared mapping.
template <typename T>
T* rebased(T* offset, char* base) {
    return offset ? reinterpret_cast<T*>(base + reinterpret_cast<uintptr_t>(offset)) : nullptr;
}
