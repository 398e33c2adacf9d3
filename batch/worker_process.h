// The helper process's side of gramcholSolveMany: internal to the batch
// library and its program gramchol_batch_worker.
#pragma once

#include <cstdint>

#include "batch/gramchol_batch.h"

// Maps the shared batch that fd holds, loads the module from modulePath and
// solves the problems dealt to it until none are left. Returns 0, or 2 when
// the mapping or the module cannot be had (the other workers then solve
// everything).
//
// For tests of a helper that ends in the middle of a batch: with
// GRAMCHOL_BATCH_TEST_KILL="K PATH" in its environment, the first helper to
// start problem K, the one that creates the file PATH, kills itself there
// with SIGKILL, leaving K in progress and the rest of its chunk not
// started, as a kill from outside at that moment would; with "K" alone,
// every helper that starts K does.
extern "C" GRAMCHOL_BATCH_API int32_t gramcholBatchServe(int fd, const char* modulePath);
