#include "batch/gramchol_batch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "batch/worker_process.h"
#include "calls/blas_threads.h"
#include "calls/caller.h"

namespace {

void setReport(TvCallReport& report, const char* identifier, const char* message) {
    std::snprintf(report.identifier, sizeof report.identifier, "%s", identifier);
    std::snprintf(report.message, sizeof report.message, "%s", message);
    report.blocksTaken = report.blocksReleased = report.blocksReclaimed = 0;
}

// The distinct errors of a batch. The table, its count and its lock may
// live in memory shared between processes, so the lock is a spin lock on a
// lock-free atomic (failures are rare, the lock is held briefly).
class ReportTable {
  public:
    ReportTable(TvCallReport* reports, int32_t capacity, int32_t* count, std::atomic<int32_t>* lock)
        : reports_(reports), capacity_(capacity), count_(count), lock_(lock) {}

    // The outcome for a failure with this report: 1 + its index in the table.
    int32_t add(const TvCallReport& report) {
        while (lock_->exchange(1, std::memory_order_acquire) != 0) std::this_thread::yield();
        int32_t outcome = -1;
        for (int32_t i = 0; i < *count_ && outcome < 0; ++i) {
            if (std::strcmp(reports_[i].identifier, report.identifier) == 0 &&
                std::strcmp(reports_[i].message, report.message) == 0)
                outcome = i + 1;
        }
        if (outcome < 0 && *count_ < capacity_) {
            reports_[*count_] = report;
            outcome = ++*count_;
        }
        lock_->store(0, std::memory_order_release);
        return outcome;
    }

  private:
    TvCallReport* reports_;
    int32_t capacity_;
    int32_t* count_;
    std::atomic<int32_t>* lock_;
};

// Problems are dealt out in chunks from a shared counter: small enough to
// balance uneven problems, large enough that the counter is not contended.
int64_t chunkFor(int64_t count, int64_t workers) {
    return std::clamp<int64_t>(count / (workers * 16), 1, 256);
}

// Adds base to a pointer that holds an offset into a shared mapping.
template <typename T>
T* rebased(T* offset, char* base) {
    return offset ? reinterpret_cast<T*>(base + reinterpret_cast<uintptr_t>(offset)) : nullptr;
}

GramcholMatrixView rebased(GramcholMatrixView m, char* base) {
    m.real = rebased(m.real, base);
    m.imag = rebased(m.imag, base);
    return m;
}

// Where a worker's loop counts its chunks, and when it stops early.
struct Dealing {
    std::atomic<int64_t>* finished = nullptr;  // every finished problem
    std::atomic<int64_t>* mine = nullptr;      // the problems of this kind of worker
    // Stop taking chunks once this many helpers have joined.
    const std::atomic<int32_t>* joined = nullptr;
    int32_t retireAt = INT32_MAX;
};

// One worker's loop: solves the problems dealt to it from next, chunk by
// chunk. With base, the problems' pointers are offsets into the mapping at
// base.
int64_t solveDealt(TvModule* module, const char* domain, GramcholProblem* problems, int64_t count,
                   std::atomic<int64_t>& next, int64_t chunk, ReportTable& table, char* base,
                   const Dealing& dealing = {}) {
    calls::Caller caller(module);
    TvCallReport report;
    std::atomic<int64_t>* finished = dealing.finished;
    std::atomic<int64_t>* mine = dealing.mine;
    int64_t taken = 0;
    for (;;) {
        if (dealing.joined && dealing.joined->load(std::memory_order_relaxed) >= dealing.retireAt)
            break;
        const int64_t first = next.fetch_add(chunk);
        if (first >= count) break;
        const int64_t last = std::min(count, first + chunk);
        for (int64_t i = first; i < last; ++i) {
            GramcholProblem p = problems[i];
            if (base) {
                p.a = rebased(p.a, base);
                p.e = rebased(p.e, base);
                p.b = rebased(p.b, base);
                p.u.real = rebased(p.u.real, base);
                p.u.imag = rebased(p.u.imag, base);
            }
            problems[i].outcome = caller.solve(domain, p, report) ? 0 : table.add(report);
        }
        // The helpers' share first: once finished reaches the count, a
        // helper may be ended at any moment.
        if (mine) mine->fetch_add(last - first, std::memory_order_relaxed);
        if (finished) finished->fetch_add(last - first, std::memory_order_release);
        taken += last - first;
    }
    return taken;
}

int32_t availableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

// ---- helper processes ----
//
// OpenBLAS (0.3.21 as Debian builds it) takes one process-wide lock in the
// buffer allocator of every level-3 call, so threads of one process solving
// small problems spend most of their time waiting for each other; and its
// serial build takes none, so that threads calling it at once corrupt each
// other's results. Helper processes have their own: the problems are copied
// into a shared mapping, and helper processes (gramchol_batch_worker,
// beside this library) solve them with the calling thread. Each loads the
// module afresh; nothing is forked from the caller.

// Processes pay for copying the problems in and the factors out, and for
// starting: each takes about 12 ms of processor time to load the module and
// OpenBLAS, time taken from the threads that solve meanwhile. They gain
// where the lock dominates, many small problems, once the batch is long
// enough to repay that: on 8 and 15 cores, order 10 from about 1000
// problems per worker on.
constexpr int64_t kProblemsPerProcess = 1000;
constexpr int64_t kLargestMeanOrderForProcesses = 20;

bool suitsProcesses(const GramcholProblem* problems, int64_t count, int64_t workers) {
    if (count < kProblemsPerProcess * workers) return false;
    int64_t orders = 0;
    for (int64_t i = 0; i < count; ++i) orders += std::max(problems[i].a.rows, 0);
    return orders <= kLargestMeanOrderForProcesses * count;
}
constexpr uint64_t kSharedMagic = 0x67726d63686f6c32;  // "grmchol2"
constexpr int kWorkerFd = 3;

struct SharedHeader {
    uint64_t magic;
    uint64_t bytes;
    int64_t count;
    int64_t chunk;
    uint64_t problemsOffset, reportsOffset;
    int32_t reportCapacity;
    int32_t reportCount;
    std::atomic<int32_t> reportLock;
    std::atomic<int32_t> ready;   // the problems are in place
    std::atomic<int32_t> joined;  // helpers that have loaded the module
    std::atomic<int64_t> next;
    std::atomic<int64_t> finished;         // problems solved or failed
    std::atomic<int64_t> solvedByHelpers;  // the helpers' share of them
    char domain[64];
};
static_assert(std::atomic<int32_t>::is_always_lock_free &&
                  std::atomic<int64_t>::is_always_lock_free,
              "the shared counters must work across processes");

uint64_t rounded(uint64_t bytes) { return (bytes + 63) / 64 * 64; }

// Bytes of a dense copy of a matrix (0 without elements or data), or false
// when the size does not fit in 64 bits.
bool denseBytes(int64_t rows, int64_t columns, bool complex, bool hasData, uint64_t& bytes) {
    bytes = 0;
    if (rows <= 0 || columns <= 0 || !hasData) return true;
    return !__builtin_mul_overflow(static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns),
                                   (complex ? 2 : 1) * sizeof(double), &bytes);
}

