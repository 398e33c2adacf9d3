#include "support/host_call.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

bool sameBits(const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
}

}  // namespace

TvValue* toHostValue(const Matrix& m) {
    TvValue* value = tvNewArray(TV_CLASS_DOUBLE, m.rows, m.columns, m.complex ? 1 : 0);
    if (value == nullptr) return nullptr;
    if (!m.real.empty()) {
        std::memcpy(tvRealData(value), m.real.data(), m.real.size() * sizeof(double));
    }
    if (m.complex && !m.imag.empty()) {
        std::memcpy(tvImagData(value), m.imag.data(), m.imag.size() * sizeof(double));
    }
    return value;
}

Matrix fromHostValue(const TvValue* value) {
    Matrix m = zeros(tvShape(value)[0], tvColumnCount(value), tvIsComplex(value));
    if (!m.real.empty()) {
        std::memcpy(m.real.data(), tvRealData(value), m.real.size() * sizeof(double));
        if (m.complex)
            std::memcpy(m.imag.data(), tvImagData(value), m.imag.size() * sizeof(double));
    }
    return m;
}

CallResult callModule(TvModule* module, const std::vector<TvValue*>& inputs, int32_t outputCount) {
    CallResult result;
    std::vector<TvValue*> outputs(std::max(outputCount, 1), nullptr);
    const auto start = std::chrono::steady_clock::now();
    result.status = tvCall(module, outputCount, outputs.data(), static_cast<int32_t>(inputs.size()),
                           inputs.data(), &result.report);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.identifier = result.report.identifier;
    result.message = result.report.message;
    if (result.status == 0 && outputs[0] != nullptr) {
        result.returned = true;
        result.output = fromHostValue(outputs[0]);
    } else if (result.status == 0) {
        result.message = "the module returned no result";
    }
    for (TvValue* output : outputs) tvDestroy(output);
    return result;
}

CallResult solve(TvModule* module, const std::string& domain, const Matrix& a, const Matrix* e,
                 const Matrix& b, bool checkInputs) {
    const Matrix none;
    const Matrix* sources[] = {&a, e != nullptr ? e : &none, &b};
    std::vector<TvValue*> inputs = {tvNewText(domain.c_str())};
    for (const Matrix* source : sources) inputs.push_back(toHostValue(*source));
    CallResult result;
    if (std::find(inputs.begin(), inputs.end(), nullptr) != inputs.end()) {
        // The host refused to make an input: its out-of-memory error.
        result.status = 1;
        result.identifier = "tv:OutOfMemory";
        result.message = "Out of memory.";
        for (TvValue* input : inputs) tvDestroy(input);
        return result;
    }
    result = callModule(module, inputs);
    for (int i = 0; checkInputs && i < 3; ++i) {
        const Matrix after = fromHostValue(inputs[i + 1]);
        if (!sameBits(after.real, sources[i]->real) ||
            (sources[i]->complex && !sameBits(after.imag, sources[i]->imag))) {
            result.inputsUnchanged = false;
        }
    }
    for (TvValue* input : inputs) tvDestroy(input);
    return result;
}
