// The fuzzer's calls of the low-rank solver (lowrank/low_rank.h, its public
// API): call `index` of run `seed` is a stable problem of small order, real
// or complex, with or without E, whose B is scaled by a power of two drawn
// up to the ends of the double range. Each factor is judged by a residual
// formed here from L, A, E and B, independent of the solver's certificate,
// and against the factor of the unscaled B (L(2^k B) = 2^k L(B)).
#pragma once

#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_call.h"

// Generates low-rank call `index` of run `seed`, makes it and judges it.
FuzzOutcome runLowRankFuzzCall(uint64_t seed, uint64_t index);

// The description of that call, without making it.
std::string describeLowRankFuzzCall(uint64_t seed, uint64_t index);
