/*
 * Lays out a batch of matrix problems in one memory-file mapping that processes may map at
 * different addresses. SharedBatch::create first adds up the size of each section, then walks the
 * problems again to replace their pointers with offsets from the mapping's base. copyInputsIn and
 * copyFactorsOut rebase those offsets to move matrices in and factors out. The free functions find
 * the sections from the header alone, so a process needs just its own base address to take part.
 */
#include "batch/shared_batch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "batch/dealing.h"
#include "calls/caller.h"

namespace {

// Rounds up to a multiple of 64, so that sections and matrix copies start on 64-byte boundaries of
// the mapping: 1 gives 64, 64 stays 64 and 65 gives 128.
uint64_t rounded(uint64_t bytes) { return (bytes + 63) / 64 * 64; }

// One complex matrix among A and B is enough to make the factor complex; E has no say.
bool isComplexFactor(const GramcholProblem& p) { return p.a.complex || p.b.complex; }

// Whether the factor has somewhere to go in the caller's memory; a problem
// without gets no room in the mapping, and the helper refuses it as the
// calling process would.
bool hasFactor(const GramcholProblem& p) {
    return p.a.rows == p.a.columns && p.a.rows > 0 && p.u.real && (!isComplexFactor(p) || p.u.imag);
}

// Whether a view has elements and data to copy.
bool hasData(const GramcholMatrixView& m) {
    return m.rows > 0 && m.columns > 0 && m.real && (!m.complex || m.imag);
}

// A null pointer passes, so a real view without an imaginary part counts as aligned.
bool aligned(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(double) == 0; }

// Adds the rounded bytes of a dense rows x columns copy to total; false when
// it does not fit in 64 bits.
bool addDense(int64_t rows, int64_t columns, bool complex, uint64_t& total) {
    // For example, a complex 3 x 5 copy needs 30 doubles, or 240 bytes, and adds 256 to total.
    uint64_t bytes = 0;
    return !__builtin_mul_overflow(static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns),
                                   (complex ? 2 : 1) * sizeof(double), &bytes) &&
           !__builtin_add_overflow(total, rounded(bytes), &total);
}

bool copied(const GramcholMatrixView& m) {
    return hasData(m) && aligned(m.real) && aligned(m.imag);
}

// The view of m's copy at offset, advancing offset past it. A view that is
// not copied keeps what makes the helper refuse it as the calling process
// would: no data, or data that is not aligned (never read).
GramcholMatrixView placedView(const GramcholMatrixView& m, uint64_t& offset) {
    GramcholMatrixView view = m;
    view.real = view.imag = nullptr;
    if (!hasData(m)) return view;
    if (!copied(m)) {
        // Address 1 is not null but is no multiple of a double's alignment, so it can stand for
        // whatever misaligned pointer the caller gave.
        view.real = view.imag = reinterpret_cast<const double*>(uintptr_t{1});
        return view;
    }
    view.rowStride = 1;
    view.columnStride = m.rows;
    // From here the pointers hold offsets and must be rebased before use. For a complex 4 x 3 view
    // at offset 1024, the real part is at 1024, the imaginary part at 1024 + 12 * 8 = 1120, and
    // the next copy goes to 1216.
    view.real = reinterpret_cast<const double*>(offset);
    if (m.complex) view.imag = view.real + static_cast<int64_t>(m.rows) * m.columns;
    // The result can be ignored: create has already added the same sizes without overflow.
    addDense(m.rows, m.columns, m.complex != 0, offset);
    return view;
}

}  // namespace

SharedMapping::SharedMapping(uint64_t bytes) : bytes_(bytes) {
    fd_ = static_cast<int>(syscall(SYS_memfd_create, "gramchol-batch", MFD_CLOEXEC));
    // A failure here or in mmap leaves base_ null, which is how the caller learns of it; the
    // destructor still closes a descriptor that was opened.
    if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(bytes)) != 0) return;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p != MAP_FAILED) base_ = static_cast<char*>(p);
}

SharedMapping::~SharedMapping() {
    if (base_) munmap(base_, bytes_);
    if (fd_ >= 0) close(fd_);
}

