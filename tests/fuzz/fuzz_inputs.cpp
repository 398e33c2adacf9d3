/*
 * Turns matrices, text and random bytes into flat byte descriptions, builds host values from them
 * and compares those values with them afterwards. The description is the only state: the builders
 * fill in class, shape and buffers, makeHostValue copies the buffers out, and unchanged uses the
 * same buffers as its reference. A description therefore has to stay as it was between those two
 * calls, with buffers that fit its class and shape.
 */
#include "tests/fuzz/fuzz_inputs.h"

#include <cstring>

namespace fuzz {

namespace {

// A class outside the list gives 0, which leaves otherClassInput with empty buffers.
size_t elementBytes(int32_t classId) {
    switch (classId) {
        case TV_CLASS_DOUBLE:
            return sizeof(double);
        case TV_CLASS_SINGLE:
            return sizeof(float);
        case TV_CLASS_INT32:
            return sizeof(int32_t);
        case TV_CLASS_TEXT:
            return 1;
        case TV_CLASS_LOGICAL:
            return sizeof(bool);
    }
    return 0;
}

}  // namespace

const char* className(int32_t classId) {
    switch (classId) {
        case TV_CLASS_DOUBLE:
            return "double";
        case TV_CLASS_SINGLE:
            return "single";
        case TV_CLASS_INT32:
            return "int32";
        case TV_CLASS_TEXT:
            return "text";
        case TV_CLASS_LOGICAL:
            return "logical";
    }
    return "?";
}

InputSpec doubleInput(const Matrix& m) {
    InputSpec described;
    described.rows = m.rows;
    described.cols = m.columns;
    described.complex = m.complex;
    // Copies the object representation, so NaN payloads and the sign of zero reach the host bit
    // for bit.
    const auto bytes = [](const std::vector<double>& x) {
        const auto* first = reinterpret_cast<const unsigned char*>(x.data());
        return std::vector<unsigned char>(first, first + x.size() * sizeof(double));
    };
    described.real = bytes(m.real);
    if (m.complex) described.imag = bytes(m.imag);
    return described;
}

InputSpec textInput(const std::string& text, int32_t rows) {
    InputSpec described;
    described.classId = TV_CLASS_TEXT;
    // Empty text becomes 1 by 0 whatever rows says. Otherwise the length should be a multiple of
    // rows, as the division truncates: "abcd" in 2 rows gives 2 columns.
    described.rows = text.empty() ? 1 : rows;
    described.cols = static_cast<int32_t>(text.size()) / described.rows;
    described.real.assign(text.begin(), text.end());
    return described;
}

InputSpec otherClassInput(Rng& rng, int32_t classId, int32_t rows, int32_t cols, bool complex) {
    InputSpec described;
    described.classId = classId;
    described.rows = rows;
    described.cols = cols;
    described.complex = complex && classId != TV_CLASS_TEXT && classId != TV_CLASS_LOGICAL;
    const size_t bytes = static_cast<size_t>(rows) * cols * elementBytes(classId);
    described.real.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        // A logical byte is kept to 0 or 1, the valid values of a bool. Numeric classes take
        // arbitrary bytes, so a single may turn out NaN or infinite.
        described.real[i] = classId == TV_CLASS_LOGICAL ? (rng() & 1)
                            : classId == TV_CLASS_TEXT
                                ? static_cast<unsigned char>('A' + rng() % 26)
                                : static_cast<unsigned char>(rng());
    }
    if (described.complex) {
        described.imag.resize(bytes);
        for (unsigned char& byte : described.imag) byte = static_cast<unsigned char>(rng());
    }
    return described;
}

// The bytes are copied without a look at classId, so this holds only for descriptions of doubles.
Matrix matrixOf(const InputSpec& described) {
    Matrix m = zeros(described.rows, described.cols, described.complex);
    if (!described.real.empty())
        std::memcpy(m.real.data(), described.real.data(), described.real.size());
    if (!described.imag.empty())
        std::memcpy(m.imag.data(), described.imag.data(), described.imag.size());
    return m;
}

TvValue* makeHostValue(const InputSpec& described) {
    if (described.null) return nullptr;
    TvValue* value =
        tvNewArray(described.classId, described.rows, described.cols, described.complex ? 1 : 0);
    if (!value) return nullptr;
    if (!described.real.empty())
        std::memcpy(tvRealData(value), described.real.data(), described.real.size());
    if (!described.imag.empty())
        std::memcpy(tvImagData(value), described.imag.data(), described.imag.size());
    return value;
}

bool unchanged(const InputSpec& described, const TvValue* value) {
    if (described.null) return value == nullptr;
    if (tvClassOf(value) != described.classId || tvShape(value)[0] != described.rows ||
        tvColumnCount(value) != described.cols || tvIsComplex(value) != described.complex)
        return false;
    const auto same = [](const void* data, const std::vector<unsigned char>& bytes) {
        return bytes.empty() || std::memcmp(data, bytes.data(), bytes.size()) == 0;
    };
    return same(tvRealData(value), described.real) &&
           (!described.complex || same(tvImagData(value), described.imag));
}

}  // namespace fuzz