bool denseBytes(const GramcholMatrixView& m, uint64_t& bytes) {
    return denseBytes(m.rows, m.columns, m.complex != 0, m.real != nullptr, bytes);
}

// The view of a dense copy of m at offset in the mapping, by columns with
// the imaginary part after the real one; advances offset past it. A view
// without elements or data, or an invalid one, keeps no data (the helper
// refuses the ones that need it, as the calling process would).
GramcholMatrixView packedView(const GramcholMatrixView& m, uint64_t& offset) {
    uint64_t bytes = 0;
    denseBytes(m, bytes);
    GramcholMatrixView view = m;
    view.real = view.imag = nullptr;
    if (bytes == 0) return view;
    view.rowStride = 1;
    view.columnStride = m.rows;
    view.real = reinterpret_cast<const double*>(offset);
    if (m.complex) view.imag = view.real + static_cast<int64_t>(m.rows) * m.columns;
    offset += rounded(bytes);
    return view;
}

// Copies the elements of m to where the packed view of them lies.
void copyPacked(const GramcholMatrixView& m, const GramcholMatrixView& view, char* base) {
    if (!view.real) return;
    const int64_t size = static_cast<int64_t>(m.rows) * m.columns;
    double* real = const_cast<double*>(rebased(view.real, base));
    double* imag = m.complex ? real + size : nullptr;
    if (m.rowStride == 1 && m.columnStride == m.rows) {
        std::memcpy(real, m.real, static_cast<size_t>(size) * sizeof(double));
        if (imag) std::memcpy(imag, m.imag, static_cast<size_t>(size) * sizeof(double));
        return;
    }
    int64_t k = 0;
    for (int64_t j = 0; j < m.columns; ++j) {
        for (int64_t i = 0; i < m.rows; ++i, ++k) {
            const int64_t at = i * m.rowStride + j * m.columnStride;
            real[k] = m.real[at];
            if (imag) imag[k] = m.imag[at];
        }
    }
}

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

