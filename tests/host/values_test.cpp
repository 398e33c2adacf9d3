// Values, text reading and scratch memory of the host stand-in, used
// directly from the host side.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <tuple>

#include "host/tvframe.h"
#include "host/tvhost.h"

#if defined(__SANITIZE_ADDRESS__)
// Let a refused huge allocation come back as null, as it does without the
// sanitizer, instead of ending the test program.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    // The sanitizer's runtime calls this function by name at startup, so the option holds for the
    // whole test program without any environment setting.
    return "allocator_may_return_null=1";
}
#endif

namespace {

// One reading of text into a buffer of length bytes, terminator included. expectedResult is 0 when
// the text fits and 1 when it does not. The test's buffer has 16 bytes, so length must lie between
// 1 and 16.
struct TextCase {
    const char* text;
    int32_t length;
    int32_t expectedResult;
    const char* expectedBuffer;
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << '"' << c.text << "\" in " << c.length << " bytes";
}

class TextReading : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextReading, CopiesOnlyWhatFitsWithItsTerminator) {
    const TextCase& c = GetParam();
    TvValue* value = tvNewText(c.text);
    ASSERT_NE(value, nullptr);
    char buffer[16];
    // Fills the buffer with a marker, so that a write at or past length shows up in the loop
    // below.
    std::memset(buffer, 'X', sizeof buffer);
    buffer[0] = 'C';  // the caller's preset "C" within length
    // With length 1, byte 1 already lies beyond the limit and must keep its marker, so the preset
    // then goes without a terminator.
    if (c.length > 1) buffer[1] = '\0';
    EXPECT_EQ(tvReadText(value, buffer, c.length), c.expectedResult);
    // When the text does not fit, the preset "C" must be gone too: "CD" in 2 bytes gives "",
    // neither the old value nor a truncated "C".
    EXPECT_STREQ(buffer, c.expectedBuffer);
    for (std::size_t i = static_cast<std::size_t>(c.length); i < sizeof buffer; ++i)
        EXPECT_EQ(buffer[i], 'X') << "byte " << i << " lies beyond length";
    tvDestroy(value);
}

// The cases sit on both sides of the limit: "Continuous" has 10 characters, so 11 bytes hold it
// with its terminator and 10 do not. The empty text still needs 1 byte.
INSTANTIATE_TEST_SUITE_P(Cases, TextReading,
                         ::testing::Values(TextCase{"C", 2, 0, "C"}, TextCase{"D", 2, 0, "D"},
                                           TextCase{"CD", 2, 1, ""},
                                           TextCase{"Continuous", 2, 1, ""}, TextCase{"", 2, 0, ""},
                                           TextCase{"", 1, 0, ""}, TextCase{"C", 1, 1, ""},
                                           TextCase{"CD", 3, 0, "CD"},
                                           TextCase{"Continuous", 11, 0, "Continuous"},
                                           TextCase{"Continuous", 10, 1, ""}));

TEST(TextReading, ValueThatIsNotTextReadsAsEmptyAndFails) {
    for (int32_t classId : {TV_CLASS_DOUBLE, TV_CLASS_SINGLE, TV_CLASS_INT32, TV_CLASS_LOGICAL}) {
        TvValue* value = tvNewArray(classId, 1, 1, 0);
        // The preset is a valid option, so a failed read that left it in place would look like a
        // successful one.
        char buffer[2] = {'C', '\0'};
        EXPECT_EQ(tvReadText(value, buffer, 2), 1) << "class " << classId;
        EXPECT_STREQ(buffer, "");
        tvDestroy(value);
    }
}

TEST(Values, TextIsOneRowOfItsCharacters) {
    TvValue* value = tvNewText("hello");
    EXPECT_EQ(tvClassOf(value), TV_CLASS_TEXT);
    EXPECT_EQ(tvShape(value)[0], 1);
    EXPECT_EQ(tvShape(value)[1], 5);
    EXPECT_EQ(tvColumnCount(value), 5);
    // Compares 5 bytes, the characters alone; the shape does not count a terminator.
    EXPECT_EQ(std::memcmp(tvRealData(value), "hello", 5), 0);
    EXPECT_FALSE(tvIsComplex(value));
    tvDestroy(value);
    EXPECT_EQ(tvNewText(nullptr), nullptr);
}

