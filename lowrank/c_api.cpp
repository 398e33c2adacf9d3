/*
 * Wraps the C++ low-rank solver and the transfer-function evaluation in plain C functions, so that
 * failures derived from std::exception come back as a status and a filled report. The two solve
 * entry points wrap the caller's arrays in views and share one template, which translates options,
 * relays progress and turns exceptions into report text. A successful solve hands back an opaque
 * heap object. The caller reads the sizes from the report, allocates buffers, copies the factor
 * and shifts out, and finally frees the object. The response call has no such object and writes
 * straight into the caller's array.
 */
#include "lowrank/c_api.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lowrank/low_rank.h"
#include "lowrank/resolvent.h"

namespace {

// Truncates to fit: a 256-byte identifier keeps at most 255 characters. size must be at least 1,
// since size - 1 is unsigned.
void setText(char* target, size_t size, const char* text) {
    std::strncpy(target, text, size - 1);
    target[size - 1] = '\0';
}

// The default residual of -1 marks a failure that has no residual to report.
void fail(GramcholLowRankReport* report, const char* identifier, const char* message,
          double residual = -1.0) {
    setText(report->identifier, sizeof report->identifier, identifier);
    setText(report->message, sizeof report->message, message);
    report->failedResidual = residual;
}

// Called in a handler: fills report from the exception being handled and
// returns the status of a failed call.
int32_t reportFailure(GramcholLowRankReport* report) {
    // Rethrowing lets one function sort the exception by type for every entry point. It works only
    // while a handler is active; otherwise throw terminates the program. The std::exception
    // handler comes last because it would also catch std::bad_alloc.
    try {
        throw;
    } catch (const LowRankError& error) {
        fail(report, lowRankErrorIdentifier(error.kind), error.what(), error.residual);
    } catch (const std::bad_alloc&) {
        fail(report, lowRankErrorIdentifier(LowRankErrorKind::outOfMemory),
             "Out of memory: the problem needs more memory than is available.");
    } catch (const std::exception& error) {
        fail(report, lowRankErrorIdentifier(LowRankErrorKind::libraryFailure), error.what());
    }
    return 1;
}

// Adapts the C callback to the solver's: the solver gets relay as its function and this object as
// its context, and the caller's own context is kept here.
struct ProgressRelay {
    GramcholLowRankProgress progress;
    void* context;

    static bool relay(void* self, const LowRankStep* step) {
        const auto* r = static_cast<const ProgressRelay*>(self);
        const GramcholLowRankStep s{step->shifts, step->solves, step->residual, step->tolerance,
                                    step->seconds};
        // A return of 0 becomes false, on which the solver throws its cancelled error, so the call
        // ends with status 1.
        return r->progress(r->context, &s) != 0;
    }
};

}  // namespace

namespace {

// Runs solve (which returns a LowRankResult) for the C API's options and
// report, with its status convention.
template <typename Solve>
int32_t solveReporting(const GramcholLowRankOptions* options, GramcholLowRankReport* report,
                       void** result, Solve solve) {
    // Checked before anything is written, so -1 leaves the report and *result untouched. Null
    // options count as an invalid call too.
    if (report == nullptr || result == nullptr || options == nullptr) return -1;
    *result = nullptr;
    *report = GramcholLowRankReport{};
    LowRankOptions solverOptions;
    solverOptions.tolerance = options->tolerance;
    solverOptions.maxRank = options->maxRank;
    solverOptions.threads = options->threads;
    solverOptions.memoryBudget = options->memoryBudget;
    // Lives on this stack frame, which is enough because solve runs to its end before the function
    // returns.
    ProgressRelay relay{options->progress, options->progressContext};
    if (options->progress != nullptr) {
        solverOptions.progress = ProgressRelay::relay;
        solverOptions.progressContext = &relay;
    }
    try {
        // If solve throws, *result is still the null set above, and the language releases the
        // memory taken by new. On success the caller owns the object.
        auto* solved = new LowRankResult(solve(solverOptions));
        report->rank = solved->rank;
        report->order = solved->order;
        report->shifts = solved->shifts;
        report->solves = solved->solves;
        report->complex = solved->complex;
        report->cholesky = solved->cholesky;
        report->residual = solved->residual;
        report->iterationResidual = solved->iterationResidual;
        report->seconds = solved->seconds;
        report->factorizationSeconds = solved->factorizationSeconds;
        report->solveSeconds = solved->solveSeconds;
        report->concurrentFactorizations = solved->concurrentFactorizations;
        report->threads = solved->threads;
        *result = solved;
        return 0;
    } catch (const std::exception&) {
        return reportFailure(report);
    }
}

}  // namespace

