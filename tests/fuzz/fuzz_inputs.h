// The host values of a fuzzer call, described byte for byte so that the
// call can be made, and its inputs checked afterwards, from the description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/tvhost.h"
#include "support/matrix.h"
#include "tests/fuzz/fuzz_matrices.h"

namespace fuzz {

// A host value as the fuzzer creates it: raw bytes of its class.
struct InputSpec {
    bool null = false;
    int32_t classId = TV_CLASS_DOUBLE;
    int32_t rows = 0, cols = 0;
    bool complex = false;
    std::vector<unsigned char> real, imag;
};

const char* className(int32_t classId);
InputSpec doubleInput(const Matrix& m);
InputSpec textInput(const std::string& text, int32_t rows = 1);
// A value of another class with random contents.
InputSpec otherClassInput(Rng& rng, int32_t classId, int32_t rows, int32_t cols, bool complex);

// The matrix that a double input describes.
Matrix matrixOf(const InputSpec& described);

// The host value described (null for a null input, or when the host
// refuses it).
TvValue* makeHostValue(const InputSpec& described);
// Whether the host value still holds what was described.
bool unchanged(const InputSpec& described, const TvValue* value);

}  // namespace fuzz
