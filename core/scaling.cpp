#include "core/scaling.h"

#include <algorithm>
#include <cmath>

bool allFinite(const double* data, int64_t count) {
    return std::all_of(data, data + count, [](double x) { return std::isfinite(x); });
}