int32_t gramcholLowRankSolve(char domain, int64_t n, const int64_t* aStarts, const int64_t* aRows,
                             const double* aValues, int32_t aComplex, const int64_t* eStarts,
                             const int64_t* eRows, const double* eValues, int32_t eComplex,
                             int64_t p, const double* b, int32_t bComplex,
                             const GramcholLowRankOptions* options, GramcholLowRankReport* report,
                             void** result) {
    const SparseMatrixView a{n, n, aStarts, aRows, aValues, aComplex != 0};
    const SparseMatrixView e{n, n, eStarts, eRows, eValues, eComplex != 0};
    // n is taken from A, so B's column count matches by construction; the caller must supply p * n
    // values, two doubles each when complex.
    const DenseMatrixView bView{p, n, b, bComplex != 0};
    return solveReporting(options, report, result, [&](const LowRankOptions& o) {
        return lowRankFactor(domain, a, eStarts == nullptr ? nullptr : &e, bView, o);
    });
}

int32_t gramcholLowRankSolveSecondOrder(
    char domain, int64_t m, const int64_t* mStarts, const int64_t* mRows, const double* mValues,
    int32_t mComplex, const int64_t* dStarts, const int64_t* dRows, const double* dValues,
    int32_t dComplex, const int64_t* kStarts, const int64_t* kRows, const double* kValues,
    int32_t kComplex, int32_t transposed, int64_t p, const double* b, int32_t bComplex,
    const GramcholLowRankOptions* options, GramcholLowRankReport* report, void** result) {
    const SecondOrderView model{SparseMatrixView{m, m, mStarts, mRows, mValues, mComplex != 0},
                                SparseMatrixView{m, m, dStarts, dRows, dValues, dComplex != 0},
                                SparseMatrixView{m, m, kStarts, kRows, kValues, kComplex != 0},
                                transposed != 0};
    // The first-order form has twice the order: m = 3 needs a B of 6 columns. The guard avoids
    // signed overflow for a huge m, which lowRankSecondOrderFactor then refuses as too large.
    const DenseMatrixView bView{p, m > INT64_MAX / 2 ? m : 2 * m, b, bComplex != 0};
    return solveReporting(options, report, result, [&](const LowRankOptions& o) {
        return lowRankSecondOrderFactor(domain, model, bView, o);
    });
}

int32_t gramcholLowRankResponse(int64_t n, const int64_t* aStarts, const int64_t* aRows,
                                const double* aValues, int32_t aComplex, const int64_t* eStarts,
                                const int64_t* eRows, const double* eValues, int32_t eComplex,
                                int64_t m, const double* b, int32_t bComplex, int64_t q,
                                const double* c, int32_t cComplex, int64_t count,
                                const double* points, int32_t threads, double* g,
                                GramcholLowRankReport* report) {
    // With count 0, points and g may be null.
    if (report == nullptr || count < 0 || (count > 0 && (points == nullptr || g == nullptr))) {
        return -1;
    }
    *report = GramcholLowRankReport{};
    try {
        const SparseMatrixView a{n, n, aStarts, aRows, aValues, aComplex != 0};
        const SparseMatrixView e{n, n, eStarts, eRows, eValues, eComplex != 0};
        const DenseMatrixView bView{n, m, b, bComplex != 0}, cView{q, n, c, cComplex != 0};
        std::vector<dcomplex> at(static_cast<size_t>(count));
        // Point k sits at doubles 2k and 2k + 1, so points must hold 2 * count doubles.
        for (size_t k = 0; k < at.size(); ++k) at[k] = dcomplex(points[2 * k], points[2 * k + 1]);
        const std::vector<dcomplex> values =
            sparseResponse(a, eStarts == nullptr ? nullptr : &e, bView, cView, at, threads);
        // A complex value is laid out as two adjacent doubles. With q = 2, m = 3 and count = 4, g
        // needs room for 24 complex values, or 48 doubles.
        std::copy(reinterpret_cast<const double*>(values.data()),
                  reinterpret_cast<const double*>(values.data()) + 2 * values.size(), g);
        return 0;
    } catch (const std::exception&) {
        return reportFailure(report);
    }
}

// The caller sizes the buffer from the report: rank 3 and order 10 take 30 doubles, or 60 when
// complex.
void gramcholLowRankCopyFactor(const void* result, double* factor) {
    const auto* r = static_cast<const LowRankResult*>(result);
    std::copy(r->factor.begin(), r->factor.end(), factor);
}

// Needs 2 * report.shifts doubles. A complex shift used on real data appears as two entries,
// itself and its conjugate.
void gramcholLowRankCopyShifts(const void* result, double* shifts) {
    const auto* r = static_cast<const LowRankResult*>(result);
    for (size_t i = 0; i < r->shiftValues.size(); ++i) {
        shifts[2 * i] = r->shiftValues[i].real();
        shifts[2 * i + 1] = r->shiftValues[i].imag();
    }
}

// Accepts null, as delete does. The cast must name the type that solveReporting allocated, and the
// copy functions must not be called on the handle afterwards.
void gramcholLowRankFree(void* result) { delete static_cast<LowRankResult*>(result); }
