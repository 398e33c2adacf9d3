// A test module whose behaviour is chosen by its first input, a command text.
#include <cstring>
#include <stdexcept>

#include "host/tv.h"

namespace {

// Runs one command per call: tvGateway reads input 0 as text and branches to the matching work,
// which takes its arguments from inputs[1] on. A command ends by storing a value in output slot 0,
// by raising through tvRaise or by throwing a C++ exception. Several leave blocks or matrices
// behind for the host to dispose of, and the tests check the block counts that result. No state is
// kept between calls, so several threads can call the module at once.
int32_t integerInput(const TvValue* value) { return static_cast<int32_t>(tvRealData(value)[0]); }

// Writes slot 0 whatever output count the call asked for.
void storeScalar(TvValue** outputs, double number) {
    outputs[0] = tvNewNumeric(1, 1, 0);
    tvRealData(outputs[0])[0] = number;
}

// Takes inputs[1] blocks of inputs[3] bytes, checks that each is zero, fills
// it, and releases the first inputs[2] of them in order.
void takeBlocks(TvValue** outputs, const TvValue* const* inputs) {
    const int32_t taken = integerInput(inputs[1]);
    // Must not exceed taken, because the release loop reads that many entries of blocks.
    const int32_t released = integerInput(inputs[2]);
    const int32_t size = integerInput(inputs[3]);
    // The tests take at most 10 blocks; a larger test must stay within these 64 entries.
    void* blocks[64];
    for (int32_t k = 0; k < taken; ++k) {
        auto* bytes = static_cast<unsigned char*>(tvGrab(size, 1));
        for (int32_t i = 0; i < size; ++i)
            if (bytes[i] != 0) tvRaise("probe:NotZeroFilled", "A block was not zero-filled.");
        // Any non-zero byte would do: memory handed out again without being cleared then trips the
        // check above.
        std::memset(bytes, 0xA5, static_cast<std::size_t>(size));
        blocks[k] = bytes;
    }
    for (int32_t k = 0; k < released; ++k) tvRelease(blocks[k]);
    storeScalar(outputs, 1.0);
}

// Twice inputs[1], real or complex, through a scratch copy.
void scale(TvValue** outputs, const TvValue* const* inputs) {
    const TvValue* input = inputs[1];
    const int32_t rows = tvShape(input)[0];
    const int32_t columns = tvColumnCount(input);
    const bool complex = tvIsComplex(input);
    const int32_t count = rows * columns;
    auto* scratch = static_cast<double*>(tvGrab(count, sizeof(double)));
    TvValue* result = tvNewNumeric(rows, columns, complex ? 1 : 0);
    for (int32_t i = 0; i < count; ++i) scratch[i] = 2.0 * tvRealData(input)[i];
    std::memcpy(tvRealData(result), scratch, sizeof(double) * count);
    // The imaginary part goes straight into the result, so a complex call also takes just one
    // block.
    if (complex)
        for (int32_t i = 0; i < count; ++i) tvImagData(result)[i] = 2.0 * tvImagData(input)[i];
    tvRelease(scratch);
    outputs[0] = result;
}

void raiseAfterWork(TvValue** outputs, const TvValue* const* inputs) {
    // Longer than the report's limits, so a long text is not cut here.
    char identifier[2048];
    char message[2048];
    tvReadText(inputs[1], identifier, sizeof identifier);
    tvReadText(inputs[2], message, sizeof message);
    // Stored before the raise, so that the host has a filled slot to clear.
    outputs[0] = tvNewNumeric(2, 2, 0);
    tvNewNumeric(3, 3, 1);  // never stored
    tvGrab(4, 8);
    tvRelease(tvGrab(1, 8));
    tvGrab(0, 8);
    tvRaise(identifier, message);
}

}  // namespace

extern "C" TV_API void tvGateway(int32_t outputCount, TvValue** outputs, int32_t inputCount,
                                 const TvValue* const* inputs) {
    (void)inputCount;
    // A text that does not fit in 16 bytes leaves the buffer empty and ends in the unknown-command
    // raise.
    char command[16] = "";
    tvReadText(inputs[0], command, sizeof command);
    if (std::strcmp(command, "blocks") == 0) {
        takeBlocks(outputs, inputs);
    } else if (std::strcmp(command, "grab") == 0) {
        // A request that cannot be met raises inside tvGrab, so the release and the store are
        // reached only with a valid block.
        tvRelease(tvGrab(integerInput(inputs[1]), integerInput(inputs[2])));
        storeScalar(outputs, 1.0);
    } else if (std::strcmp(command, "scale") == 0) {
        scale(outputs, inputs);
    } else if (std::strcmp(command, "raise") == 0) {
        raiseAfterWork(outputs, inputs);
    } else if (std::strcmp(command, "new") == 0) {
        outputs[0] =
            tvNewNumeric(integerInput(inputs[1]), integerInput(inputs[2]), integerInput(inputs[3]));
    } else if (std::strcmp(command, "store") == 0) {
        // Reports the output count, after checking the slot came in empty.
        if (outputs[0] != nullptr) tvRaise("probe:SlotNotCleared", "Output slot 0 was not null.");
        storeScalar(outputs, outputCount);
        tvNewNumeric(2, 2, 0);  // never stored: the host disposes of it
    } else if (std::strcmp(command, "throw") == 0) {
        // The stored output and the block below are both still held when the exception leaves the
        // module.
        outputs[0] = tvNewNumeric(1, 1, 0);
        tvGrab(8, 8);
        throw std::runtime_error("probe failure");
    } else if (std::strcmp(command, "throwint") == 0) {
        // Not derived from std::exception, so the host cannot catch it as one.
        throw 42;
    } else {
        tvRaise("probe:UnknownCommand", "Unknown command.");
    }
}