std::string workerProgram() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&gramcholSolveMany), &info) || !info.dli_fname) return "";
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
           "/gramchol_batch_worker";
    return access(path.c_str(), X_OK) == 0 ? path : "";
}

// The caller's environment with one BLAS thread.
std::vector<std::string> workerEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "OPENBLAS_NUM_THREADS=", 21) != 0 &&
            std::strncmp(*entry, "OMP_NUM_THREADS=", 16) != 0)
            environment.emplace_back(*entry);
    }
    environment.emplace_back("OPENBLAS_NUM_THREADS=1");
    environment.emplace_back("OMP_NUM_THREADS=1");
    return environment;
}

// A shared mapping of the given size, or null.
struct SharedMapping {
    int fd = -1;
    char* base = nullptr;
    uint64_t bytes = 0;
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;
    explicit SharedMapping(uint64_t size) : bytes(size) {
        fd = static_cast<int>(syscall(SYS_memfd_create, "gramchol-batch", MFD_CLOEXEC));
        if (fd < 0) return;
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) return;
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) base = static_cast<char*>(p);
    }
    ~SharedMapping() {
        if (base) munmap(base, bytes);
        if (fd >= 0) close(fd);
    }
};

// The helper processes of one batch, started by a thread of their own so
// that the calling process starts solving at once. Each is watched
// through a pidfd, which tells when it ended whatever the caller does with
// SIGCHLD and cannot name another process once it has.
class Helpers {
  public:
    Helpers(const std::string& program, const char* modulePath, int fd, int64_t count)
        : program_(program),
          modulePath_(modulePath),
          fdText_(std::to_string(kWorkerFd)),
          environment_(workerEnvironment()) {
        for (const std::string& entry : environment_)
            envp_.push_back(const_cast<char*>(entry.c_str()));
        envp_.push_back(nullptr);
        posix_spawn_file_actions_init(&actions_);
        // dup2 onto another number clears close-on-exec on the copy.
        if (fd == kWorkerFd) fd = moved_ = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        if (fd < 0 || posix_spawn_file_actions_adddup2(&actions_, fd, kWorkerFd) != 0) return;
        try {
            starter_ = std::thread([this, count] {
                for (int64_t h = 0; h < count && !stop_.load(std::memory_order_relaxed); ++h)
                    if (!start()) break;
                startingDone_.store(true);
            });
        } catch (const std::exception&) {
            startingDone_.store(true);  // none then: the calling process does the work
        }
    }
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
    // Ends the helpers still running (they hold no problem once every
    // problem is finished or they are no longer wanted) and reaps them.
    ~Helpers() {
        stopStarting();
        // All are signalled before any is waited for, so that they end
        // side by side. Without a pidfd a helper is waited for: its number
        // could name another process by now, for a caller that ignores
        // SIGCHLD.
        for (const Helper& helper : helpers_) {
            if (helper.pidfd >= 0)
                syscall(SYS_pidfd_send_signal, helper.pidfd, SIGKILL, nullptr, 0);
        }
        for (const Helper& helper : helpers_) {
            if (helper.pidfd >= 0) close(helper.pidfd);
            int status = 0;
            while (waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        posix_spawn_file_actions_destroy(&actions_);
        if (moved_ >= 0) close(moved_);
    }

    int32_t started() {
        stopStarting();
        return static_cast<int32_t>(helpers_.size());
    }
    // Waits until done() holds or every helper started has ended.
    template <typename Done>
    void waitUntil(const Done& done) {
        const timespec pause = {0, 100000};  // 0.1 ms
        while (!done()) {
            std::vector<pollfd> watched;
            std::vector<size_t> which;
            bool running = !startingDone_.load();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (size_t h = 0; h < helpers_.size(); ++h) {
                    Helper& helper = helpers_[h];
                    if (helper.ended) continue;
                    if (helper.pidfd >= 0) {
                        watched.push_back({helper.pidfd, POLLIN, 0});
                        which.push_back(h);
                    } else {
                        helper.ended = hasEnded(helper.pid);
                        running |= !helper.ended;
                    }
                }
            }
            if (watched.empty()) {
                if (!running) return;
                nanosleep(&pause, nullptr);
                continue;
            }
            if (ppoll(watched.data(), watched.size(), &pause, nullptr) < 0 && errno != EINTR)
                return;
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t k = 0; k < watched.size(); ++k)
                helpers_[which[k]].ended = (watched[k].revents & (POLLIN | POLLHUP)) != 0;
        }
    }

