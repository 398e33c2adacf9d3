// One call's checked inputs, as the entry point hands them to a path.
#pragma once

#include <cstdint>

#include "host/tv.h"

struct Problem {
    // "C" or "D", terminated.
    char domain[2] = {'C', '\0'};
    const TvValue* a = nullptr;  // n x n
    const TvValue* e = nullptr;  // n x n, or null when the call has no E
    const TvValue* b = nullptr;  // p x n
    int32_t n = 0, p = 0;
    bool isComplex = false;  // A, B or E carries complex data

    bool hasE() const { return e != nullptr; }
    bool isContinuous() const { return domain[0] == 'C'; }
};
