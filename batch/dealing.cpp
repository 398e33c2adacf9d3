#include "batch/dealing.h"

#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "calls/blas_threads.h"
#include "calls/caller.h"

namespace {

GramcholMatrixView rebasedView(GramcholMatrixView m, char* base) {
    m.real = rebased(m.real, base);
    m.imag = rebased(m.imag, base);
    return m;
}

}  // namespace

int64_t chunkFor(int64_t count, int64_t workers) {
    return std::clamp<int64_t>(count / (workers * 16), 1, 256);
}

int64_t solveDealt(TvModule* module, const char* domain, const Deal& deal, ReportTable& table,
                   const Dealing& dealing) {
    calls::Caller caller(module);
    // One BLAS thread per problem: the Schur route, where the level-3
    // route's steps gain nothing.
    caller.setRoute(calls::Route::schur);
    TvCallReport report;
    int64_t taken = 0;
    for (;;) {
        if (dealing.joined && dealing.joined->load(std::memory_order_relaxed) >= dealing.retireAt)
            break;
        const int64_t first = deal.next->fetch_add(deal.chunk);
        if (first >= deal.count) break;
        const int64_t last = std::min(deal.count, first + deal.chunk);
        // The inputs are copied in far faster than they are solved: a wait
        // is short and rare.
        while (deal.copied && deal.copied->load(std::memory_order_acquire) < last) {
            if (deal.caller && getppid() != deal.caller) return taken;
            std::this_thread::yield();
        }
        for (int64_t k = first; k < last; ++k) {
            const int64_t index = deal.order ? deal.order[k] : k;
            GramcholProblem& problem = deal.problems[index];
            GramcholProblem p = problem;
            if (deal.base) {
                p.a = rebasedView(p.a, deal.base);
                p.e = rebasedView(p.e, deal.base);
                p.b = rebasedView(p.b, deal.base);
                p.u.real = rebased(p.u.real, deal.base);
                p.u.imag = rebased(p.u.imag, deal.base);
            }
            // Stored as they happen, for the process that watches a helper end.
            __atomic_store_n(&problem.outcome, kInProgress, __ATOMIC_RELAXED);
            if (dealing.starting) dealing.starting(index);
            const int32_t outcome = caller.solve(domain, p, report) ? 0 : table.add(report);
            __atomic_store_n(&problem.outcome, outcome, __ATOMIC_RELEASE);
        }
        // The helpers' share first: once finished reaches the count, a
        // helper may be ended at any moment.
        if (dealing.mine) dealing.mine->fetch_add(last - first, std::memory_order_relaxed);
        if (dealing.finished) dealing.finished->fetch_add(last - first, std::memory_order_release);
        taken += last - first;
    }
    return taken;
}

int32_t solveOnThreads(TvModule* module, const char* domain, const Deal& deal, ReportTable& table,
                       int64_t threads, bool limitBlas) {
    auto work = [&] {
        if (limitBlas) calls::useOneBlasThreadOnThisThread();
        solveDealt(module, domain, deal, table);
    };
    std::vector<std::thread> pool;
    try {
        for (int64_t t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::exception&) {
        // Fewer threads than asked for: the ones running share the work.
    }
    work();
    for (std::thread& thread : pool) thread.join();
    return static_cast<int32_t>(pool.size() + 1);
}
