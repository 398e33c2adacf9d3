/* Services of the Tevora host that a loadable module uses.
 * tvRaise comes from libtvgate, everything else from libtvarray. */
#ifndef TV_H
#define TV_H

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define TV_API __attribute__((visibility("default")))
#else
#define TV_API
#endif

#ifdef __cplusplus
#define TV_NORETURN [[noreturn]]
extern "C" {
#else
#define TV_NORETURN _Noreturn
#endif

typedef struct TvValue TvValue;

/* Class identifiers returned by tvClassOf. */
enum {
    TV_CLASS_DOUBLE = 1,
    TV_CLASS_SINGLE = 2,
    TV_CLASS_INT32 = 3,
    TV_CLASS_TEXT = 4,
    TV_CLASS_LOGICAL = 5
};

/* Ends the current module call with an error; never returns. */
TV_NORETURN TV_API void tvRaise(const char* identifier, const char* message);

TV_API int32_t tvClassOf(const TvValue* value);
/* Copies the text and its terminator when both fit in length bytes and
 * returns 0; otherwise (or for a value that is not text) writes "" and
 * returns 1. */
TV_API int32_t tvReadText(const TvValue* value, char* buffer, int32_t length);
TV_API int32_t tvColumnCount(const TvValue* value);
TV_API const int32_t* tvShape(const TvValue* value); /* {rows, columns} */
TV_API bool tvIsComplex(const TvValue* value);
TV_API double* tvRealData(const TvValue* value);
TV_API double* tvImagData(const TvValue* value); /* null for a real value */
/* A zero-filled double matrix; complexity 0 real, 1 complex. Raises
 * "tv:InvalidArgument" for a negative size or another complexity. */
TV_API TvValue* tvNewNumeric(int32_t rows, int32_t columns, int32_t complexity);
/* A zero-filled block of count * size bytes, owned by the current call;
 * never null. Raises "tv:OutOfMemory" when it cannot be had (negative count
 * or size included). Outside a call the block belongs to the calling thread
 * until released or the thread ends. */
TV_API void* tvGrab(int32_t count, int32_t size);
/* Null, or a block the current call does not hold, is ignored. */
TV_API void tvRelease(void* block);

#ifdef __cplusplus
}
#endif

#endif