  private:
    struct Helper {
        pid_t pid;
        int pidfd;  // -1 where the system has none to give
        bool ended;
    };

    // Without a pidfd: whether the helper ended, also for a caller that
    // ignores SIGCHLD (the system then reaps children, and waitpid finds none).
    static bool hasEnded(pid_t pid) {
        int status = 0;
        const pid_t reaped = waitpid(pid, &status, WNOHANG);
        return reaped == pid || (reaped < 0 && errno == ECHILD && kill(pid, 0) != 0);
    }

    bool start() {
        char* argv[] = {const_cast<char*>(program_.c_str()), const_cast<char*>(fdText_.c_str()),
                        const_cast<char*>(modulePath_), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, program_.c_str(), &actions_, nullptr, argv, envp_.data()) != 0)
            return false;
        const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        std::lock_guard<std::mutex> lock(mutex_);
        helpers_.push_back({pid, pidfd, false});
        return true;
    }
    void stopStarting() {
        stop_.store(true);
        if (starter_.joinable()) starter_.join();
    }

    std::string program_;
    const char* modulePath_;
    std::string fdText_;
    std::vector<std::string> environment_;
    std::vector<char*> envp_;
    posix_spawn_file_actions_t actions_;
    int moved_ = -1;
    std::mutex mutex_;
    std::vector<Helper> helpers_;
    std::thread starter_;
    std::atomic<bool> stop_{false}, startingDone_{false};
};

bool hasFactor(const GramcholProblem& p) {
    return p.a.rows == p.a.columns && p.a.rows > 0 && p.u.real;
}

