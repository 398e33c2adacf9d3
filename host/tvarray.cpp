// The host stand-in: values, scratch memory and the per-thread call frames.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "host/tvframe.h"
#include "host/tvhost.h"

// Owns its two data blocks, which are separate allocations released by freeValue. Column-major
// means that, counting from zero, element (i, j) sits at i + j * rows: in a 3 x 2 matrix, row 1 of
// column 1 is at index 4.
struct TvValue {
    int32_t classId;
    int32_t shape[2];  // rows, columns
    bool complex;
    void* real;  // raw elements of the class, column-major
    void* imag;  // null unless complex
};

namespace {

// Bytes per element of each class; 0 for an unknown class.
std::size_t elementSize(int32_t classId) {
    switch (classId) {
        case TV_CLASS_DOUBLE:
            return sizeof(double);
        case TV_CLASS_SINGLE:
            return sizeof(float);
        case TV_CLASS_INT32:
            return sizeof(int32_t);
        case TV_CLASS_TEXT:
            return sizeof(char);
        case TV_CLASS_LOGICAL:
            return sizeof(bool);
        default:
            return 0;
    }
}

bool isNumericClass(int32_t classId) {
    return classId == TV_CLASS_DOUBLE || classId == TV_CLASS_SINGLE || classId == TV_CLASS_INT32;
}

// Zero-filled and never null, even for 0 bytes.
void* zeroBlock(std::size_t bytes) { return std::calloc(bytes > 0 ? bytes : 1, 1); }

// Touches no frame, so a value still listed in one must be erased there first, as tvDestroy does,
// or tvFrameLeave would free it again.
void freeValue(TvValue* value) {
    std::free(value->real);
    std::free(value->imag);
    delete value;
}

// What a frame holds, in order of taking. A module holds a few blocks at a
// time and gives them back in about the reverse order, so a list searched
// from its end finds each at once, and it allocates nothing once it has
// grown: the host's fixed cost per call stays small.
struct Frame {
    std::vector<void*> blocks;
    std::vector<TvValue*> values;  // created in a call, not yet handed out
    TvFrameCounts counts{};
};

// Removes item from list, searching from the end; false when absent.
template <typename T>
bool removeFrom(std::vector<T*>& list, T* item) {
    for (size_t i = list.size(); i-- > 0;) {
        if (list[i] != item) continue;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

// Blocks taken outside any call belong to the thread's base frame and are
// freed when the thread ends; values are tracked only inside calls. The
// first `open` frames of `calls` are the open calls, innermost last; the
// others are kept empty, with their room, for the next calls.
struct ThreadFrames {
    Frame base;
    std::vector<Frame> calls;
    size_t open = 0;

    Frame& current() { return open == 0 ? base : calls[open - 1]; }
    Frame* innermostCall() { return open == 0 ? nullptr : &calls[open - 1]; }

    ~ThreadFrames() {
        for (void* block : base.blocks) std::free(block);
        for (size_t i = 0; i < open; ++i) {
            for (void* block : calls[i].blocks) std::free(block);
            for (TvValue* value : calls[i].values) freeValue(value);
        }
    }
};

// Per-thread state needs no lock, but a block grabbed on one thread is unknown to tvRelease on
// another and is ignored there.
thread_local ThreadFrames threadFrames;

// Lets tvNewNumeric raise a different error for each cause, while tvNewArray and tvNewText turn
// both into null.
enum class Refusal { none, invalid, noMemory };

// A zero-filled value, registered with the innermost call frame if any.
TvValue* makeValue(int32_t classId, int32_t rows, int32_t columns, int32_t complexity,
                   Refusal& refusal) {
    refusal = Refusal::invalid;
    const std::size_t size = elementSize(classId);
    if (size == 0 || rows < 0 || columns < 0 || complexity < 0 || complexity > 1) return nullptr;
    if (complexity == 1 && !isNumericClass(classId)) return nullptr;

    refusal = Refusal::noMemory;
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns),
                               size, &bytes))
        return nullptr;
    TvValue* value =
        new (std::nothrow) TvValue{classId, {rows, columns}, complexity == 1, nullptr, nullptr};
    if (!value) return nullptr;
    value->real = zeroBlock(bytes);
    if (value->complex) value->imag = zeroBlock(bytes);
    if (!value->real || (value->complex && !value->imag)) {
        freeValue(value);
        return nullptr;
    }
    if (Frame* frame = threadFrames.innermostCall()) {
        try {
            frame->values.push_back(value);
        } catch (const std::bad_alloc&) {
            freeValue(value);
            return nullptr;
        }
    }
    refusal = Refusal::none;
    return value;
}

[[noreturn]] void raiseOutOfMemory() { tvThrowHostError("tv:OutOfMemory", "Out of memory."); }

}  // namespace

// ---- the host's error type and the frames used by libtvgate ----

