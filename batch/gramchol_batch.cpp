#include "batch/gramchol_batch.h"

#include <dlfcn.h>
#include <fcntl.h>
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

namespace {

void setReport(TvCallReport& report, const char* identifier, const char* message) {
    std::snprintf(report.identifier, sizeof report.identifier, "%s", identifier);
    std::snprintf(report.message, sizeof report.message, "%s", message);
    report.blocksTaken = report.blocksReleased = report.blocksReclaimed = 0;
}

size_t elementCount(int32_t rows, int32_t columns) {
    return static_cast<size_t>(rows) * static_cast<size_t>(columns);
}

// Copies a view into the host's layout: column-major, real and imaginary
// parts apart.
void copyToHost(const GramcholMatrixView& m, double* real, double* imag) {
    const bool complex = m.complex != 0;
    if (!complex && m.rowStride == 1 && m.columnStride == m.rows) {
        std::memcpy(real, m.data, elementCount(m.rows, m.columns) * sizeof(double));
        return;
    }
    const int64_t width = complex ? 2 : 1;
    size_t k = 0;
    for (int64_t j = 0; j < m.columns; ++j) {
        const double* column = m.data + j * m.columnStride * width;
        for (int64_t i = 0; i < m.rows; ++i, ++k) {
            const double* element = column + i * m.rowStride * width;
            real[k] = element[0];
            if (complex) imag[k] = element[1];
        }
    }
}

// Copies the host's n x n factor into the caller's layout.
void copyFromHost(const double* real, const double* imag, int32_t n, double* u, int64_t rowStride,
                  int64_t columnStride) {
    const int64_t width = imag ? 2 : 1;
    if (!imag && rowStride == 1 && columnStride == n) {
        std::memcpy(u, real, elementCount(n, n) * sizeof(double));
        return;
    }
    size_t k = 0;
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t i = 0; i < n; ++i, ++k) {
            double* element = u + (i * rowStride + j * columnStride) * width;
            element[0] = real[k];
            if (imag) element[1] = imag[k];
        }
    }
}

// One input slot of a worker. The value is kept from problem to problem
// while the shape and complexity stay the same (the module never writes
// its inputs), so that a batch of equal problems allocates once.
class InputSlot {
  public:
    InputSlot() = default;
    InputSlot(const InputSlot&) = delete;
    InputSlot& operator=(const InputSlot&) = delete;
    ~InputSlot() { tvDestroy(value_); }

    // The host value holding the matrix, or null when the host refuses it.
    TvValue* hold(const GramcholMatrixView& m) {
        const bool complex = m.complex != 0;
        if (!value_ || m.rows != rows_ || m.columns != columns_ || complex != complex_) {
            tvDestroy(value_);
            value_ = tvNewArray(TV_CLASS_DOUBLE, m.rows, m.columns, complex ? 1 : 0);
            rows_ = m.rows;
            columns_ = m.columns;
            complex_ = complex;
            if (!value_) return nullptr;
        }
        if (elementCount(m.rows, m.columns) > 0)
            copyToHost(m, tvRealData(value_), tvImagData(value_));
        return value_;
    }

  private:
    TvValue* value_ = nullptr;
    int32_t rows_ = 0, columns_ = 0;
    bool complex_ = false;
};

// What one thread needs to solve problems: the domain text and the input slots.
class Worker {
  public:
    explicit Worker(TvModule* module, const char* domain)
        : module_(module), domain_(tvNewText(domain)) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { tvDestroy(domain_); }