TEST(Values, NewArraysAreZeroFilledWithTheirShapeAndClass) {
    struct Case {
        int32_t classId, rows, columns, complexity;
        std::size_t elementSize;
    };
    // Rows and columns differ in several cases, so that a swapped shape is noticed. The last two
    // are empty: 5 x 0 must keep its 5 rows.
    const Case cases[] = {{TV_CLASS_DOUBLE, 3, 4, 0, 8}, {TV_CLASS_DOUBLE, 2, 5, 1, 8},
                          {TV_CLASS_SINGLE, 4, 2, 0, 4}, {TV_CLASS_INT32, 1, 7, 1, 4},
                          {TV_CLASS_TEXT, 2, 3, 0, 1},   {TV_CLASS_LOGICAL, 3, 3, 0, 1},
                          {TV_CLASS_DOUBLE, 0, 0, 0, 8}, {TV_CLASS_DOUBLE, 5, 0, 1, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "class " << c.classId << ", " << c.rows << " x "
                                          << c.columns << ", complexity " << c.complexity);
        TvValue* value = tvNewArray(c.classId, c.rows, c.columns, c.complexity);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(tvClassOf(value), c.classId);
        EXPECT_EQ(tvShape(value)[0], c.rows);
        EXPECT_EQ(tvShape(value)[1], c.columns);
        EXPECT_EQ(tvColumnCount(value), c.columns);
        EXPECT_EQ(tvIsComplex(value), c.complexity == 1);
        // This holds for the empty arrays as well: their data pointer must not be null although
        // they have no elements.
        ASSERT_NE(tvRealData(value), nullptr);
        // elementSize comes first, so the product is formed in size_t. For 3 x 4 doubles it is 96
        // bytes, for an empty array 0, where the comparisons below pass trivially.
        const std::size_t bytes = c.elementSize * c.rows * c.columns;
        const std::string zeros(bytes, '\0');
        EXPECT_EQ(std::memcmp(tvRealData(value), zeros.data(), bytes), 0);
        if (c.complexity == 1) {
            ASSERT_NE(tvImagData(value), nullptr);
            EXPECT_EQ(std::memcmp(tvImagData(value), zeros.data(), bytes), 0);
        } else {
            // A real array has no imaginary part at all, rather than one filled with zeros.
            EXPECT_EQ(tvImagData(value), nullptr);
        }
        tvDestroy(value);
    }
}

TEST(Values, InvalidArraysAreRefusedOnTheHostSide) {
    EXPECT_EQ(tvNewArray(TV_CLASS_DOUBLE, -1, 2, 0), nullptr);
    EXPECT_EQ(tvNewArray(TV_CLASS_DOUBLE, 2, -1, 0), nullptr);
    EXPECT_EQ(tvNewArray(TV_CLASS_DOUBLE, 2, 2, 2), nullptr);
    EXPECT_EQ(tvNewArray(TV_CLASS_DOUBLE, 2, 2, -1), nullptr);
    // Class ids 0 and 6 must be refused, as must complex text and complex logicals below; the
    // shapes are valid, so the class or its complexity alone is the reason.
    EXPECT_EQ(tvNewArray(0, 2, 2, 0), nullptr);
    EXPECT_EQ(tvNewArray(6, 2, 2, 0), nullptr);
    EXPECT_EQ(tvNewArray(TV_CLASS_TEXT, 1, 2, 1), nullptr);
    EXPECT_EQ(tvNewArray(TV_CLASS_LOGICAL, 1, 2, 1), nullptr);
    // About 2^62 elements of 8 bytes need some 2^65 bytes, more than a 64-bit size can express, so
    // an unchecked product would wrap.
    EXPECT_EQ(tvNewArray(TV_CLASS_DOUBLE, INT32_MAX, INT32_MAX, 1), nullptr);  // too large
    tvDestroy(nullptr);
}

