// The helper process's side of gramcholSolveMany: internal to the batch
// library and its program gramchol_batch_worker.
#pragma once

#include <cstdint>

#include "batch/gramchol_batch.h"

// Maps the shared batch that fd holds, loads the module from modulePath and
// solves the problems dealt to it until none are left. Returns 0, or 2 when
// the mapping or the module cannot be had (the other workers then solve
// everything).
extern "C" GRAMCHOL_BATCH_API int32_t gramcholBatchServe(int fd, const char* modulePath);