    // Solves the problem; false with the report filled when it failed.
    bool solve(const GramcholProblem& p, TvCallReport& report) {
        if (!domain_) {
            setReport(report, "tv:OutOfMemory", "the host cannot hold the domain text.");
            return false;
        }
        const struct {
            InputSlot& slot;
            const GramcholMatrixView& view;
            const char* name;
        } inputs[] = {{a_, p.a, "A"}, {e_, p.e, "E"}, {b_, p.b, "B"}};
        TvValue* values[4] = {domain_, nullptr, nullptr, nullptr};
        for (int i = 0; i < 3; ++i) {
            const GramcholMatrixView& m = inputs[i].view;
            if (m.rows < 0 || m.columns < 0 || m.complex < 0 || m.complex > 1) {
                setReport(report, "tv:InvalidArgument",
                          "Invalid size or complexity for a new matrix.");
                return false;
            }
            if (elementCount(m.rows, m.columns) > 0 && !m.data) {
                setReport(report, "tv:InvalidCall", "a matrix with elements has no data.");
                return false;
            }
            values[i + 1] = inputs[i].slot.hold(m);
            if (!values[i + 1]) {
                char message[160];
                std::snprintf(message, sizeof message,
                              "the host cannot allocate a %d x %d %s matrix (%s).", m.rows,
                              m.columns, m.complex ? "complex" : "real", inputs[i].name);
                setReport(report, "tv:OutOfMemory", message);
                return false;
            }
        }
        TvValue* output = nullptr;
        if (tvCall(module_, 1, &output, 4, values, &report) != 0) return false;
        const int32_t n = p.a.rows;
        const bool complex = p.a.complex || p.b.complex;
        const bool fits = output && tvShape(output)[0] == n && tvColumnCount(output) == n &&
                          tvIsComplex(output) == complex && (p.u || n == 0);
        if (fits && n > 0) {
            copyFromHost(tvRealData(output), complex ? tvImagData(output) : nullptr, n, p.u,
                         p.uRowStride, p.uColumnStride);
        } else if (!output) {
            setReport(report, "gramchol:UnexpectedResult", "the module returned no result");
        } else if (!fits) {
            setReport(report, "gramchol:UnexpectedResult",
                      "the module returned a result of another shape or type than n x n");
        }
        tvDestroy(output);
        return fits;
    }

  private:
    TvModule* module_;
    TvValue* domain_;
    InputSlot a_, e_, b_;
};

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

// One worker's loop: solves the problems dealt to it from next, chunk by
// chunk. With base, the problems' pointers are offsets into the mapping at
// base.
// Each finished chunk is counted in finished, when given.
void solveDealt(TvModule* module, const char* domain, GramcholProblem* problems, int64_t count,
                std::atomic<int64_t>& next, int64_t chunk, ReportTable& table, char* base,
                std::atomic<int64_t>* finished = nullptr) {
    Worker worker(module, domain);
    TvCallReport report;
    for (;;) {
        const int64_t first = next.fetch_add(chunk);
        if (first >= count) break;
        const int64_t last = std::min(count, first + chunk);
        for (int64_t i = first; i < last; ++i) {
            GramcholProblem p = problems[i];
            if (base) {
                p.a.data = rebased(p.a.data, base);
                p.e.data = rebased(p.e.data, base);
                p.b.data = rebased(p.b.data, base);
                p.u = rebased(p.u, base);
            }
            problems[i].outcome = worker.solve(p, report) ? 0 : table.add(report);
        }
        if (finished) finished->fetch_add(last - first, std::memory_order_release);
    }
}

// OpenBLAS's thread count, found at run time in the BLAS the process has
// loaded (the generic libblas.so.3 may be OpenBLAS or another BLAS).
struct OpenBlasThreads {
    int (*get)() = nullptr;
    void (*set)(int) = nullptr;
    int (*parallel)() = nullptr;  // 0 sequential, 1 pthreads, 2 OpenMP

    OpenBlasThreads() {
        for (const char* name : {"libblas.so.3", "libopenblas.so.0", "libopenblas.so"}) {
            void* library = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
            if (!library) continue;
            get = reinterpret_cast<int (*)()>(dlsym(library, "openblas_get_num_threads"));
            set = reinterpret_cast<void (*)(int)>(dlsym(library, "openblas_set_num_threads"));
            parallel = reinterpret_cast<int (*)()>(dlsym(library, "openblas_get_parallel"));
            dlclose(library);  // still loaded by the module that needs it
            if (get && set) return;
            get = nullptr;
            set = nullptr;
        }
    }
    bool perThread() const { return parallel && parallel() == 2; }
};

const OpenBlasThreads& openBlas() {
    static const OpenBlasThreads threads;
    return threads;
}

