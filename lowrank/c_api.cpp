#include "lowrank/c_api.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "lowrank/low_rank.h"

namespace {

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

struct ProgressRelay {
    GramcholLowRankProgress progress;
    void* context;

    static bool relay(void* self, const LowRankStep* step) {
        const auto* r = static_cast<const ProgressRelay*>(self);
        const GramcholLowRankStep s{step->shifts, step->solves, step->residual, step->tolerance,
                                    step->seconds};
        return r->progress(r->context, &s) != 0;
    }
};

}  // namespace

int32_t gramcholLowRankSolve(char domain, int64_t n, const int64_t* aStarts, const int64_t* aRows,
                             const double* aValues, int32_t aComplex, const int64_t* eStarts,
                             const int64_t* eRows, const double* eValues, int32_t eComplex,
                             int64_t p, const double* b, int32_t bComplex,
                             const GramcholLowRankOptions* options, GramcholLowRankReport* report,
                             void** result) {
    if (report == nullptr || result == nullptr || options == nullptr) return -1;
    *result = nullptr;
    *report = GramcholLowRankReport{};
    const SparseMatrixView a{n, n, aStarts, aRows, aValues, aComplex != 0};
    const SparseMatrixView e{n, n, eStarts, eRows, eValues, eComplex != 0};
    const DenseMatrixView bView{p, n, b, bComplex != 0};
    LowRankOptions solverOptions;
    solverOptions.tolerance = options->tolerance;
    solverOptions.maxRank = options->maxRank;
    solverOptions.threads = options->threads;
    solverOptions.memoryBudget = options->memoryBudget;
    ProgressRelay relay{options->progress, options->progressContext};
    if (options->progress != nullptr) {
        solverOptions.progress = ProgressRelay::relay;
        solverOptions.progressContext = &relay;
    }
    try {
        auto* solved = new LowRankResult(
            lowRankFactor(domain, a, eStarts == nullptr ? nullptr : &e, bView, solverOptions));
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

void gramcholLowRankCopyFactor(const void* result, double* factor) {
    const auto* r = static_cast<const LowRankResult*>(result);
    std::copy(r->factor.begin(), r->factor.end(), factor);
}

void gramcholLowRankCopyShifts(const void* result, double* shifts) {
    const auto* r = static_cast<const LowRankResult*>(result);
    for (size_t i = 0; i < r->shiftValues.size(); ++i) {
        shifts[2 * i] = r->shiftValues[i].real();
        shifts[2 * i + 1] = r->shiftValues[i].imag();
    }
}

void gramcholLowRankFree(void* result) { delete static_cast<LowRankResult*>(result); }