// Unlike tvNewArray, which returns null for such arguments, tvNewNumeric must raise. Each triple
// below breaks exactly one argument.
TEST(Values, NewNumericIsADoubleMatrixAndRaisesOnBadArguments) {
    TvValue* value = tvNewNumeric(2, 3, 1);
    EXPECT_EQ(tvClassOf(value), TV_CLASS_DOUBLE);
    EXPECT_TRUE(tvIsComplex(value));
    tvDestroy(value);
    for (auto [rows, columns, complexity] :
         {std::tuple{-1, 1, 0}, std::tuple{1, -1, 0}, std::tuple{1, 1, 2}}) {
        try {
            tvNewNumeric(rows, columns, complexity);
            ADD_FAILURE() << "no raise";
        } catch (const TvHostError& error) {
            EXPECT_STREQ(error.identifier(), "tv:InvalidArgument");
        }
    }
}

// Passes only if tvGrab raises a TvHostError with this identifier and message; returning at all
// counts as a failure.
void expectOutOfMemory(int32_t count, int32_t size) {
    try {
        tvGrab(count, size);
        ADD_FAILURE() << "tvGrab(" << count << ", " << size << ") returned";
    } catch (const TvHostError& error) {
        EXPECT_STREQ(error.identifier(), "tv:OutOfMemory");
        EXPECT_STREQ(error.message(), "Out of memory.");
    }
}

TEST(ScratchMemory, BlocksAreZeroFilledAndNeverNull) {
    for (int round = 0; round < 3; ++round) {
        auto* bytes = static_cast<unsigned char*>(tvGrab(1000, 8));
        for (int i = 0; i < 8000; ++i) ASSERT_EQ(bytes[i], 0);
        // If the allocator hands the same memory out again, the next round finds these bytes
        // unless tvGrab clears them.
        std::memset(bytes, 0xFF, 8000);  // dirty it for the next round
        tvRelease(bytes);
    }
    void* empty = tvGrab(0, 8);
    void* alsoEmpty = tvGrab(8, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_NE(alsoEmpty, nullptr);
    // Two empty blocks held at once need distinct addresses, since tvRelease is given nothing but
    // the address.
    EXPECT_NE(empty, alsoEmpty);
    tvRelease(empty);
    tvRelease(alsoEmpty);
}

TEST(ScratchMemory, HugeOrNegativeRequestsRaiseOutOfMemory) {
    // In 32 bits INT32_MAX * INT32_MAX would wrap to 1.
    expectOutOfMemory(INT32_MAX, INT32_MAX);
    expectOutOfMemory(-1, 8);
    expectOutOfMemory(8, -1);
}

// Only a block that the frame holds is freed and counted: null, a pointer
// that is no block and a block released before are passed over (freeing
// them would corrupt the heap, counting them would misreport the call). A
// block still held when the frame closes is reclaimed.
TEST(ScratchMemory, ReleasingNullUnknownOrTwiceIsHarmless) {
    tvFrameEnter();
    tvRelease(nullptr);
    int notABlock = 0;
    tvRelease(&notABlock);
    void* block = tvGrab(4, 8);
    tvRelease(block);
    // No block is taken between the two releases: a new one could receive the same address, and
    // the second release would then rightly free it.
    tvRelease(block);
    // Left unreleased on purpose, so that closing the frame has a block to reclaim; kept must not
    // be used after tvFrameLeave.
    auto* kept = static_cast<double*>(tvGrab(3, 8));
    kept[2] = 1.0;
    const TvFrameCounts counts = tvFrameLeave(nullptr, 0);
    // The two blocks taken are block and kept. One was released and one reclaimed, so the three
    // ignored releases leave no trace in the counts.
    EXPECT_EQ(counts.blocksTaken, 2);
    EXPECT_EQ(counts.blocksReleased, 1);
    EXPECT_EQ(counts.blocksReclaimed, 1);
    EXPECT_EQ(notABlock, 0);
}

}  // namespace