// One BLAS thread while any batch runs; the count before the first is
// restored when the last ends. OpenBLAS's count is process-wide (with
// OpenMP it is per thread, so each worker also sets its own).
class OneBlasThread {
  public:
    explicit OneBlasThread(bool active) : active_(active && openBlas().set) {
        if (!active_) return;
        std::lock_guard<std::mutex> lock(mutex());
        if (users()++ == 0) {
            saved() = openBlas().get();
            openBlas().set(1);
        }
    }
    OneBlasThread(const OneBlasThread&) = delete;
    OneBlasThread& operator=(const OneBlasThread&) = delete;
    ~OneBlasThread() {
        if (!active_) return;
        std::lock_guard<std::mutex> lock(mutex());
        if (--users() == 0) openBlas().set(saved());
    }

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static int& users() {
        static int n = 0;
        return n;
    }
    static int& saved() {
        static int n = 1;
        return n;
    }
    bool active_;
};

int32_t availableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
}

// ---- worker processes ----
//
// OpenBLAS (0.3.21 as Debian builds it) takes one process-wide lock in the
// buffer allocator of every level-3 call, so threads of one process solving
// small problems spend most of their time waiting for each other. Worker
// processes have their own: for a batch large enough to pay for starting
// them, the problems are copied into a shared mapping, and helper processes
// (gramchol_batch_worker, beside this library) solve them with the calling
// thread. Each loads the module afresh; nothing is forked from the caller.

// Processes pay for copying the problems in and the factors out, and for
// starting; they gain where the lock dominates: many small problems. On 15
// cores, order 10 ran about twice as fast on processes, order 20 alike,
// order 30 and above slower than on threads.
constexpr int64_t kProblemsPerProcess = 64;
constexpr int64_t kLargestMeanOrderForProcesses = 20;

bool suitsProcesses(const GramcholProblem* problems, int64_t count, int64_t workers) {
    if (count < kProblemsPerProcess * workers) return false;
    int64_t orders = 0;
    for (int64_t i = 0; i < count; ++i) orders += std::max(problems[i].a.rows, 0);
    return orders <= kLargestMeanOrderForProcesses * count;
}
constexpr uint64_t kSharedMagic = 0x67726d63686f6c31;  // "grmchol1"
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
    std::atomic<int32_t> ready;  // the problems are in place
    std::atomic<int64_t> next;
    std::atomic<int64_t> finished;  // problems solved or failed
    char domain[64];
};
static_assert(std::atomic<int32_t>::is_always_lock_free &&
                  std::atomic<int64_t>::is_always_lock_free,
              "the shared counters must work across processes");

// Bytes of a dense copy of a matrix view (0 for an invalid one), or false
// when the size does not fit in 64 bits.
bool denseBytes(const GramcholMatrixView& m, uint64_t& bytes) {
    bytes = 0;
    if (m.rows <= 0 || m.columns <= 0 || !m.data) return true;
    const uint64_t width = m.complex ? 2 : 1;
    return !__builtin_mul_overflow(static_cast<uint64_t>(m.rows) * static_cast<uint64_t>(m.columns),
                                   width * sizeof(double), &bytes);
}

// Whether the elements fill rows x columns consecutive places, by columns
// or by rows.
bool isDense(int64_t rows, int64_t columns, int64_t rowStride, int64_t columnStride) {
    return (rowStride == 1 && columnStride == rows) || (columnStride == 1 && rowStride == columns);
}

// The view of a dense copy of m at offset in the mapping (in m's own order
// when m is dense, by columns otherwise); advances offset past it. A view
// without elements or data, or an invalid one, keeps no data (the worker
// refuses the ones that need it, as it would the original).
GramcholMatrixView packedView(const GramcholMatrixView& m, uint64_t& offset) {
    uint64_t bytes = 0;
    denseBytes(m, bytes);
    GramcholMatrixView view = m;
    view.data = nullptr;
    if (bytes == 0) return view;
    if (!isDense(m.rows, m.columns, m.rowStride, m.columnStride)) {
        view.rowStride = 1;
        view.columnStride = m.rows;
    }
    view.data = reinterpret_cast<const double*>(offset);
    offset += (bytes + 63) / 64 * 64;
    return view;
}