// Solves the problems on workers - 1 helper processes and the calling
// thread, with up to threads - 1 threads of this process standing in for
// the helpers until they join (and doing their work where none can be
// started); or, helpersOnly, on workers helpers, the calling thread solving
// only what they leave once all have ended. Returns the number of failed
// problems, or -1 when there is no helper program or shared memory
// (nothing is written then).
int64_t solveInProcesses(TvModule* module, const char* modulePath, const char* domain,
                         GramcholProblem* problems, int64_t count, int64_t workers, int64_t threads,
                         bool limitBlas, bool helpersOnly, TvCallReport* reports,
                         int32_t reportCapacity, int32_t* reportCount,
                         GramcholBatchStatistics& statistics) {
    if (std::strlen(domain) >= sizeof(SharedHeader::domain)) return -1;
    const std::string program = workerProgram();
    if (program.empty()) return -1;

    // The mapping: header, problems, reports, then the matrices and factors.
    uint64_t bytes = rounded(sizeof(SharedHeader));
    const uint64_t problemsOffset = bytes;
    bytes += rounded(static_cast<uint64_t>(count) * sizeof(GramcholProblem));
    const uint64_t reportsOffset = bytes;
    bytes += rounded(static_cast<uint64_t>(reportCapacity) * sizeof(TvCallReport));
    for (int64_t i = 0; i < count; ++i) {
        const GramcholProblem& p = problems[i];
        for (const GramcholMatrixView* m : {&p.a, &p.e, &p.b}) {
            uint64_t b = 0;
            if (!denseBytes(*m, b) || __builtin_add_overflow(bytes, rounded(b), &bytes)) return -1;
        }
        if (hasFactor(p)) {
            uint64_t b = 0;
            if (!denseBytes(p.a.rows, p.a.rows, p.a.complex || p.b.complex, true, b) ||
                __builtin_add_overflow(bytes, rounded(b), &bytes))
                return -1;
        }
    }
    SharedMapping shared(bytes);
    if (!shared.base) return -1;
    char* base = shared.base;
    auto* header = new (base) SharedHeader{};
    header->magic = kSharedMagic;
    header->bytes = bytes;
    header->count = count;
    header->chunk = chunkFor(count, workers);
    header->problemsOffset = problemsOffset;
    header->reportsOffset = reportsOffset;
    header->reportCapacity = reportCapacity;
    std::snprintf(header->domain, sizeof header->domain, "%s", domain);
    auto* sharedProblems = reinterpret_cast<GramcholProblem*>(base + problemsOffset);

    // The helpers start (and load the module) while the problems are copied.
    Helpers helpers(program, modulePath, shared.fd, helpersOnly ? workers : workers - 1);

    // Where everything goes, then the copies, on all the workers' cores.
    uint64_t offset =
        reportsOffset + rounded(static_cast<uint64_t>(reportCapacity) * sizeof(TvCallReport));
    for (int64_t i = 0; i < count; ++i) {
        const GramcholProblem& p = problems[i];
        GramcholProblem& q = sharedProblems[i];
        q = p;
        q.a = packedView(p.a, offset);
        q.e = packedView(p.e, offset);
        q.b = packedView(p.b, offset);
        q.u = GramcholFactorView{};
        if (hasFactor(p)) {
            // By columns, the imaginary part after the real one.
            const int64_t n = p.a.rows;
            const bool complex = p.a.complex || p.b.complex;
            q.u.real = reinterpret_cast<double*>(offset);
            if (complex) q.u.imag = q.u.real + n * n;
            q.u.rowStride = 1;
            q.u.columnStride = n;
            uint64_t b = 0;
            denseBytes(n, n, complex, true, b);
            offset += rounded(b);
        }
        q.outcome = INT32_MIN;  // not solved yet
    }
    inParallel(count, workers, [&](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; ++i) {
            copyPacked(problems[i].a, sharedProblems[i].a, base);
            copyPacked(problems[i].e, sharedProblems[i].e, base);
            copyPacked(problems[i].b, sharedProblems[i].b, base);
        }
    });
    header->ready.store(1, std::memory_order_release);

    // Threads of this process solve from the start, where the BLAS allows
    // them, each retiring when a helper has joined to take its place, so
    // that a short batch is done before the helpers are needed and a long
    // one ends up on them. The calling thread works to the end, then waits
    // for the problems the helpers hold (one that ended early left its
    // unsolved problems marked as such).
    ReportTable table(reinterpret_cast<TvCallReport*>(base + reportsOffset), reportCapacity,
                      &header->reportCount, &header->reportLock);
    std::vector<std::thread> pool;
    for (int64_t t = 1; t < threads; ++t) {
        Dealing dealing{&header->finished, nullptr, &header->joined, static_cast<int32_t>(t)};
        try {
            pool.emplace_back([=, &table] {
                if (limitBlas) calls::useOneBlasThreadOnThisThread();
                solveDealt(module, domain, sharedProblems, count, header->next, header->chunk,
                           table, base, dealing);
            });
        } catch (const std::exception&) {
            break;  // fewer threads: the helpers and the calling thread do their share
        }
    }
    const auto finishedAll = [&] {
        return header->finished.load(std::memory_order_acquire) >= count;
    };
    if (helpersOnly) helpers.waitUntil(finishedAll);
    const int64_t here = solveDealt(module, domain, sharedProblems, count, header->next,
                                    header->chunk, table, base, Dealing{&header->finished});
    for (std::thread& thread : pool) thread.join();
    helpers.waitUntil(finishedAll);
    statistics.threads = static_cast<int32_t>(pool.size()) + (here > 0 || !helpersOnly ? 1 : 0);
    statistics.helpers = helpers.started();
    std::atomic_thread_fence(std::memory_order_acquire);

    // Results back into the caller's buffers.
    TvCallReport lost;
    setReport(lost, "gramchol:WorkerFailed",
              "the worker process solving this problem ended before it was solved");
    int64_t failed = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int32_t outcome = sharedProblems[i].outcome;
        problems[i].outcome = outcome == INT32_MIN ? table.add(lost) : outcome;
        failed += problems[i].outcome != 0;
    }
    inParallel(count, workers, [&](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; ++i) {
            const GramcholProblem& p = problems[i];
            const GramcholFactorView& q = sharedProblems[i].u;
            if (p.outcome != 0 || !q.real) continue;
            const int64_t n = p.a.rows;
            const double* real = rebased(q.real, base);
            const double* imag = rebased(q.imag, base);
            for (int64_t j = 0, k = 0; j < n; ++j) {
                for (int64_t r = 0; r < n; ++r, ++k) {
                    const int64_t at = r * p.u.rowStride + j * p.u.columnStride;
                    p.u.real[at] = real[k];
                    if (imag) p.u.imag[at] = imag[k];
                }
            }
        }
    });
    const int32_t kept = std::min(header->reportCount, reportCapacity);
    for (int32_t r = 0; r < kept; ++r)
        reports[r] = reinterpret_cast<TvCallReport*>(base + reportsOffset)[r];
    *reportCount = kept;
    statistics.solvedByHelpers = header->solvedByHelpers.load(std::memory_order_acquire);
    return failed;
}

}  // namespace

