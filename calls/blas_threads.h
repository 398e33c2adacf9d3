// The BLAS's threads, controlled in one place for the batches, the tests and
// the benchmarks (the C functions are in calls/gramchol_calls.h).
#pragma once

#include <mutex>

#include "calls/gramchol_calls.h"

namespace calls {

// Holds OpenBLAS at one thread while it lives, when active. Holders may
// overlap (batches on several threads): the count before the first is
// restored when the last ends.
class GRAMCHOL_CALLS_API OneBlasThread {
  public:
    explicit OneBlasThread(bool active = true);
    OneBlasThread(const OneBlasThread&) = delete;
    OneBlasThread& operator=(const OneBlasThread&) = delete;
    ~OneBlasThread();

  private:
    bool active_;
};

// One BLAS thread for the calling thread: OpenBLAS built with OpenMP counts
// threads per thread, so each worker sets its own.
GRAMCHOL_CALLS_API void useOneBlasThreadOnThisThread();

// The lock that a call of the module holds where the BLAS is not known to be
// thread-safe (threadSafe is gramcholBlasIsThreadSafe()'s answer, asked
// once by a caller that makes many calls); owns nothing where it is.
GRAMCHOL_CALLS_API std::unique_lock<std::mutex> lockUnlessBlasIsThreadSafe(bool threadSafe);

}  // namespace calls
