// The host stand-in: raising, loading and calling modules.
#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "host/tvframe.h"
#include "host/tvhost.h"

using TvGatewayFunction = void (*)(int32_t outputCount, TvValue** outputs, int32_t inputCount,
                                   const TvValue* const* inputs);

// gateway points into the library that handle keeps loaded, so it must not be called once
// tvUnloadModule has closed the handle.
struct TvModule {
    void* handle;
    TvGatewayFunction gateway;
};

namespace {

thread_local std::string loadError;

void setLoadError(const char* path, const char* what, const char* detail) {
    // Running out of memory while building the text leaves an empty message instead of letting an
    // exception out of tvLoadModule.
    try {
        loadError = std::string(path ? path : "(null)") + ": " + what;
        if (detail && *detail) loadError += std::string(" (") + detail + ")";
    } catch (const std::bad_alloc&) {
        loadError.clear();
    }
}

void fillReport(TvCallReport* report, const char* identifier, const char* message) {
    if (!report) return;
    tvCopyTruncated(report->identifier, sizeof report->identifier, identifier);
    tvCopyTruncated(report->message, sizeof report->message, message);
}

// Destroys each distinct value in the slots and clears them.
void discardOutputs(TvValue** outputs, int32_t slotCount) {
    for (int32_t i = 0; i < slotCount; ++i) {
        TvValue* value = outputs[i];
        if (!value) continue;
        // Clears later slots holding the same pointer before destroying it: with slots v, v, w,
        // the first pass empties both v slots, so v is destroyed once.
        for (int32_t j = i; j < slotCount; ++j)
            if (outputs[j] == value) outputs[j] = nullptr;
        tvDestroy(value);
    }
}

}  // namespace

void tvRaise(const char* identifier, const char* message) { tvThrowHostError(identifier, message); }

TvModule* tvLoadModule(const char* path) {
    loadError.clear();
    // dlopen(null) would hand back the running program itself.
    if (!path || !*path) {
        setLoadError(path, "no module path given", nullptr);
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail here instead of in the middle of a call;
    // RTLD_LOCAL keeps the module's symbols from serving libraries loaded later.
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        setLoadError(path, "cannot be opened", dlerror());
        return nullptr;
    }
    // Drops any stale error, so that the text read after dlsym belongs to that lookup.
    dlerror();
    void* symbol = dlsym(handle, "tvGateway");
    if (!symbol) {
        // dlerror is read before dlclose, which could replace its text.
        setLoadError(path, "has no tvGateway entry point", dlerror());
        dlclose(handle);
        return nullptr;
    }
    TvModule* module = new (std::nothrow) TvModule{handle, nullptr};
    if (!module) {
        setLoadError(path, "out of memory", nullptr);
        dlclose(handle);
        return nullptr;
    }
    module->gateway = reinterpret_cast<TvGatewayFunction>(symbol);
    return module;
}

// The pointer must not be used after the same thread's next tvLoadModule, which rewrites the
// string.
const char* tvLoadError(void) { return loadError.c_str(); }

void tvUnloadModule(TvModule* module) {
    if (!module) return;
    dlclose(module->handle);
    delete module;
}

int32_t tvCall(TvModule* module, int32_t outputCount, TvValue** outputs, int32_t inputCount,
               TvValue* const* inputs, TvCallReport* report) {
    if (report) std::memset(report, 0, sizeof *report);
    if (!module || !outputs || outputCount < 0 || inputCount < 0 || (inputCount > 0 && !inputs)) {
        fillReport(report, "tv:InvalidCall", "Invalid module, output or input arguments.");
        return 1;
    }
    // A module reads its inputs without testing them, and tvNewArray hands
    // back null for a size it refuses: a null input never reaches the module.
    for (int32_t i = 0; i < inputCount; ++i) {
        if (inputs[i]) continue;
        char message[sizeof(TvCallReport::message)];
        std::snprintf(message, sizeof message, "Input %d is a null value.", static_cast<int>(i));
        fillReport(report, "tv:InvalidCall", message);
        return 1;
    }
    // Slot 0 is used even for outputCount 0, so outputs must have room for at least one value.
    const int32_t slotCount = std::max(outputCount, 1);
    std::fill(outputs, outputs + slotCount, nullptr);
    try {
        // Has its own try block because a failed entry leaves no frame to close.
        tvFrameEnter();
    } catch (const std::bad_alloc&) {
        fillReport(report, "tv:OutOfMemory", "Out of memory.");
        return 1;
    }

    // Only the host's error is expected; anything else the module lets out
    // is reported as a failure of the module rather than ending the host.
    bool raised = true;
    // TvHostError derives from std::exception and so is caught first, or its identifier would be
    // lost. The forced unwind needs its own branch ahead of the catch-all, which would otherwise
    // swallow it.
    try {
        module->gateway(outputCount, outputs, inputCount, inputs);
        raised = false;
    } catch (const TvHostError& error) {
        fillReport(report, error.identifier(), error.message());
    } catch (abi::__forced_unwind&) {
        // Thread cancellation must go on unwinding.
        discardOutputs(outputs, slotCount);
        tvFrameLeave(nullptr, 0);
        throw;
    } catch (const std::exception& error) {
        char message[sizeof(TvCallReport::message)];
        std::snprintf(message, sizeof message, "The module failed: %s", error.what());
        fillReport(report, "tv:ModuleFailure", message);
    } catch (...) {
        fillReport(report, "tv:ModuleFailure", "The module failed with an unknown exception.");
    }

    // Outputs go before the frame closes: tvDestroy takes each value off the frame's list, whereas
    // closing first would free those values and leave the slots dangling. On success the slots are
    // passed as the values to keep, and null slots match nothing.
    if (raised) discardOutputs(outputs, slotCount);
    const TvFrameCounts counts = tvFrameLeave(raised ? nullptr : outputs, raised ? 0 : slotCount);
    if (report) {
        report->blocksTaken = counts.blocksTaken;
        report->blocksReleased = counts.blocksReleased;
        report->blocksReclaimed = counts.blocksReclaimed;
    }
    return raised ? 1 : 0;
}