// Copies the elements of m to where the packed view of them lies.
void copyPacked(const GramcholMatrixView& m, const GramcholMatrixView& view, char* base) {
    if (!view.data) return;
    double* target = const_cast<double*>(rebased(view.data, base));
    const int64_t width = m.complex ? 2 : 1;
    if (view.rowStride == m.rowStride && view.columnStride == m.columnStride) {
        std::memcpy(target, m.data,
                    static_cast<size_t>(m.rows * m.columns * width) * sizeof(double));
        return;
    }
    size_t k = 0;
    for (int64_t j = 0; j < m.columns; ++j) {
        for (int64_t i = 0; i < m.rows; ++i) {
            const double* element = m.data + (i * m.rowStride + j * m.columnStride) * width;
            for (int64_t w = 0; w < width; ++w) target[k++] = element[w];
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
    if (!dladdr(reinterpret_cast<void*>(&gramcholSolveOne), &info) || !info.dli_fname) return "";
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

// Solves the problems on workers - 1 helper processes and the calling
// thread. Returns the number of failed problems, or -1 when no helper
// could be started (nothing is written then).
int64_t solveInProcesses(TvModule* module, const char* modulePath, const char* domain,
                         GramcholProblem* problems, int64_t count, int64_t workers,
                         TvCallReport* reports, int32_t reportCapacity, int32_t* reportCount) {
    if (std::strlen(domain) >= sizeof(SharedHeader::domain)) return -1;
    const std::string program = workerProgram();
    if (program.empty()) return -1;

    // The mapping: header, problems, reports, then the matrices and factors.
    const auto rounded = [](uint64_t b) { return (b + 63) / 64 * 64; };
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
        if (p.a.rows == p.a.columns && p.a.rows > 0 && p.u) {
            GramcholMatrixView factor = {
                p.u, 1, p.a.rows, p.a.rows, p.a.rows, p.a.complex || p.b.complex, 0};
            uint64_t b = 0;
            if (!denseBytes(factor, b) || __builtin_add_overflow(bytes, rounded(b), &bytes))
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
    const std::vector<std::string> environment = workerEnvironment();
    std::vector<char*> envp;
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const std::string fdText = std::to_string(kWorkerFd);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(fdText.c_str()),
                    const_cast<char*>(modulePath), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 onto another number clears close-on-exec on the copy.
    int source = shared.fd;
    int moved = -1;
    if (source == kWorkerFd) {
        moved = fcntl(source, F_DUPFD_CLOEXEC, 10);
        source = moved;
    }
    posix_spawn_file_actions_adddup2(&actions, source, kWorkerFd);
    std::vector<pid_t> helpers;
    for (int64_t w = 1; w < workers && source >= 0; ++w) {
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0)
            helpers.push_back(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (moved >= 0) close(moved);
    if (helpers.empty()) return -1;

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
        q.u = nullptr;
        if (p.a.rows == p.a.columns && p.a.rows > 0 && p.u) {
            // The factor in the caller's order where that is dense, so that
            // it goes back in one piece.
            q.u = reinterpret_cast<double*>(offset);
            if (!isDense(p.a.rows, p.a.rows, p.uRowStride, p.uColumnStride)) {
                q.uRowStride = 1;
                q.uColumnStride = p.a.rows;
            }
            offset += rounded(static_cast<uint64_t>(p.a.rows) * p.a.rows *
                              ((p.a.complex || p.b.complex) ? 2 : 1) * sizeof(double));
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

    // The calling thread works too.
    ReportTable table(reinterpret_cast<TvCallReport*>(base + reportsOffset), reportCapacity,
                      &header->reportCount, &header->reportLock);
    solveDealt(module, domain, sharedProblems, count, header->next, header->chunk, table, base,
               &header->finished);
    // Until every problem is finished or every helper has ended (one that
    // ended early left its unsolved problems marked as such). The helpers
    // are watched without relying on waitpid alone, which a caller that
    // ignores SIGCHLD has no use of.
    std::vector<bool> ended(helpers.size(), false);
    for (;;) {
        if (header->finished.load(std::memory_order_acquire) >= count) break;
        bool allEnded = true;
        for (size_t h = 0; h < helpers.size(); ++h) {
            if (!ended[h]) {
                int status = 0;
                const pid_t reaped = waitpid(helpers[h], &status, WNOHANG);
                ended[h] = reaped == helpers[h] || (reaped < 0 && errno == ECHILD &&
                                                    kill(helpers[h], 0) != 0 && errno == ESRCH);
            }
            allEnded = allEnded && ended[h];
        }
        if (allEnded) break;
        usleep(100);
    }
    for (size_t h = 0; h < helpers.size(); ++h) {
        int status = 0;
        while (!ended[h] && waitpid(helpers[h], &status, 0) < 0 && errno == EINTR) {
        }
    }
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
            GramcholProblem& p = problems[i];
            const GramcholProblem& q = sharedProblems[i];
            if (p.outcome != 0 || !q.u) continue;
            const int64_t n = p.a.rows;
            const int64_t width = (p.a.complex || p.b.complex) ? 2 : 1;
            const double* factor = rebased(q.u, base);
            if (q.uRowStride == p.uRowStride && q.uColumnStride == p.uColumnStride) {
                std::memcpy(p.u, factor, static_cast<size_t>(n * n * width) * sizeof(double));
                continue;
            }
            for (int64_t j = 0; j < n; ++j) {
                for (int64_t r = 0; r < n; ++r) {
                    double* element = p.u + (r * p.uRowStride + j * p.uColumnStride) * width;
                    for (int64_t w = 0; w < width; ++w)
                        element[w] = factor[(j * n + r) * width + w];
                }
            }
        }
    });
    const int32_t kept = std::min(header->reportCount, reportCapacity);
    for (int32_t r = 0; r < kept; ++r)
        reports[r] = reinterpret_cast<TvCallReport*>(base + reportsOffset)[r];
    *reportCount = kept;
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
            if (openBlas().set) openBlas().set(1);
            auto* problems = reinterpret_cast<GramcholProblem*>(base + header->problemsOffset);
            ReportTable table(reinterpret_cast<TvCallReport*>(base + header->reportsOffset),
                              header->reportCapacity, &header->reportCount, &header->reportLock);
            solveDealt(module, header->domain, problems, header->count, header->next, header->chunk,
                       table, base, &header->finished);
            status = 0;
        }
    }
    munmap(base, bytes);
    return status;
}

int64_t gramcholSolveMany(TvModule* module, const char* modulePath, const char* domain,
                          GramcholProblem* problems, int64_t count, int32_t workers,
                          int32_t options, TvCallReport* reports, int32_t reportCapacity,
                          int32_t* reportCount) {
    if (!module || !domain || (!problems && count > 0) || count < 0 || reportCapacity < 0 ||
        (!reports && reportCapacity > 0) || !reportCount)
        return -1;
    *reportCount = 0;
    if (count == 0) return 0;
    const int64_t threads = std::min<int64_t>(count, workers > 0 ? workers : availableProcessors());
    const bool limitBlas = (options & GRAMCHOL_BATCH_KEEP_BLAS_THREADS) == 0;
    OneBlasThread blasGuard(limitBlas);

    const bool inProcesses = modulePath && threads > 1 && limitBlas &&
                             (options & GRAMCHOL_BATCH_THREADS) == 0 &&
                             suitsProcesses(problems, count, threads);
    if (inProcesses) {
        const int64_t failed = solveInProcesses(module, modulePath, domain, problems, count,
                                                threads, reports, reportCapacity, reportCount);
        if (failed >= 0) return failed;
        *reportCount = 0;  // no worker could be started: threads do it all
    }

    std::atomic<int64_t> next{0};
    const int64_t chunk = chunkFor(count, threads);
    std::atomic<int32_t> lock{0};
    ReportTable table(reports, reportCapacity, reportCount, &lock);
    auto work = [&]() {
        if (limitBlas && openBlas().set && openBlas().perThread()) openBlas().set(1);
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
    int64_t failed = 0;
    for (int64_t i = 0; i < count; ++i) failed += problems[i].outcome != 0;
    return failed;
}

int32_t gramcholSolveOne(TvModule* module, const char* domain, GramcholProblem* problem,
                         TvCallReport* report) {
    if (!module || !domain || !problem) return -1;
    TvCallReport local;
    TvCallReport& out = report ? *report : local;
    Worker worker(module, domain);
    const bool solved = worker.solve(*problem, out);
    problem->outcome = solved ? 0 : 1;
    return solved ? 0 : 1;
}
