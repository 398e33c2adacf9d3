#include "batch/gramchol_batch.h"

#include <dlfcn.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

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

// The distinct errors of a batch, in the caller's table.
class ReportTable {
  public:
    ReportTable(TvCallReport* reports, int32_t capacity) : reports_(reports), capacity_(capacity) {}

    // The outcome for a failure with this report: 1 + its index in the table.
    int32_t add(const TvCallReport& report) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int32_t i = 0; i < count_; ++i) {
            if (std::strcmp(reports_[i].identifier, report.identifier) == 0 &&
                std::strcmp(reports_[i].message, report.message) == 0)
                return i + 1;
        }
        if (count_ == capacity_) return -1;
        reports_[count_] = report;
        return ++count_;
    }
    int32_t count() const { return count_; }

  private:
    std::mutex mutex_;
    TvCallReport* reports_;
    int32_t capacity_;
    int32_t count_ = 0;
};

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

}  // namespace

int64_t gramcholSolveMany(TvModule* module, const char* domain, GramcholProblem* problems,
                          int64_t count, int32_t workers, int32_t options, TvCallReport* reports,
                          int32_t reportCapacity, int32_t* reportCount) {
    if (!module || !domain || (!problems && count > 0) || count < 0 || reportCapacity < 0 ||
        (!reports && reportCapacity > 0) || !reportCount)
        return -1;
    *reportCount = 0;
    if (count == 0) return 0;
    const int64_t threads = std::min<int64_t>(count, workers > 0 ? workers : availableProcessors());
    const bool limitBlas = (options & GRAMCHOL_BATCH_KEEP_BLAS_THREADS) == 0;
    OneBlasThread blasGuard(limitBlas);

    // Problems are dealt out in chunks: small enough to balance uneven
    // problems, large enough that the counter is not contended.
    const int64_t chunk = std::clamp<int64_t>(count / (threads * 16), 1, 256);
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> failed{0};
    ReportTable table(reports, reportCapacity);
    auto work = [&]() {
        if (limitBlas && openBlas().set && openBlas().perThread()) openBlas().set(1);
        Worker worker(module, domain);
        TvCallReport report;
        for (;;) {
            const int64_t first = next.fetch_add(chunk);
            if (first >= count) break;
            const int64_t last = std::min(count, first + chunk);
            for (int64_t i = first; i < last; ++i) {
                if (worker.solve(problems[i], report)) {
                    problems[i].outcome = 0;
                } else {
                    problems[i].outcome = table.add(report);
                    failed.fetch_add(1);
                }
            }
        }
    };
    std::vector<std::thread> pool;
    try {
        for (int64_t t = 1; t < threads; ++t) pool.emplace_back(work);
    } catch (const std::exception&) {
        // Fewer threads than asked for: the ones running share the work.
    }
    work();
    for (std::thread& thread : pool) thread.join();
    *reportCount = table.count();
    return failed.load();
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