int32_t gramcholBatchServe(int fd, const char* modulePath) {
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(SharedHeader))) return 2;
    const uint64_t bytes = static_cast<uint64_t>(info.st_size);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return 2;
    char* base = static_cast<char*>(p);
    auto* header = reinterpret_cast<SharedHeader*>(base);
    int32_t status = 2;
    if (header->magic == kSharedMagic && header->bytes == bytes) {
        TvModule* module = tvLoadModule(modulePath);
        const pid_t parent = getppid();
        while (module && header->ready.load(std::memory_order_acquire) == 0) {
            if (getppid() != parent) module = nullptr;  // the caller is gone
            usleep(50);
        }
        if (module) {
            gramcholSetBlasThreads(1);
            auto* problems = reinterpret_cast<GramcholProblem*>(base + header->problemsOffset);
            ReportTable table(reinterpret_cast<TvCallReport*>(base + header->reportsOffset),
                              header->reportCapacity, &header->reportCount, &header->reportLock);
            header->joined.fetch_add(1, std::memory_order_relaxed);
            solveDealt(module, header->domain, problems, header->count, header->next, header->chunk,
                       table, base, Dealing{&header->finished, &header->solvedByHelpers});
            status = 0;
        }
    }
    munmap(base, bytes);
    return status;
}

int64_t gramcholSolveMany(TvModule* module, const char* modulePath, const char* domain,
                          GramcholProblem* problems, int64_t count, int32_t workers,
                          int32_t options, TvCallReport* reports, int32_t reportCapacity,
                          int32_t* reportCount, GramcholBatchStatistics* statistics) {
    if (!module || !domain || (!problems && count > 0) || count < 0 || reportCapacity < 0 ||
        (!reports && reportCapacity > 0) || !reportCount)
        return -1;
    GramcholBatchStatistics local{};
    GramcholBatchStatistics& where = statistics ? *statistics : local;
    where = GramcholBatchStatistics{};
    *reportCount = 0;
    if (count == 0) return 0;
    int64_t threads = std::min<int64_t>(count, workers > 0 ? workers : availableProcessors());
    const bool limitBlas = (options & GRAMCHOL_BATCH_KEEP_BLAS_THREADS) == 0;
    calls::OneBlasThread blasGuard(limitBlas);

    // Threads may share the BLAS only where it is known to be thread-safe.
    const bool threadSafe = gramcholBlasIsThreadSafe() != 0;
    const bool helpersOnly = (options & GRAMCHOL_BATCH_HELPERS) != 0;
    const bool inProcesses =
        modulePath && threads > 1 && (options & GRAMCHOL_BATCH_THREADS) == 0 &&
        (helpersOnly || !threadSafe || (limitBlas && suitsProcesses(problems, count, threads)));
    if (inProcesses) {
        const int64_t failed =
            solveInProcesses(module, modulePath, domain, problems, count, threads,
                             threadSafe && !helpersOnly ? threads : 1, limitBlas, helpersOnly,
                             reports, reportCapacity, reportCount, where);
        if (failed >= 0) return failed;
        *reportCount = 0;  // no helper could be started: this process does it all
    }
    if (!threadSafe) threads = 1;

    std::atomic<int64_t> next{0};
    const int64_t chunk = chunkFor(count, threads);
    std::atomic<int32_t> lock{0};
    ReportTable table(reports, reportCapacity, reportCount, &lock);
    auto work = [&]() {
        if (limitBlas) calls::useOneBlasThreadOnThisThread();
        solveDealt(module, domain, problems, count, next, chunk, table, nullptr);
    };
    std::vector<std::thread> pool;
    try {
        for (int64_t t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::exception&) {
        // Fewer threads than asked for: the ones running share the work.
    }
    work();
    for (std::thread& thread : pool) thread.join();
    where.threads = static_cast<int32_t>(pool.size() + 1);
    int64_t failed = 0;
    for (int64_t i = 0; i < count; ++i) failed += problems[i].outcome != 0;
    return failed;
}
