// Internal to the host stand-in: the host's error type and the per-thread
// call frames that libtvgate opens around a module call. Both live in
// libtvarray, which cannot call into libtvgate.
#ifndef TVFRAME_H
#define TVFRAME_H

#include <cstdint>
#include <exception>

#include "host/tv.h"

// What tvRaise throws and tvCall catches. Exported so that every library
// sees one type. The texts are held in fixed buffers (cut to the sizes of a
// call report) so that raising needs no allocation, not even when memory
// has run out.
class TV_API TvHostError : public std::exception {
  public:
    TvHostError(const char* identifier, const char* message) noexcept;
    ~TvHostError() override;
    const char* what() const noexcept override;
    const char* identifier() const noexcept { return identifier_; }
    const char* message() const noexcept { return message_; }

  private:
    char identifier_[256];
    char message_[1024];
};

// Throws TvHostError; null texts count as "".
[[noreturn]] TV_API void tvThrowHostError(const char* identifier, const char* message);

// Copies text into buffer (capacity bytes, at least 1), cut to fit and
// always terminated; null text gives "".
TV_API void tvCopyTruncated(char* buffer, std::size_t capacity, const char* text) noexcept;

struct TvFrameCounts {
    int32_t blocksTaken, blocksReleased, blocksReclaimed;
};

// Opens a call frame on the calling thread; frames nest. Blocks from tvGrab
// and values created while it is open belong to it. Throws std::bad_alloc.
TV_API void tvFrameEnter();

// Closes the innermost frame of the calling thread: frees the blocks still
// held and destroys the values created in it, except the keepCount values
// in keep (handed to the caller). Returns the frame's block counts.
TV_API TvFrameCounts tvFrameLeave(TvValue* const* keep, int32_t keepCount) noexcept;

#endif
