// gramcholErrorTable: the module's errors, the host stand-in's and the
// project's own in one table, each with its kind, for front ends that cannot
// include the C++ headers (the Python package).
#include <iterator>

#include "calls/gramchol_calls.h"
#include "common/gramchol_errors.h"
#include "core/errors.h"

namespace {

constexpr int32_t argument = GRAMCHOL_ERROR_ARGUMENT, type = GRAMCHOL_ERROR_TYPE,
                  failedSolve = GRAMCHOL_ERROR_FAILED_SOLVE, memory = GRAMCHOL_ERROR_MEMORY;

// The strings are kept as pointers, and a constexpr table accepts only pointers to static storage.
// For notStable the macro passes "notStable" and errors::notStable, so name and identifier come
// from one word and cannot drift apart.
constexpr GramcholErrorEntry moduleError(const char* name, const Error& error, int32_t kind) {
    return {name, error.identifier, error.message, kind, GRAMCHOL_ERROR_OF_MODULE};
}

// The identifier fills the name field as well, so a lookup by name finds a host error under its
// "tv:" text.
constexpr GramcholErrorEntry hostError(const char* identifier, const char* text, int32_t kind) {
    return {identifier, identifier, text, kind, GRAMCHOL_ERROR_OF_HOST};
}

// The kind's number passes through unchanged, so the enumerators behind error.kind must equal the
// GRAMCHOL_ERROR_* values.
constexpr GramcholErrorEntry ownError(const OwnError& error) {
    return {error.name, error.identifier, error.meaning, static_cast<int32_t>(error.kind),
            GRAMCHOL_ERROR_OWN};
}

// The module's errors, named as core/errors.h names them.
#define GRAMCHOL_MODULE_ERROR(name, kind) moduleError(#name, errors::name, kind)

constexpr GramcholErrorEntry moduleAndHost[] = {
    GRAMCHOL_MODULE_ERROR(fourInputs, argument),
    GRAMCHOL_MODULE_ERROR(oneOutput, argument),
    GRAMCHOL_MODULE_ERROR(domainNotText, type),
    GRAMCHOL_MODULE_ERROR(domainUnknown, argument),
    GRAMCHOL_MODULE_ERROR(notDouble, type),
    GRAMCHOL_MODULE_ERROR(tooLarge, argument),
    GRAMCHOL_MODULE_ERROR(complexWithE, argument),
    GRAMCHOL_MODULE_ERROR(notFinite, argument),
    GRAMCHOL_MODULE_ERROR(aNotSquare, argument),
    GRAMCHOL_MODULE_ERROR(eNotMatching, argument),
    GRAMCHOL_MODULE_ERROR(bNotMatching, argument),
    GRAMCHOL_MODULE_ERROR(notStable, failedSolve),
    GRAMCHOL_MODULE_ERROR(nearlySingular, failedSolve),
    GRAMCHOL_MODULE_ERROR(schurFailed, failedSolve),
    GRAMCHOL_MODULE_ERROR(pencilSchurFailed, failedSolve),
    GRAMCHOL_MODULE_ERROR(factorOverflow, failedSolve),
    GRAMCHOL_MODULE_ERROR(inaccurateFactor, failedSolve),
    GRAMCHOL_MODULE_ERROR(libraryFailure, failedSolve),
    hostError("tv:OutOfMemory", "The host cannot allocate a value.", memory),
    hostError("tv:InvalidArgument", "The host refused a size or a complexity.", argument),
    hostError("tv:InvalidCall", "The host or the call layer refused the call itself.", argument),
    hostError("tv:ModuleFailure", "The module failed with an exception of its own.",
              GRAMCHOL_ERROR_OTHER),
};

#undef GRAMCHOL_MODULE_ERROR

// Both lengths follow their arrays, so a new row needs no count edited; 18 module rows and 4 host
// rows make 22 here.
constexpr size_t moduleAndHostCount = std::size(moduleAndHost);
constexpr size_t ownCount = std::size(ownErrors::all);

struct Table {
    GramcholErrorEntry entries[moduleAndHostCount + ownCount];
    // entries() clears the array first because a constexpr constructor, before C++20, must
    // initialise every member.
    constexpr Table() : entries() {
        for (size_t i = 0; i < moduleAndHostCount; ++i) entries[i] = moduleAndHost[i];
        // The project's errors follow without a gap: the first lands at index 22.
        for (size_t i = 0; i < ownCount; ++i)
            entries[moduleAndHostCount + i] = ownError(ownErrors::all[i]);
    }
};

constexpr Table table;

}  // namespace

// The rows have static storage, so the pointer stays valid and the caller must not free it. No end
// marker follows the last row, so walking the table takes the count.
const GramcholErrorEntry* gramcholErrorTable(int32_t* count) {
    if (count) *count = static_cast<int32_t>(std::size(table.entries));
    return table.entries;
}
