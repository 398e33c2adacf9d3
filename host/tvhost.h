/* Host-side services: creating values, loading a module and calling it.
 * tvNewText, tvNewArray and tvDestroy come from libtvarray, the rest from
 * libtvgate. */
#ifndef TVHOST_H
#define TVHOST_H

#include "tv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A 1 x strlen(text) text value. */
TV_API TvValue* tvNewText(const char* text);
/* A zero-filled value of the given class (TV_CLASS_*); complexity 1 gives a
 * numeric value imaginary data. */
TV_API TvValue* tvNewArray(int32_t classId, int32_t rows, int32_t columns, int32_t complexity);
TV_API void tvDestroy(TvValue* value); /* null is allowed */

typedef struct TvModule TvModule;

typedef struct TvCallReport {
    char identifier[256];
    char message[1024];
    int32_t blocksTaken, blocksReleased, blocksReclaimed;
} TvCallReport;

/* Opens a module with dlopen(RTLD_NOW | RTLD_LOCAL) and finds tvGateway.
 * Null on failure, with the reason from tvLoadError() (per thread). */
TV_API TvModule* tvLoadModule(const char* path);
TV_API const char* tvLoadError(void);
TV_API void tvUnloadModule(TvModule* module);

/* Runs tvGateway in a new frame of the calling thread. outputs has room for
 * max(outputCount, 1) values. Returns 0 when the module returned (outputs[0]
 * is the caller's), 1 when it raised (report holds identifier and message,
 * and no output is handed back). Blocks taken in the call and not released
 * are freed at its end either way. report may be null. Every slot is cleared
 * before the call; after a raise every slot's value is destroyed and the slot
 * cleared. Values the module created but left out of the slots are destroyed.
 * Any other exception leaving the module is reported as "tv:ModuleFailure";
 * invalid arguments, a null entry in inputs among them, as "tv:InvalidCall"
 * (the module is not called). */
TV_API int32_t tvCall(TvModule* module, int32_t outputCount, TvValue** outputs, int32_t inputCount,
                      TvValue* const* inputs, TvCallReport* report);

#ifdef __cplusplus
}
#endif

#endif
