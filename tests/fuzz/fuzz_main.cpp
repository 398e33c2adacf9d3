// gramchol_fuzz: random calls of the plug-in through the host stand-in, each
// one checked (see fuzz_call.h). Call i of a run depends only on the seed and
// i, so any failing call can be replayed alone.
//
//   gramchol_fuzz [--calls N | --seconds T] [--seed S] [--first I]
//                 [--batch B] [--threads T] [--in-process] [--time-limit T]
//                 [--blas-threads K] [--skip nonfinite,scales,diagonal,zero-columns,
//                         decoupled,near-real,spread-columns,boundary]
//                 [--module PATH] [--route auto|schur|sign] [--verbose]
//                 [--dump FOLDER] [--low-rank]
//
// --low-rank makes every call one of the low-rank solver (fuzz_low_rank.h)
// instead of the module.
//
// By default the calls run in forked children, B calls each, so that a call
// that kills its process is reported by index and the run goes on after it.
// A watchdog ends a call that takes longer than the time limit (a hang).
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calls/gramchol_calls.h"
#include "support/residual.h"
#include "tests/fuzz/fuzz_call.h"
#include "tests/fuzz/fuzz_low_rank.h"

namespace {

// Drives a fuzzing run: the options are parsed, the range of call indices is cut into batches, and
// the outcomes are summed into a summary and an exit status. main maps one Tally in shared memory
// before the first batch, since a fork can only share what is already mapped. runIsolated forks a
// child per batch; there runCalls hands indices to worker threads and records outcomes in the
// Tally, where the parent finds what a dead child was doing. With --in-process main calls runCalls
// directly, so a crash or a hang ends the whole run.
constexpr int maxThreads = 64;
// Bounds the refusal table's slots in Tally::refusedBy, which has one more at index maxErrors for
// refusals that match no entry.
constexpr int maxErrors = 32;

// Filled by parse and read-only afterwards, so the worker threads share it without a lock.
struct Settings {
    uint64_t seed = 1;
    uint64_t first = 0;
    // Ignored when `seconds` is positive: the range then has no practical end and the clock stops
    // the run.
    uint64_t calls = 1000;
    double seconds = 0.0;  // > 0: run batches until this much time has passed
    uint64_t batch = 2000;
    int threads = 1;
    bool isolate = true;
    double timeLimit = 120.0;
    bool verbose = false;
    int blasThreads = 0;  // 0: the library's default
    bool lowRank = false;
    std::string module = GRAMCHOL_MODULE_PATH;
    // The text of --skip as given, kept for the replay command and the summary; its effect on the
    // generated calls lies in `options`.
    std::string skipped;
    FuzzOptions options;
};

// Counters shared between a batch's process, its threads and the parent.
struct Tally {
    // Runs past the end of the batch, because each worker takes one index too many before it
    // stops.
    std::atomic<int64_t> nextIndex;  // the next call to hand out
    // The index of the call that each thread is making, or -1 for none. 0 is a valid index, so the
    // zeroed mapping does not mean idle and runCalls sets the slots to -1.
    std::atomic<int64_t> inFlight[maxThreads];
    // The low-rank calls' largest judged residual per thread, and their count.
    double worstLowRank[maxThreads];
    // Plain numbers suffice in the per-thread arrays: a slot is written by its own thread alone,
    // and main reads it after the batch's threads or process have ended.
    int64_t lowRankJudged[maxThreads];
    std::atomic<int64_t> started[maxThreads];  // steady-clock milliseconds
    // Set by the watchdog just before it ends the process, so that the parent can tell a hang from
    // another nonzero exit.
    std::atomic<int> hung;
    std::atomic<int64_t> calls, returned, refused, findings, judged;
    std::atomic<int64_t> refusedBy[maxErrors + 1];  // by table index; the last for others
    std::atomic<int64_t> refusedByHost;             // null inputs ("tv:InvalidCall")
    // Largest residuals per thread and route (see FuzzOutcome::route).
    double worstJudged[maxThreads][6], worstUnjudged[maxThreads][6];
    int64_t judgedOn[maxThreads][6];
};

// Set once in main before any fork, so a child inherits the same address. What lies there must
// stay free of pointers and containers: memory that a child allocates is not visible to the
// parent.
Tally* tally = nullptr;
std::mutex printing;

// Generates the call again from seed and index without making it, which lets the parent name a
// call whose process has died.
std::string describe(const Settings& s, uint64_t index) {
    return s.lowRank ? describeLowRankFuzzCall(s.seed, index)
                     : describeFuzzCall(s.seed, index, s.options);
}

// The steady clock does not jump when the system time is set, so a clock change cannot pass for a
// hang.
int64_t nowMilliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Builds the command that makes one call again; seed 7 and call 42 give "--seed 7 --first 42
// --calls 1 --in-process --verbose". The checks left out, the route and the solver are added
// because they change what is generated or called. An option that alters calls in a new way has to
// be added here, or the replay makes another call.
std::string replayCommand(const Settings& s, uint64_t index) {
    std::string command = "gramchol_fuzz --seed " + std::to_string(s.seed) + " --first " +
                          std::to_string(index) + " --calls 1 --in-process --verbose";
    if (!s.skipped.empty()) command += " --skip " + s.skipped;
    if (!s.options.route.empty()) command += " --route " + s.options.route;
    if (s.lowRank) command += " --low-rank";
    if (s.blasThreads > 0) command += " --blas-threads " + std::to_string(s.blasThreads);
    return command;
}

void reportFinding(const Settings& s, uint64_t index, const std::string& description,
                   const std::string& finding) {
    // Keeps the three lines of a finding together when several threads report at once.
    std::lock_guard<std::mutex> lock(printing);
    std::fprintf(stderr, "FINDING call %llu: %s\n  call: %s\n  replay: %s\n",
                 static_cast<unsigned long long>(index), finding.c_str(), description.c_str(),
                 replayCommand(s, index).c_str());
    std::fflush(stderr);
}

// Runs calls [begin, end) on the settings' threads in this process.
void runCalls(const Settings& s, uint64_t begin, uint64_t end) {
    // Left alone at 0, so that the library's own default or its environment variable applies.
    if (s.blasThreads > 0) gramcholSetBlasThreads(s.blasThreads);
    // Loaded once and shared by the workers, also with --low-rank, whose calls do not use it. It
    // is unloaded only after they have been joined.
    TvModule* module = tvLoadModule(s.module.c_str());
    if (!module) {
        std::fprintf(stderr, "gramchol_fuzz: %s\n", tvLoadError());
        std::exit(2);
    }
    // The calls' standard output goes to a file, so that a library message
    // written there is caught; ours keeps the real one.
    std::fflush(stdout);
    // Descriptor 1 belongs to the whole process, so the real one is saved here and put back at the
    // end. The flush before it sends text already buffered to the real output and not to the file.
    const int savedStdout = dup(1);
    FILE* capture = std::tmpfile();
    // Without a temporary file the calls still run, with standard output in place and -1 passed on
    // as the descriptor.
    const int captureFd = capture ? fileno(capture) : -1;
    if (captureFd >= 0) dup2(captureFd, 1);

    tally->nextIndex = static_cast<int64_t>(begin);
    for (int t = 0; t < maxThreads; ++t) tally->inFlight[t] = -1;
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        // Polls every 200 ms, so a hang is noticed up to that much late, and the end of a batch
        // can wait as long for this thread to see `finished`.
        while (!finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (int t = 0; t < s.threads; ++t) {
                const int64_t index = tally->inFlight[t];
                if (index >= 0 && nowMilliseconds() - tally->started[t] > s.timeLimit * 1000) {
                    tally->hung = 1;
                    std::fprintf(stderr, "gramchol_fuzz: call %lld has run for more than %g s\n",
                                 static_cast<long long>(index), s.timeLimit);
                    // Ends the process at once, without exit handlers or destructors, since the
                    // hung thread can be neither joined nor stopped. With --in-process this ends
                    // the run with status 3 and no summary.
                    std::_Exit(3);
                }
            }
        }
    });

    const auto work = [&](int t) {
        for (;;) {
            // The atomic step gives an index to one thread only. Which thread gets it varies
            // between runs, but the call's content depends on the index and not on the thread.
            const int64_t index = tally->nextIndex.fetch_add(1);
            if (index >= static_cast<int64_t>(end)) break;
            // The start time is stored before the index: in the other order the watchdog could
            // pair the new index with the previous call's start and report a hang that is none.
            tally->started[t] = nowMilliseconds();
            tally->inFlight[t] = index;
            // Printed before the call, so that the description is there even if the call kills the
            // process. With several threads, another call's lines may come between this one and
            // its result.
            if (s.verbose) {
                std::lock_guard<std::mutex> lock(printing);
                std::fprintf(stderr, "call %lld: %s\n", static_cast<long long>(index),
                             describe(s, static_cast<uint64_t>(index)).c_str());
            }
            const FuzzOutcome outcome =
                s.lowRank ? runLowRankFuzzCall(s.seed, static_cast<uint64_t>(index))
                          : runFuzzCall(module, s.seed, static_cast<uint64_t>(index), s.options,
                                        captureFd);
            tally->inFlight[t] = -1;
            if (s.verbose) {
                std::lock_guard<std::mutex> lock(printing);
                std::fprintf(stderr, "  -> %s%s\n", outcome.returned ? "returned" : "refused: ",
                             outcome.identifier.c_str());
                // A NaN residual means that none was formed, for example after a refusal.
                if (!std::isnan(outcome.residual))
                    std::fprintf(stderr, "  scaled residual %.3g%s\n", outcome.residual,
                                 outcome.residualJudged ? "" : " (not judged)");
            }
            ++tally->calls;
            if (outcome.returned) {
                ++tally->returned;
            } else {
                ++tally->refused;
                // The table holds the module's errors, so low-rank refusals are not looked up: -1
                // sends them to the last slot, as does an index of maxErrors or more.
                const int k = s.lowRank ? -1 : fuzzErrorIndex(outcome.identifier, outcome.message);
                if (outcome.identifier == "tv:InvalidCall") {
                    ++tally->refusedByHost;
                } else {
                    ++tally->refusedBy[k >= 0 && k < maxErrors ? k : maxErrors];
                }
            }
            if (s.lowRank && outcome.residualJudged) {
                if (!(outcome.residual <= tally->worstLowRank[t]))
                    tally->worstLowRank[t] = outcome.residual;
                ++tally->lowRankJudged[t];
            }
            if (!std::isnan(outcome.residual) && outcome.route >= 0) {
                const int route = outcome.route;
                // Judged and unjudged residuals are kept apart, so that a large one for which no
                // bound was applied does not hide the largest that had to meet it.
                double& worst = outcome.residualJudged ? tally->worstJudged[t][route]
                                                       : tally->worstUnjudged[t][route];
                if (!(outcome.residual <= worst)) worst = outcome.residual;
                if (outcome.residualJudged) {
                    ++tally->judged;
                    ++tally->judgedOn[t][route];
                }
            }
            if (!outcome.finding.empty()) {
                ++tally->findings;
                reportFinding(s, static_cast<uint64_t>(index), outcome.description,
                              outcome.finding);
            }
        }
    };
    std::vector<std::thread> workers;
    // The calling thread is worker 0, so only threads - 1 are started: none for one thread, three
    // for four.
    for (int t = 1; t < s.threads; ++t) workers.emplace_back(work, t);
    work(0);
    for (std::thread& worker : workers) worker.join();
    // Set only after the workers are done, so the watchdog covers the last call too. It has to be
    // joined before `finished`, which it reads by reference, goes out of scope.
    finished = true;
    watchdog.join();

    // Text still buffered from the calls goes to the capture file; flushed after the next line, it
    // would appear on the real output.
    std::fflush(stdout);
    dup2(savedStdout, 1);
    close(savedStdout);
    if (capture) std::fclose(capture);
    tvUnloadModule(module);
}

