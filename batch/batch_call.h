// One call of gramcholSolveMany as the routes of the batch library see it.
#pragma once

#include "batch/gramchol_batch.h"

struct BatchCall {
    TvModule* module;
    const char* modulePath;
    const char* domain;
    GramcholProblem* problems;
    int64_t count;
    TvCallReport* reports;
    int32_t reportCapacity;
    int32_t* reportCount;
    GramcholBatchStatistics* statistics;  // never null
};