void tvCopyTruncated(char* buffer, std::size_t capacity, const char* text) noexcept {
    if (!text) text = "";
    // The last byte is kept for the terminator: capacity 4 turns "hello" into "hel". Capacity 0
    // would wrap around here.
    const std::size_t length = std::min(std::strlen(text), capacity - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

TvHostError::TvHostError(const char* identifier, const char* message) noexcept {
    tvCopyTruncated(identifier_, sizeof identifier_, identifier);
    tvCopyTruncated(message_, sizeof message_, message);
}

// Defined out of line so that the vtable and type information live in this library, giving throw
// and catch one shared type.
TvHostError::~TvHostError() = default;

const char* TvHostError::what() const noexcept { return message_; }

void tvThrowHostError(const char* identifier, const char* message) {
    throw TvHostError(identifier, message);
}

void tvFrameEnter() {
    ThreadFrames& frames = threadFrames;
    if (frames.open == frames.calls.size()) frames.calls.emplace_back();
    ++frames.open;
}

TvFrameCounts tvFrameLeave(TvValue* const* keep, int32_t keepCount) noexcept {
    ThreadFrames& frames = threadFrames;
    if (frames.open == 0) return TvFrameCounts{};
    Frame& frame = frames.calls[--frames.open];

    for (void* block : frame.blocks) std::free(block);
    frame.counts.blocksReclaimed += static_cast<int32_t>(frame.blocks.size());
    for (TvValue* value : frame.values) {
        if (std::find(keep, keep + std::max(keepCount, 0), value) == keep + std::max(keepCount, 0))
            freeValue(value);
    }
    const TvFrameCounts counts = frame.counts;
    frame.blocks.clear();
    frame.values.clear();
    frame.counts = TvFrameCounts{};
    return counts;
}

// ---- reading values ----

int32_t tvClassOf(const TvValue* value) { return value->classId; }

int32_t tvReadText(const TvValue* value, char* buffer, int32_t length) {
    if (!buffer || length < 1) return 1;
    buffer[0] = '\0';
    if (!value || value->classId != TV_CLASS_TEXT) return 1;
    const int64_t count = static_cast<int64_t>(value->shape[0]) * value->shape[1];
    // Room for the terminator is required: with length 2, "C" needs 2 bytes and fits, while "CD"
    // needs 3 and leaves the buffer empty.
    if (count + 1 > length) return 1;
    std::memcpy(buffer, value->real, static_cast<std::size_t>(count));
    buffer[count] = '\0';
    return 0;
}

int32_t tvColumnCount(const TvValue* value) { return value->shape[1]; }

const int32_t* tvShape(const TvValue* value) { return value->shape; }

bool tvIsComplex(const TvValue* value) { return value->complex && value->imag != nullptr; }

// The cast ignores the class, so callers must check tvClassOf before reading the data as doubles.
double* tvRealData(const TvValue* value) { return static_cast<double*>(value->real); }

double* tvImagData(const TvValue* value) {
    return value->complex ? static_cast<double*>(value->imag) : nullptr;
}

// ---- creating and destroying values ----

TvValue* tvNewNumeric(int32_t rows, int32_t columns, int32_t complexity) {
    Refusal refusal;
    TvValue* value = makeValue(TV_CLASS_DOUBLE, rows, columns, complexity, refusal);
    if (refusal == Refusal::invalid)
        tvThrowHostError("tv:InvalidArgument", "Invalid size or complexity for a new matrix.");
    if (refusal == Refusal::noMemory) raiseOutOfMemory();
    return value;
}

TvValue* tvNewArray(int32_t classId, int32_t rows, int32_t columns, int32_t complexity) {
    Refusal refusal;
    return makeValue(classId, rows, columns, complexity, refusal);
}

TvValue* tvNewText(const char* text) {
    if (!text) return nullptr;
    const std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    Refusal refusal;
    TvValue* value = makeValue(TV_CLASS_TEXT, 1, static_cast<int32_t>(length), 0, refusal);
    if (value) std::memcpy(value->real, text, length);
    return value;
}

void tvDestroy(TvValue* value) {
    if (!value) return;
    ThreadFrames& frames = threadFrames;
    for (size_t i = 0; i < frames.open; ++i) removeFrom(frames.calls[i].values, value);
    freeValue(value);
}

// ---- scratch memory ----

void* tvGrab(int32_t count, int32_t size) {
    if (count < 0 || size < 0) raiseOutOfMemory();
    // Each factor is below 2^31, so the 64-bit product cannot overflow.
    void* block = zeroBlock(static_cast<std::size_t>(count) * static_cast<std::size_t>(size));
    if (!block) raiseOutOfMemory();
    Frame& frame = threadFrames.current();
    try {
        frame.blocks.push_back(block);
    } catch (const std::bad_alloc&) {
        std::free(block);
        raiseOutOfMemory();
    }
    ++frame.counts.blocksTaken;
    return block;
}

void tvRelease(void* block) {
    if (!block) return;
    Frame& frame = threadFrames.current();
    // A block this frame does not hold is left alone rather than freed twice.
    if (!removeFrom(frame.blocks, block)) return;
    std::free(block);
    ++frame.counts.blocksReleased;
}