// strsignal may return null on some systems, and a null pointer must not be appended to a
// std::string.
const char* signalName(int signal) {
    const char* name = strsignal(signal);
    return name ? name : "unknown signal";
}

// Runs [begin, end) in forked children; a child that dies is reported with
// the calls it had in flight, and the run resumes after them.
void runIsolated(const Settings& s, uint64_t begin, uint64_t end) {
    uint64_t next = begin;
    while (next < end) {
        // A child inherits unwritten buffers and flushes them in its own exit, so text left here
        // would be printed twice.
        std::fflush(stdout);
        std::fflush(stderr);
        // Clears the mark of an earlier child, whose hang would otherwise be blamed on this one.
        tally->hung = 0;
        // The parent starts no threads of its own in this mode, so `printing` cannot be held by
        // another thread at the fork and stay locked in the child.
        const pid_t child = fork();
        if (child < 0) {
            std::perror("gramchol_fuzz: fork");
            std::exit(2);
        }
        if (child == 0) {
            runCalls(s, next, end);
            // The child must end here: returning would let it carry on with the parent's loop and
            // print a second summary.
            std::exit(0);
        }
        int status = 0;
        // Waits again when a signal interrupts waitpid.
        while (waitpid(child, &status, 0) < 0) {
        }
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Capped because idle workers step past the end: with end 100 and four threads, nextIndex
        // can stand at 104, which would skip calls of the next batch.
        const uint64_t handedOut =
            std::min<uint64_t>(static_cast<uint64_t>(tally->nextIndex.load()), end);
        if (clean) {
            next = end;
            break;
        }
        std::string how =
            WIFSIGNALED(status)
                ? std::string("the process was killed by ") + signalName(WTERMSIG(status))
                : "the process exited with status " + std::to_string(WEXITSTATUS(status));
        // The watchdog's exit would otherwise read as a plain "exited with status 3".
        if (tally->hung) how = "no return within the time limit (a hang)";
        int inFlight = 0;
        for (int t = 0; t < s.threads; ++t) inFlight += tally->inFlight[t] >= 0 ? 1 : 0;
        // With several threads, any of the calls in flight may be the one.
        const std::string which = inFlight > 1
                                      ? " while this call and " + std::to_string(inFlight - 1) +
                                            " other(s) were in flight; replay each alone"
                                      : " during the call";
        bool any = false;
        for (int t = 0; t < s.threads; ++t) {
            const int64_t index = tally->inFlight[t];
            if (index < 0) continue;
            any = true;
            // The child died before counting this call, so the parent does. It is neither returned
            // nor refused, and the summary's total can therefore exceed the sum of those two.
            ++tally->calls;
            ++tally->findings;
            reportFinding(s, static_cast<uint64_t>(index),
                          describe(s, static_cast<uint64_t>(index)),
                          how + which + " (a sanitizer report may be above)");
        }
        // The process ended between calls or while it was closing down. There is no call to
        // replay, but it counts as a finding and so makes the exit status 1.
        if (!any) {
            ++tally->findings;
            std::lock_guard<std::mutex> lock(printing);
            std::fprintf(stderr, "FINDING after call %llu: %s outside any call\n",
                         static_cast<unsigned long long>(handedOut), how.c_str());
        }
        // Goes on after the indices handed out, not at the first one in flight, so that a call
        // that kills its process is not made again.
        next = handedOut;
    }
}

