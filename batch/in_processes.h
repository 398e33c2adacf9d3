// The batch on helper processes: the problems are copied into shared
// memory, helper processes and the calling process solve them there, and
// the factors are copied back.
#pragma once

#include <cstdint>

#include "batch/batch_call.h"

struct ProcessRoute {
    int64_t workers;   // the helpers and the calling thread, or the helpers alone
    int64_t threads;   // threads of this process standing in for helpers until they join
    bool limitBlas;    // one BLAS thread on this process's threads
    bool helpersOnly;  // the calling thread solves only what the helpers leave
};

// Solves the batch on workers - 1 helpers and the calling thread, with up to
// threads - 1 threads of this process standing in for the helpers until
// they join (and doing their work where none can be started); or,
// helpersOnly, on workers helpers, the calling thread solving only what
// they leave once all have ended. The problems of a helper that ended early
// are solved again: those it had not started on this process's threads,
// the one it was solving on a fresh helper (where a problem that ends its
// helper cannot end the caller), which fails with "gramchol:WorkerFailed"
// only when it ends that helper too. Returns the number of failed problems,
// or -1 when there is no helper program or shared memory (nothing is
// written then).
int64_t solveInProcesses(const BatchCall& call, const ProcessRoute& route);
