#include "batch/in_processes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch/dealing.h"
#include "batch/helper_processes.h"
#include "batch/shared_batch.h"
#include "calls/blas_threads.h"
#include "calls/caller.h"
#include "common/gramchol_errors.h"

namespace {

// Runs work(first, last) over [0, count) on up to threads threads.
template <typename Work>
void inParallel(int64_t count, int64_t threads, const Work& work) {
    const int64_t parts = std::max<int64_t>(1, std::min(threads, count / 1024));
    std::vector<std::thread> pool;
    int64_t done = 0;
    try {
        for (int64_t t = 1; t < parts; ++t) {
            const int64_t first = count * t / parts, last = count * (t + 1) / parts;
            pool.emplace_back([&work, first, last] { work(first, last); });
            done = t;
        }
    } catch (const std::exception&) {
    }
    // What no thread took, the calling thread does.
    work(0, count / parts);
    if (done + 1 < parts) work(count * (done + 1) / parts, count);
    for (std::thread& thread : pool) thread.join();
}

// The first round, over every problem. Threads of this process solve from
// the start, where the BLAS allows them, each retiring when a helper has
// joined to take its place, so that a short batch is done before the
// helpers are needed and a long one ends up on them. The calling thread
// copies the inputs in, works to the end, then waits for the problems the
// helpers hold.
void solveFirstRound(const BatchCall& call, const ProcessRoute& route, const SharedBatch& shared,
                     Helpers& helpers) {
    SharedHeader& header = shared.header();
    ReportTable table = sharedReportTable(shared.base());
    const Deal deal = sharedRound(shared.base());
    std::vector<std::thread> pool;
    for (int64_t t = 1; t < route.threads; ++t) {
        const Dealing dealing{&header.finished, nullptr, &header.joined, static_cast<int32_t>(t)};
        try {
            pool.emplace_back([&, dealing] {
                if (route.limitBlas) calls::useOneBlasThreadOnThisThread();
                solveDealt(call.module, call.domain, deal, table, dealing);
            });
        } catch (const std::exception&) {
            break;  // fewer threads: the helpers and the calling thread do their share
        }
    }
    shared.copyInputsIn(call.problems);
    const auto finishedAll = [&] {
        return header.finished.load(std::memory_order_acquire) >= header.roundCount;
    };
    if (route.helpersOnly) helpers.waitUntil(finishedAll);
    const int64_t here =
        solveDealt(call.module, call.domain, deal, table, Dealing{&header.finished});
    for (std::thread& thread : pool) thread.join();
    helpers.waitUntil(finishedAll);
    call.statistics->threads =
        static_cast<int32_t>(pool.size()) + (here > 0 || !route.helpersOnly ? 1 : 0);
    call.statistics->helpers += helpers.started();
}

// The problems that helpers which ended early left unfinished. Those not
// started are solved on this process's threads; each one a helper was
// solving when it ended is given to a fresh helper of its own, and fails
// only if it ends that one too.
void solveAgain(const BatchCall& call, const ProcessRoute& route, const SharedBatch& shared,
                const std::string& program) {
    GramcholProblem* problems = shared.problems();
    SharedHeader& header = shared.header();
    ReportTable table = sharedReportTable(shared.base());
    std::vector<int64_t> notStarted, interrupted;
    for (int64_t i = 0; i < call.count; ++i) {
        if (problems[i].outcome == kNotStarted) notStarted.push_back(i);
        if (problems[i].outcome == kInProgress) interrupted.push_back(i);
    }
    call.statistics->solvedAgain = static_cast<int64_t>(notStarted.size() + interrupted.size());
    if (!notStarted.empty()) {
        std::atomic<int64_t> next{0};
        const Deal deal{problems, notStarted.data(), static_cast<int64_t>(notStarted.size()), &next,
                        1,        shared.base()};
        solveOnThreads(call.module, call.domain, deal, table, std::max<int64_t>(1, route.threads),
                       route.limitBlas);
    }
    TvCallReport lost;
    calls::setReport(lost, ownErrors::workerFailed.identifier,
                     "the worker process solving this problem ended before it was solved");
    while (!interrupted.empty()) {
        for (int64_t i : interrupted) problems[i].outcome = kNotStarted;
        std::copy(interrupted.begin(), interrupted.end(), shared.order());
        header.roundOrdered = 1;
        header.roundCount = static_cast<int64_t>(interrupted.size());
        header.chunk = 1;
        header.next.store(0);
        header.finished.store(0, std::memory_order_release);
        int32_t started = 0;
        {
            Helpers helpers(program, call.modulePath, shared.fd(),
                            std::min<int64_t>(header.roundCount, route.workers));
            helpers.waitUntil([&] {
                return header.finished.load(std::memory_order_acquire) >= header.roundCount;
            });
            started = helpers.started();
        }
        call.statistics->helpers += started;
        std::vector<int64_t> left;
        for (int64_t i : interrupted) {
            if (problems[i].outcome == kInProgress) problems[i].outcome = table.add(lost);
            if (problems[i].outcome == kNotStarted) left.push_back(i);
        }
        // No helper started, or none took a problem: none will.
        if (started == 0 || left.size() == interrupted.size()) {
            for (int64_t i : left) problems[i].outcome = table.add(lost);
            left.clear();
        }
        interrupted.swap(left);
    }
}

// The outcomes, factors and reports back into the caller's memory.
int64_t collect(const BatchCall& call, const ProcessRoute& route, const SharedBatch& shared) {
    const GramcholProblem* solved = shared.problems();
    int64_t failed = 0;
    for (int64_t i = 0; i < call.count; ++i) {
        call.problems[i].outcome = solved[i].outcome;
        failed += solved[i].outcome != 0;
    }
    inParallel(call.count, route.workers, [&](int64_t first, int64_t last) {
        shared.copyFactorsOut(call.problems, first, last);
    });
    const ReportTable table = sharedReportTable(shared.base());
    const int32_t kept = std::min(table.count(), call.reportCapacity);
    std::copy(table.reports(), table.reports() + kept, call.reports);
    *call.reportCount = kept;
    call.statistics->solvedByHelpers =
        shared.header().solvedByHelpers.load(std::memory_order_acquire);
    return failed;
}

}  // namespace

int64_t solveInProcesses(const BatchCall& call, const ProcessRoute& route) {
    if (std::strlen(call.domain) >= sizeof(SharedHeader::domain)) return -1;
    const std::string program = workerProgram();
    if (program.empty()) return -1;
    std::unique_ptr<SharedBatch> shared(SharedBatch::create(
        call.domain, call.problems, call.count, call.reportCapacity, route.workers, route.workers));
    if (!shared) return -1;
    {
        // The helpers start (and load the module) while the problems are
        // copied in, and solve them as they come.
        shared->header().ready.store(1, std::memory_order_release);
        Helpers helpers(program, call.modulePath, shared->fd(),
                        route.helpersOnly ? route.workers : route.workers - 1);
        solveFirstRound(call, route, *shared, helpers);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    solveAgain(call, route, *shared, program);
    return collect(call, route, *shared);
}