SharedBatch* SharedBatch::create(const char* domain, const GramcholProblem* problems, int64_t count,
                                 int32_t reportCapacity, int64_t orderCapacity, int64_t workers) {
    uint64_t bytes = rounded(sizeof(SharedHeader));
    const uint64_t problemsOffset = bytes;
    bytes += rounded(static_cast<uint64_t>(count) * sizeof(GramcholProblem));
    const uint64_t reportsOffset = bytes;
    bytes += rounded(static_cast<uint64_t>(reportCapacity) * sizeof(TvCallReport));
    const uint64_t orderOffset = bytes;
    bytes += rounded(static_cast<uint64_t>(orderCapacity) * sizeof(int64_t));
    const uint64_t dataOffset = bytes;
    // This pass must count the same matrices as the placing loop below, by the same tests;
    // otherwise the last views would reach past the end of the mapping.
    for (int64_t i = 0; i < count; ++i) {
        const GramcholProblem& p = problems[i];
        for (const GramcholMatrixView* m : {&p.a, &p.e, &p.b}) {
            if (copied(*m) && !addDense(m->rows, m->columns, m->complex != 0, bytes))
                return nullptr;
        }
        if (hasFactor(p) && !addDense(p.a.rows, p.a.rows, isComplexFactor(p), bytes))
            return nullptr;
    }
    SharedBatch* batch = new (std::nothrow) SharedBatch(bytes);
    // Deleting null does nothing, so one branch serves both a failed allocation and a failed
    // mapping.
    if (!batch || !batch->base()) {
        delete batch;
        return nullptr;
    }
    char* base = batch->base();
    // The braces zero the counters and roundOrdered, so the first round takes the problems in
    // their own order.
    auto* header = new (base) SharedHeader{};
    header->magic = kSharedMagic;
    header->bytes = bytes;
    header->count = count;
    header->problemsOffset = problemsOffset;
    header->reportsOffset = reportsOffset;
    header->orderOffset = orderOffset;
    header->reportCapacity = reportCapacity;
    initReportTable(header->reportTable);
    header->roundCount = count;
    header->chunk = chunkFor(count, workers);
    std::snprintf(header->domain, sizeof header->domain, "%s", domain);

    GramcholProblem* shared = batch->problems();
    uint64_t offset = dataOffset;
    for (int64_t i = 0; i < count; ++i) {
        const GramcholProblem& p = problems[i];
        GramcholProblem& q = shared[i];
        q = p;
        q.a = placedView(p.a, offset);
        q.e = placedView(p.e, offset);
        q.b = placedView(p.b, offset);
        // The caller's factor pointers mean nothing in another process. Without room for a factor
        // the view stays null, and copyFactorsOut skips it.
        q.u = GramcholFactorView{};
        if (hasFactor(p)) {
            const int64_t n = p.a.rows;
            q.u.real = reinterpret_cast<double*>(offset);
            if (isComplexFactor(p)) q.u.imag = q.u.real + n * n;
            q.u.rowStride = 1;
            q.u.columnStride = n;
            addDense(n, n, isComplexFactor(p), offset);
        }
        q.outcome = kNotStarted;
    }
    return batch;
}

GramcholProblem* sharedProblems(char* base) {
    return reinterpret_cast<GramcholProblem*>(base + sharedHeader(base).problemsOffset);
}

ReportTable sharedReportTable(char* base) {
    SharedHeader& h = sharedHeader(base);
    return ReportTable(reinterpret_cast<TvCallReport*>(base + h.reportsOffset), h.reportCapacity,
                       &h.reportTable);
}

Deal sharedRound(char* base) {
    SharedHeader& h = sharedHeader(base);
    const int64_t* order =
        h.roundOrdered ? reinterpret_cast<int64_t*>(base + h.orderOffset) : nullptr;
    // The deal points at the header's own next and copied counters, so workers in different
    // processes advance and watch the same ones.
    return Deal{sharedProblems(base), order, h.roundCount, &h.next, h.chunk, base, &h.copied};
}

void SharedBatch::copyInputsIn(const GramcholProblem* problems) const {
    const GramcholProblem* shared = this->problems();
    SharedHeader& h = header();
    for (int64_t i = 0; i < h.count; ++i) {
        // With 10 problems and chunks of 4, copied takes the values 0, 4, 8 and at last 10. The
        // release store makes the matrices written before it visible to a worker that reads the
        // count with acquire.
        if (i % h.chunk == 0) h.copied.store(i, std::memory_order_release);
        for (auto part : {&GramcholProblem::a, &GramcholProblem::e, &GramcholProblem::b}) {
            const GramcholMatrixView& m = problems[i].*part;
            // The same test gave the matrix its room in create, so the problems passed here must
            // be the ones create saw, unchanged in shape.
            if (!copied(m)) continue;
            double* real = const_cast<double*>(rebased((shared[i].*part).real, base()));
            calls::copyToHost(m, real, real + static_cast<int64_t>(m.rows) * m.columns);
        }
    }
    h.copied.store(h.count, std::memory_order_release);
}

void SharedBatch::copyFactorsOut(const GramcholProblem* problems, int64_t first,
                                 int64_t last) const {
    const GramcholProblem* shared = this->problems();
    for (int64_t i = first; i < last; ++i) {
        const GramcholFactorView& q = shared[i].u;
        if (shared[i].outcome != 0 || !q.real) continue;
        calls::copyFromHost(rebased(q.real, base()), rebased(q.imag, base()), problems[i].a.rows,
                            problems[i].u);
    }
}
