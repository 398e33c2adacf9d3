// Checks on the values of the data.
#pragma once

#include <cstdint>

// True when none of the count values is Inf or NaN.
bool allFinite(const double* data, int64_t count);
