/*
 * Runs a solve from flat C arguments and returns the C++ result as an opaque heap pointer. Scalars
 * are copied into the caller's report, while the factor and the shifts stay in the result until
 * the caller has sized its buffers from the report and copies them out. A LowRankError or standard
 * exception from the solve becomes an identifier and a message in the report, with a null return.
 * A non-null pointer belongs to the caller: copy first, then free it once.
 */
#include "lowrank/c_api.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lowrank/low_rank.h"

namespace {

// strncpy writes no terminator when the text fills the buffer, so the last byte is set by hand. A
// message longer than 511 characters is cut there.
void setText(char* target, size_t size, const char* text) {
    std::strncpy(target, text, size - 1);
    target[size - 1] = '\0';
}

void fail(GramcholLowRankReport* report, const char* identifier, const char* message,
          double residual = -1.0) {
    setText(report->identifier, sizeof report->identifier, identifier);
    setText(report->message, sizeof report->message, message);
    report->failedResidual = residual;
}

}  // namespace

void* gramcholLowRankSolve(char domain, int64_t n, const int64_t* aStarts, const int64_t* aRows,
                           const double* aValues, int32_t aComplex, const int64_t* eStarts,
                           const int64_t* eRows, const double* eValues, int32_t eComplex, int64_t p,
                           const double* b, int32_t bComplex, double tolerance, int64_t maxRank,
                           GramcholLowRankProgress progress, void* context,
                           GramcholLowRankReport* report) {
    *report = GramcholLowRankReport{};
    // n is used for both dimensions, so the squareness check in lowRankFactor cannot fail from
    // here.
    const SparseMatrixView a{n, n, aStarts, aRows, aValues, aComplex != 0};
    const SparseMatrixView e{n, n, eStarts, eRows, eValues, eComplex != 0};
    const DenseMatrixView bView{p, n, b, bComplex != 0};
    LowRankOptions options;
    options.tolerance = tolerance;
    options.maxRank = maxRank;
    options.progress = progress;
    options.progressContext = context;
    try {
        auto* result = new LowRankResult(
            lowRankFactor(domain, a, eStarts == nullptr ? nullptr : &e, bView, options));
        report->rank = result->rank;
        report->order = result->order;
        report->shifts = result->shifts;
        report->solves = result->solves;
        report->complex = result->complex;
        report->cholesky = result->cholesky;
        report->residual = result->residual;
        report->iterationResidual = result->iterationResidual;
        report->seconds = result->seconds;
        report->factorizationSeconds = result->factorizationSeconds;
        report->solveSeconds = result->solveSeconds;
        return result;
    } catch (const LowRankError& error) {
        fail(report, lowRankErrorIdentifier(error.kind), error.what(), error.residual);
    } catch (const std::bad_alloc&) {
        // lowRankFactor converts a failed allocation inside its solve itself; this clause covers
        // the ones outside it, such as the LowRankResult. It must precede std::exception, the base
        // class of bad_alloc.
        fail(report, lowRankErrorIdentifier(LowRankErrorKind::outOfMemory),
             "Out of memory: the problem needs more memory than is available.");
    } catch (const std::exception& error) {
        fail(report, lowRankErrorIdentifier(LowRankErrorKind::libraryFailure), error.what());
    }
    return nullptr;
}

void gramcholLowRankCopyFactor(const void* result, double* factor) {
    const auto* r = static_cast<const LowRankResult*>(result);
    std::copy(r->factor.begin(), r->factor.end(), factor);
}

// A conjugate pair fills four doubles: -1 + 2i and its conjugate give -1, 2, -1, -2.
void gramcholLowRankCopyShifts(const void* result, double* shifts) {
    const auto* r = static_cast<const LowRankResult*>(result);
    for (size_t i = 0; i < r->shiftValues.size(); ++i) {
        shifts[2 * i] = r->shiftValues[i].real();
        shifts[2 * i + 1] = r->shiftValues[i].imag();
    }
}

// The cast restores the type, without which the vectors' destructors would not run. Deleting null
// does nothing.
void gramcholLowRankFree(void* result) { delete static_cast<LowRankResult*>(result); }