// Returns false for --help as well as for a bad argument; main then prints the usage and exits
// with status 2.
bool parse(int argc, char** argv, Settings& s) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves `i` past it, or gives null at the end of the list.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (arg == "--in-process") {
            s.isolate = false;
        } else if (arg == "--verbose") {
            s.verbose = true;
        } else if (arg == "--low-rank") {
            s.lowRank = true;
        } else if (arg == "--help" || arg == "-h") {
            // Options without a value have to be tested above the next branch, which takes the
            // following argument before the option's name is known. An unknown option at the very
            // end is thus reported as needing a value.
            return false;
        } else if (!(v = value())) {
            std::fprintf(stderr, "gramchol_fuzz: %s needs a value\n", arg.c_str());
            return false;
        } else if (arg == "--calls") {
            s.calls = std::strtoull(v, nullptr, 10);
        } else if (arg == "--seconds") {
            s.seconds = std::atof(v);
        } else if (arg == "--seed") {
            s.seed = std::strtoull(v, nullptr, 10);
        } else if (arg == "--first") {
            s.first = std::strtoull(v, nullptr, 10);
        } else if (arg == "--batch") {
            // A batch of 0 would leave main's loop at the same index for ever.
            s.batch = std::max<uint64_t>(1, std::strtoull(v, nullptr, 10));
        } else if (arg == "--threads") {
            // Kept within 1 to maxThreads, as thread numbers index the Tally's fixed arrays.
            s.threads = std::min(maxThreads, std::max(1, std::atoi(v)));
        } else if (arg == "--dump") {
            s.options.dumpFolder = v;
        } else if (arg == "--blas-threads") {
            s.blasThreads = std::max(0, std::atoi(v));
        } else if (arg == "--time-limit") {
            s.timeLimit = std::atof(v);
        } else if (arg == "--module") {
            s.module = v;
        } else if (arg == "--route") {
            s.options.route = v;
            if (s.options.route != "auto" && s.options.route != "schur" &&
                s.options.route != "sign") {
                std::fprintf(stderr, "gramchol_fuzz: unknown route '%s'\n", v);
                return false;
            }
        } else if (arg == "--skip") {
            s.skipped = v;
            // Splits at commas: "scales,diagonal" gives [0, 6) and [7, 15), then start = 16 ends
            // the loop. A trailing comma is accepted, while an empty name between two commas is
            // refused as unknown.
            for (size_t start = 0; start < s.skipped.size();) {
                size_t stop = s.skipped.find(',', start);
                if (stop == std::string::npos) stop = s.skipped.size();
                const std::string name = s.skipped.substr(start, stop - start);
                if (name == "nonfinite") {
                    s.options.nonFinite = false;
                } else if (name == "scales") {
                    s.options.scales = false;
                } else if (name == "diagonal") {
                    s.options.diagonal = false;
                } else if (name == "zero-columns") {
                    s.options.zeroColumns = false;
                } else if (name == "decoupled") {
                    s.options.decoupled = false;
                } else if (name == "near-real") {
                    s.options.nearReal = false;
                } else if (name == "spread-columns") {
                    s.options.spreadColumns = false;
                } else if (name == "boundary") {
                    s.options.boundaryResiduals = false;
                } else {
                    std::fprintf(stderr, "gramchol_fuzz: unknown check '%s'\n", name.c_str());
                    return false;
                }
                start = stop + 1;
            }
        } else {
            std::fprintf(stderr, "gramchol_fuzz: unknown option %s\n", arg.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!parse(argc, argv, s)) {
        std::fprintf(
            stderr,
            "usage: gramchol_fuzz [--calls N | --seconds T] [--seed S] [--first I]\n"
            "         [--batch B] [--threads T] [--in-process] [--time-limit SECONDS]\n"
            "         [--blas-threads K]\n"
            "         [--skip nonfinite,scales,diagonal,zero-columns,decoupled,near-real,\n"
            "                 spread-columns,boundary]\n"
            "         [--module PATH] [--route auto|schur|sign] [--verbose]\n"
            "         [--dump FOLDER] [--low-rank]\n");
        return 2;
    }
    // Anonymous and shared, so that a child's writes reach the parent and outlive the child.
    void* shared =
        mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("gramchol_fuzz: mmap");
        return 2;
    }
    // The parentheses matter: they zero the counters and the plain arrays. The object is not
    // destroyed; the mapping lasts until the process ends.
    tally = new (shared) Tally();

    const auto startTime = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    };
    uint64_t next = s.first;
    const uint64_t last = s.seconds > 0 ? std::numeric_limits<uint64_t>::max() : s.first + s.calls;
    // The time is checked between batches only, so a run with --seconds goes on until its current
    // batch is finished.
    while (next < last && (s.seconds <= 0 || elapsed() < s.seconds)) {
        // The last batch may be shorter: 5000 calls from 0 in batches of 2000 end at 2000, 4000
        // and 5000.
        const uint64_t end = std::min(last, next + s.batch);
        if (s.isolate) {
            runIsolated(s, next, end);
        } else {
            runCalls(s, next, end);
        }
        next = end;
    }

    std::printf("gramchol_fuzz: seed %llu, calls %llu to %llu: %lld calls in %.1f s, %d thread%s\n",
                static_cast<unsigned long long>(s.seed), static_cast<unsigned long long>(s.first),
                static_cast<unsigned long long>(next - 1), static_cast<long long>(tally->calls),
                elapsed(), s.threads, s.threads == 1 ? "" : "s");
    std::printf("  returned %lld, refused %lld\n", static_cast<long long>(tally->returned),
                static_cast<long long>(tally->refused));
    for (int k = 0; k <= maxErrors; ++k) {
        if (tally->refusedBy[k] == 0) continue;
        std::printf("    %6lld %s\n", static_cast<long long>(tally->refusedBy[k]),
                    k < fuzzErrorCount() ? fuzzErrorMessage(k) : "(other identifiers)");
    }
    if (tally->refusedByHost > 0)
        std::printf("    %6lld null inputs, refused by the host\n",
                    static_cast<long long>(tally->refusedByHost));
    std::printf("  largest scaled residuals:\n");
    // Low-rank runs print no routes; their residuals are on another scale and have their own line
    // below.
    for (int route = 0; route < (s.lowRank ? 0 : 6); ++route) {
        double judged = 0.0, unjudged = 0.0;
        int64_t count = 0;
        // Goes over all slots, whatever the number of threads: unused ones are still zero and
        // change neither maximum nor count.
        for (int t = 0; t < maxThreads; ++t) {
            judged = std::max(judged, tally->worstJudged[t][route]);
            unjudged = std::max(unjudged, tally->worstUnjudged[t][route]);
            count += tally->judgedOn[t][route];
        }
        std::printf("    %-14s %9.3g of %6lld judged (bound %g), %9.3g of the others\n",
                    fuzzRouteName(route), judged, static_cast<long long>(count), residualThreshold,
                    unjudged);
    }
    if (s.lowRank) {
        double worst = 0.0;
        int64_t count = 0;
        for (int t = 0; t < maxThreads; ++t) {
            worst = std::max(worst, tally->worstLowRank[t]);
            count += tally->lowRankJudged[t];
        }
        // The bound is given as a formula because it depends on the order n of each call, so no
        // single number holds for the whole run.
        std::printf("    %-14s %9.3g of %6lld judged (||R||_F / ||B||_F^2; bound sqrt(n) 1e-10)\n",
                    "low-rank", worst, static_cast<long long>(count));
    }
    const char* environment = std::getenv("OPENBLAS_NUM_THREADS");
    // The option is named first because runCalls applies it in the process itself; the environment
    // variable is shown only when the option was not given.
    const std::string blas = s.blasThreads > 0 ? std::to_string(s.blasThreads)
                             : environment     ? std::string("OPENBLAS_NUM_THREADS=") + environment
                                               : "the library's default";
    std::printf("  BLAS threads: %s\n", blas.c_str());
    std::printf("  checks left out: %s\n", s.skipped.empty() ? "none" : s.skipped.c_str());
    std::printf("  route: %s\n", s.options.route.empty()
                                     ? "the module's, called as it stands"
                                     : ("the call layer's " + s.options.route).c_str());
    std::printf("  findings: %lld\n", static_cast<long long>(tally->findings));
    // 0 without findings and 1 with some; 2 stands for a usage or setup error.
    return tally->findings == 0 ? 0 : 1;
}
