// A batch in memory shared with helper processes: a header, the problems
// (their pointers turned into offsets into the mapping), the report table,
// a list of problems for later rounds, and dense copies of the matrices
// and factors, by columns with the imaginary part after the real one.
#pragma once

#include <atomic>
#include <cstdint>

#include "batch/dealing.h"
#include "batch/report_table.h"
#include "calls/gramchol_calls.h"

constexpr uint64_t kSharedMagic = 0x67726d63686f6c33;  // "grmchol3"

struct SharedHeader {
    uint64_t magic;
    uint64_t bytes;
    int64_t count;
    uint64_t problemsOffset, reportsOffset, orderOffset;
    int32_t reportCapacity;
    ReportTableState reportTable;
    std::atomic<int32_t> ready;   // the problems' views are in place
    std::atomic<int64_t> copied;  // the first copied problems' inputs are in place
    std::atomic<int32_t> joined;  // helpers that have loaded the module
    // The round being dealt: the first roundCount problems listed at
    // orderOffset when roundOrdered, or all of them in order.
    int32_t roundOrdered;
    int64_t roundCount;
    int64_t chunk;
    std::atomic<int64_t> next;
    std::atomic<int64_t> finished;         // problems of the round finished
    std::atomic<int64_t> solvedByHelpers;  // the helpers' share of every round
    char domain[64];
};
static_assert(std::atomic<int32_t>::is_always_lock_free &&
                  std::atomic<int64_t>::is_always_lock_free,
              "the shared counters must work across processes");

// The parts of the batch mapped at base, for the caller and the helpers alike.
inline SharedHeader& sharedHeader(char* base) { return *reinterpret_cast<SharedHeader*>(base); }
GramcholProblem* sharedProblems(char* base);
ReportTable sharedReportTable(char* base);
// The round that the header describes.
Deal sharedRound(char* base);

// A mapping of a memory file, or none (base null) when the system refuses.
class SharedMapping {
  public:
    explicit SharedMapping(uint64_t bytes);
    SharedMapping(const SharedMapping&) = delete;
    SharedMapping& operator=(const SharedMapping&) = delete;
    ~SharedMapping();
    int fd() const { return fd_; }
    char* base() const { return base_; }

  private:
    int fd_ = -1;
    char* base_ = nullptr;
    uint64_t bytes_ = 0;
};

// The caller's batch laid out in a mapping: the header filled in, the
// shared problems' views pointing at their places (outcomes not started),
// nothing copied yet. Null when the sizes overflow or there is no mapping.
class SharedBatch {
  public:
    static SharedBatch* create(const char* domain, const GramcholProblem* problems, int64_t count,
                               int32_t reportCapacity, int64_t orderCapacity, int64_t workers);
    SharedBatch(const SharedBatch&) = delete;
    SharedBatch& operator=(const SharedBatch&) = delete;

    int fd() const { return mapping_.fd(); }
    char* base() const { return mapping_.base(); }
    SharedHeader& header() const { return sharedHeader(base()); }
    GramcholProblem* problems() const { return sharedProblems(base()); }
    int64_t* order() const { return reinterpret_cast<int64_t*>(base() + header().orderOffset); }

    // Copies the inputs of the caller's batch in, in order, a chunk at a
    // time, each made known to the workers (header().copied) as it is in
    // place, so that they solve while the rest is copied.
    void copyInputsIn(const GramcholProblem* problems) const;
    // Copies the factors of the solved problems of [first, last) out into
    // the caller's buffers.
    void copyFactorsOut(const GramcholProblem* problems, int64_t first, int64_t last) const;

  private:
    explicit SharedBatch(uint64_t bytes) : mapping_(bytes) {}
    SharedMapping mapping_;
};
