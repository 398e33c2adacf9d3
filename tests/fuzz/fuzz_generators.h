// The fuzzer's calls: call `index` of run `seed` is generated from them
// alone, with what the call is expected to come to.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/matrix.h"
#include "tests/fuzz/fuzz_call.h"
#include "tests/fuzz/fuzz_inputs.h"

namespace fuzz {

enum class Expect {
    refusal,   // exactly `expected`
    solution,  // a factor, with the residual judged
    unstable,  // notStable or nearlySingular
    boundary,  // a stability refusal, or a factor
    anything,  // any refusal of the table, or a factor
    scaled,    // a factor matching the reference, or a refusal when it cannot be represented
};

struct CallSpec {
    std::ostringstream description;
    int32_t outputCount = 1;
    std::vector<InputSpec> inputs;
    Expect expect = Expect::solution;
    std::string expectedIdentifier, expectedMessage;

    // The problem, when the inputs make one.
    char domain = 'C';
    Matrix a, e, b;
    bool hasE = false, isComplex = false;

    // For Expect::scaled: the unscaled problem, and U = factorScale * U0.
    bool zeroColumns = true;    // B may have columns of zeros (FuzzOptions)
    bool spreadColumns = true;  // B's columns may be scaled down to 1e-300 (FuzzOptions)

    Matrix referenceA, referenceE, referenceB;
    double factorScale = 1.0;
    bool representable = true;
};

// Follows the module's checks in their order: the first one that the

// Generates call `index` of run `seed`.
CallSpec generateCall(uint64_t seed, uint64_t index, const FuzzOptions& options);

}  // namespace fuzz
