/*
 * Copies column-major matrices into and out of host values, and runs the module on them either
 * from ready-made host values or from a problem described by views. Both call paths collect the
 * outcome in a CallResult: the call layer fills its report first, and the identifier and message
 * are then copied out of it. Host outputs are copied into a Matrix and destroyed here, so results
 * hold no host memory.
 */
#include "support/host_call.h"

#include <cstring>

#include "calls/caller.h"

namespace {

// Compares bytes, not values, so 0.0 and -0.0 differ while identical NaNs match. The empty test
// keeps null data pointers away from memcmp.
bool sameBits(const std::vector<double>& x, const std::vector<double>& y) {
    return x.size() == y.size() &&
           (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
}

}  // namespace

GramcholMatrixView viewOf(const Matrix& m) {
    // The view borrows m's storage, so m must outlive it and not be resized. Steps are 1 down a
    // column and m.rows across: in a 3 x 2 matrix, element (2, 1) is at 2 + 3 = 5.
    return {m.real.empty() ? nullptr : m.real.data(),
            m.complex && !m.imag.empty() ? m.imag.data() : nullptr,
            1,
            m.rows,
            m.rows,
            m.columns,
            m.complex ? 1 : 0,
            0};
}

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
    const calls::ValueCall call = calls::callWithValues(
        module, outputCount, inputs.data(), static_cast<int32_t>(inputs.size()), result.report);
    result.status = call.status;
    result.seconds = call.seconds;
    result.identifier = result.report.identifier;
    result.message = result.report.message;
    if (call.output != nullptr) {
        result.returned = true;
        result.output = fromHostValue(call.output);
        tvDestroy(call.output);
    } else if (result.status == 0) {
        // Must follow the copy of the report's message, which would otherwise overwrite it.
        result.message = "the module returned no result";
    }
    return result;
}

CallResult solve(TvModule* module, const std::string& domain, const Matrix& a, const Matrix* e,
                 const Matrix& b, bool checkInputs, const char* route) {
    const Matrix none;
    // Without E, the empty matrix stands in for it, both in the view and in the comparison below.
    const Matrix* sources[] = {&a, e != nullptr ? e : &none, &b};
    GramcholProblem problem{viewOf(a), viewOf(*sources[1]), viewOf(b), {}, 0, 0};
    calls::Caller caller(module);
    CallResult result;
    calls::Route chosen = calls::Route::automatic;
    if (!calls::routeFromName(route, &chosen, result.report)) {
        result.status = 1;
        result.identifier = result.report.identifier;
        result.message = result.report.message;
        return result;
    }
    caller.setRoute(chosen);
    // The factor's room is made once there is a factor.
    if (TvValue* output = caller.solveToValue(domain.c_str(), problem, result.report)) {
        // The factor is complex as soon as A or B is; E has no say.
        Matrix u = zeros(a.rows, a.rows, a.complex || b.complex);
        problem.u = {u.real.data(), u.complex ? u.imag.data() : nullptr, 1, u.rows};
        result.returned = calls::copyFactor(output, problem, result.report);
        tvDestroy(output);
        if (result.returned) result.output = std::move(u);
    }
    // Status follows the copied factor, so a solve whose factor could not be copied also counts as
    // failed.
    result.status = result.returned ? 0 : 1;
    result.seconds = caller.seconds();
    result.routes = caller.routeReport();
    result.identifier = result.report.identifier;
    result.message = result.report.message;
    for (int i = 0; checkInputs && i < 3; ++i) {
        // Inputs count from 1 in the order A, E, B; one that was not made is skipped and leaves
        // inputsUnchanged as it was.
        const TvValue* held = caller.input(i + 1);
        if (held == nullptr) continue;
        const Matrix after = fromHostValue(held);
        if (!sameBits(after.real, sources[i]->real) ||
            (sources[i]->complex && !sameBits(after.imag, sources[i]->imag))) {
            result.inputsUnchanged = false;
        }
    }
    return result;
}
