/*
 * Checks the Matrix Market reader and writer through four routes: whole texts parsed in one call,
 * texts fed through a byte source in small pieces, entries pulled one at a time, and matrices
 * written to text and read back. Most tests are tables of a text with the matrix or the error
 * message it must give, and a loop runs each row. Expected matrices are built by small helpers in
 * column-major order, the order in which the array format lists its values. Errors are compared by
 * their full message, so the wording and the line number it names are part of what is tested.
 */
#include "cli/matrix_market.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include "tests/support/random_problems.h"

namespace {

using namespace std::literals;

// Values are given down the columns: dense(2, 3, {1, 2.5, -300, 4, 5, 0.625}) has 1 and 2.5 as its
// first column. The complex flag is derived from imag being non-empty, so a complex matrix without
// elements can't be made here and needs complexEmpty.
Matrix dense(int32_t rows, int32_t columns, std::vector<double> real,
             std::vector<double> imag = {}) {
    Matrix m;
    m.rows = rows;
    m.columns = columns;
    m.complex = !imag.empty();
    m.real = std::move(real);
    m.imag = std::move(imag);
    return m;
}

// Sets the flag by hand, because with no elements the empty imag would make dense() call the
// matrix real.
Matrix complexEmpty(int32_t rows, int32_t columns) {
    Matrix m = dense(rows, columns, {});
    m.complex = true;
    return m;
}

// The vectors are compared with ==, under which -0.0 equals 0.0 and a NaN equals nothing. The sign
// of a zero therefore goes unchecked here, and an expected matrix must not hold a NaN. Tests that
// care about exact bits use memcmp instead.
void expectSame(const Matrix& expected, const Matrix& actual) {
    EXPECT_EQ(expected.rows, actual.rows);
    EXPECT_EQ(expected.columns, actual.columns);
    EXPECT_EQ(expected.complex, actual.complex);
    EXPECT_EQ(expected.real, actual.real);
    EXPECT_EQ(expected.imag, actual.imag);
}

// Hands out a text a few bytes at a time, so that lines and values straddle
// the reader's refills.
class TrickleSource : public ByteSource {
  public:
    // The text is viewed, not copied, so it must outlive the source. A piece of 0 would make the
    // first read return 0, just as an exhausted text does.
    TrickleSource(std::string_view text, size_t piece) : text_(text), piece_(piece) {}
    // Gives the smallest of the room offered, the piece size and what is left. Ten bytes in pieces
    // of 7 come out as 7, then 3, then 0 on each later call.
    size_t read(char* buffer, size_t capacity) override {
        const size_t count = std::min({capacity, piece_, text_.size()});
        std::memcpy(buffer, text_.data(), count);
        text_.remove_prefix(count);
        return count;
    }

  private:
    std::string_view text_;
    size_t piece_;
};

// The text is a C string, so it would end at an embedded NUL byte; RefusalCase uses std::string
// for that reason.
struct ReadCase {
    const char* what;
    const char* text;
    Matrix expected;  // column-major
};

TEST(MatrixMarketRead, AcceptsEveryFormatFieldAndSymmetry) {
    // Symmetric array files list the lower triangle down the columns: for 3 x 3 the values 1 to 6
    // land on (1,1), (2,1), (3,1), (2,2), (3,2), (3,3), and the upper half is filled by mirroring.
    // The skew-symmetric files leave out the diagonal, which becomes 0, and the mirrored value
    // changes sign. In the case beyond 2^53, 9007199254740993 lies halfway between two doubles and
    // goes to the one with the even significand, ...992; -9007199254740995 goes to -...996 by the
    // same rule. Repeated coordinates add up: 5 and 2 at (1, 2) give 7, the third element in
    // column-major order.
    const ReadCase cases[] = {
        {"array real general, comments, blank lines, CRLF, plus signs, any case",
         "%%MatrixMarket MATRIX Array Real General\r\n% a comment\r\n\r\n  2 3\r\n1\r\n+2.5\r\n"
         "-3e2\r\n4\r\n\r\n5\r\n6.25E-1\r\n",
         dense(2, 3, {1, 2.5, -300, 4, 5, 0.625})},
        {"array symmetric: the lower triangle by columns",
         "%%MatrixMarket matrix array real symmetric\n3 3\n1\n2\n3\n4\n5\n6\n",
         dense(3, 3, {1, 2, 3, 2, 4, 5, 3, 5, 6})},
        {"array skew-symmetric: the strict lower triangle",
         "%%MatrixMarket matrix array real skew-symmetric\n3 3\n1\n2\n3\n",
         dense(3, 3, {0, 1, 2, -1, 0, 3, -2, -3, 0})},
        {"array complex hermitian, a negative zero on the diagonal",
         "%%MatrixMarket matrix array complex hermitian\n2 2\n1 0\n2 3\n4 -0\n",
         dense(2, 2, {1, 2, 2, 4}, {0, 3, -3, -0.0})},
        {"array symmetric 4 x 4",
         "%%MatrixMarket matrix array real symmetric\n4 4\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n",
         dense(4, 4, {1, 2, 3, 4, 2, 5, 6, 7, 3, 6, 8, 9, 4, 7, 9, 10})},
        {"array complex skew-symmetric 3 x 3",
         "%%MatrixMarket matrix array complex skew-symmetric\n3 3\n1 2\n3 4\n5 6\n",
         dense(3, 3, {0, 1, 3, -1, 0, 5, -3, -5, 0}, {0, 2, 4, -2, 0, 6, -4, -6, 0})},
        {"array integer", "%%MatrixMarket matrix array integer general\n1 2\n-7\n+8\n",
         dense(1, 2, {-7, 8})},
        {"integers beyond 2^53 and 2^63 read as reals: to the nearest double",
         "%%MatrixMarket matrix array integer general\n4 1\n9007199254740993\n"
         "-9007199254740995\n99999999999999999999\n9007199254740992\n",
         dense(4, 1, {9007199254740992.0, -9007199254740996.0, 1e20, 9007199254740992.0})},
        {"coordinate integer general, repeated entries added",
         "%%MatrixMarket matrix coordinate integer general\n2 2 3\n1 2 5\n2 1 -1\n1 2 2\n",
         dense(2, 2, {0, -1, 7, 0})},
        {"coordinate real symmetric",
         "%%MatrixMarket matrix coordinate real symmetric\n3 3 2\n3 1 0.5\n2 2 2\n",
         dense(3, 3, {0, 0, 0.5, 0, 2, 0, 0.5, 0, 0})},
        {"coordinate complex skew-symmetric",
         "%%MatrixMarket matrix coordinate complex skew-symmetric\n2 2 1\n2 1 1 2\n",
         dense(2, 2, {0, 1, -1, 0}, {0, 2, -2, 0})},
        {"coordinate complex hermitian",
         "%%MatrixMarket matrix coordinate complex hermitian\n2 2 2\n1 1 3 0\n2 1 1 -1\n",
         dense(2, 2, {3, 1, 1, 0}, {0, -1, 1, 0})},
        {"array 0 x 3", "%%MatrixMarket matrix array real general\n0 3\n", dense(0, 3, {})},
        {"array 3 x 0", "%%MatrixMarket matrix array real general\n3 0\n", dense(3, 0, {})},
        {"coordinate 0 x 0", "%%MatrixMarket matrix coordinate real general\n0 0 0\n",
         dense(0, 0, {})},
        {"complex 2 x 0 stays complex", "%%MatrixMarket matrix array complex general\n2 0\n",
         complexEmpty(2, 0)},
        {"no final newline", "%%MatrixMarket matrix array real general\n1 1\n42",
         dense(1, 1, {42})},
        {"coordinate pattern general: ones, repeated entries added",
         "%%MatrixMarket matrix coordinate pattern general\n2 3 3\n1 3\n2 1\n1 3\n",
         dense(2, 3, {0, 1, 0, 0, 2, 0})},
        {"coordinate pattern symmetric",
         "%%MatrixMarket matrix coordinate pattern symmetric\n2 2 2\n2 1\n2 2\n",
         dense(2, 2, {0, 1, 1, 1})},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        expectSame(c.expected, parseMatrixMarket(c.text, "M.mtx"));
        // Pieces of 1 split every CRLF and every number of more than one character; pieces of 7
        // cut at places that shift from line to line. The result must not depend on either.
        for (const size_t piece : {1, 7}) {
            // A new source for each run, since reading uses up the view it holds.
            TrickleSource trickle(c.text, piece);
            expectSame(c.expected, readMatrixMarket(trickle, "M.mtx"));
        }
    }
}

// A comment line longer than the reader's buffer is skipped and counts as
// one line; a data line that long is refused.
TEST(MatrixMarketRead, LongLines) {
    const std::string header = "%%MatrixMarket matrix array real general\n";
    const std::string comment = "%" + std::string(3 << 20, 'x') + "\n";
    const std::string text = header + comment + "1 1\n5\n";
    expectSame(dense(1, 1, {5}), parseMatrixMarket(text, "M.mtx"));
    TrickleSource trickle(text, 999);
    expectSame(dense(1, 1, {5}), readMatrixMarket(trickle, "M.mtx"));
    const std::string cases[][2] = {
        {header + comment + "1 2\n5\n", "M.mtx:4: the file ends after 1 of 2 entries"},
        {header + "1 1\n" + std::string(3 << 20, ' ') + "5\n",
         "M.mtx:3: the line is longer than 1048576 bytes"},
        {"%%MatrixMarket" + std::string(3 << 20, ' ') + "\n",
         "M.mtx:1: the line is longer than 1048576 bytes"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parseMatrixMarket(text, "M.mtx");
            // Reached when no exception was thrown; without it a text that is wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << message;
        } catch (const MatrixFileError& error) {
            EXPECT_EQ(message, error.what());
        }
    }
}

// The entry reader, as sparse storage uses it: the header, the entries as
// the file gives them, and the mirror elements that a symmetric kind stands
// for.
TEST(MatrixMarketRead, EntryByEntry) {
    TextSource text(
        "%%MatrixMarket matrix coordinate complex hermitian\n3 3 3\n"
        "1 1 2 0\n3 1 4 5\n3 1 1 0\n");
    MatrixMarketReader reader(text, "M.mtx");
    // The header is already complete here, before the first call of next(), so a caller can set up
    // its storage from the sizes and the entry count.
    const MatrixMarketHeader& h = reader.header();
    EXPECT_EQ(MatrixFormat::coordinate, h.format);
    EXPECT_EQ(MatrixField::complex, h.field);
    EXPECT_EQ(MatrixSymmetry::hermitian, h.symmetry);
    EXPECT_EQ(3, h.rows);
    EXPECT_EQ(3, h.columns);
    EXPECT_EQ(3, h.entries);
    // Each entry is packed as row, column, real, imaginary, so that a whole list can be compared
    // at once. The indexes are small enough to be exact as doubles.
    std::vector<std::array<double, 4>> entries, mirrors;
    MatrixMarketEntry entry, mirror;
    // next() fills the entry and returns false once the announced entries are used up.
    while (reader.next(entry)) {
        entries.push_back({double(entry.row), double(entry.column), entry.real, entry.imag});
        // The mirror is used only when the call returns true. The diagonal entry (1, 1) has none,
        // so three entries give two mirrors.
        if (mirroredEntry(h.symmetry, entry, mirror))
            mirrors.push_back(
                {double(mirror.row), double(mirror.column), mirror.real, mirror.imag});
    }
    // Indexes are one less than in the file: "3 1 4 5" becomes row 2, column 0. The position (3,
    // 1) occurs twice and is handed out twice, so adding repeated entries is left to whoever
    // stores them.
    EXPECT_EQ((std::vector<std::array<double, 4>>{{0, 0, 2, 0}, {2, 0, 4, 5}, {2, 0, 1, 0}}),
              entries);
    // Row and column are swapped and the imaginary part is negated, which turns the 0 of the last
    // entry into -0.0. Since == treats both zeros alike, this line does not check that sign.
    EXPECT_EQ((std::vector<std::array<double, 4>>{{0, 2, 4, -5}, {0, 2, 1, -0.0}}), mirrors);
    // Banner, size line and three entries make five lines; the newline at the end does not start a
    // sixth.
    EXPECT_EQ(5u, reader.lineNumber());

    // The value 3 + 4i below the diagonal, in zero-based indexes. Its mirror is at row 1, column
    // 2: unchanged for symmetric, both parts negated for skew-symmetric, and the imaginary part
    // alone negated for hermitian.
    const MatrixMarketEntry lower{2, 1, 3, 4};
    for (const auto& [symmetry, real, imag] :
         {std::tuple{MatrixSymmetry::symmetric, 3.0, 4.0},
          std::tuple{MatrixSymmetry::skewSymmetric, -3.0, -4.0},
          std::tuple{MatrixSymmetry::hermitian, 3.0, -4.0}}) {
        // Stops the test on false, as the checks below would otherwise look at a mirror left over
        // from an earlier call.
        ASSERT_TRUE(mirroredEntry(symmetry, lower, mirror));
        EXPECT_EQ(1, mirror.row);
        EXPECT_EQ(2, mirror.column);
        EXPECT_EQ(real, mirror.real);
        EXPECT_EQ(imag, mirror.imag);
    }
    // A general matrix has no implied elements, and a diagonal element is its own mirror:
    // returning it would make a caller that adds entries count it twice.
    EXPECT_FALSE(mirroredEntry(MatrixSymmetry::general, lower, mirror));
    EXPECT_FALSE(mirroredEntry(MatrixSymmetry::symmetric, {1, 1, 3, 0}, mirror));
}

// A declared size beyond the limit is refused at the size line, before the
// entries are read; a raised limit lets it through.
TEST(MatrixMarketRead, DeclaredSizeLimit) {
    const std::string text =
        "%%MatrixMarket matrix coordinate real general\n% size\n3 4 1\n1 1 2\n";
    try {
        parseMatrixMarket(text, "M.mtx", 11);
        ADD_FAILURE() << "accepted";
    } catch (const MatrixFileError& error) {
        EXPECT_STREQ(
            "M.mtx:3: a 3 x 4 matrix has 12 elements, more than the limit of 11 (--max-elements "
            "raises it)",
            error.what());
    }
    // The limit is inclusive: 12 elements pass a limit of 12.
    EXPECT_EQ(12u, parseMatrixMarket(text, "M.mtx", 12).real.size());
    try {
        // With the highest possible limit the count check can't refuse anything, so a second check
        // has to. 2147483647 squared is 4611686014132420609, which still fits in 64 bits, but at 8
        // bytes an element the size in bytes is about 3.7e19 and exceeds 2^64, about 1.8e19.
        parseMatrixMarket(
            "%%MatrixMarket matrix coordinate real general\n2147483647 2147483647 0\n", "M.mtx",
            std::numeric_limits<uint64_t>::max());
        ADD_FAILURE() << "accepted";
    } catch (const MatrixFileError& error) {
        EXPECT_STREQ("M.mtx:2: a 2147483647 x 2147483647 matrix does not fit in memory",
                     error.what());
    }
}

struct RefusalCase {
    // A std::string, since one case has a NUL byte inside its text. That literal needs the s
    // suffix; converted from a plain literal, the string would stop at the NUL and the case would
    // test something else.
    std::string text;
    const char* message;
};

TEST(MatrixMarketRead, RefusesMalformedFilesNamingFileAndLine) {
    const RefusalCase cases[] = {
        {"", "M.mtx:1: the file is empty; a Matrix Market file starts with %%MatrixMarket"},
        {"1 1\n1\n",
         "M.mtx:1: not a Matrix Market file: the first line is '1 1', not one starting with "
         "%%MatrixMarket"},
        {"\xEF\xBB\xBF%%MatrixMarket matrix array real general\n1 1\n1\n",
         "M.mtx:1: the file starts with a UTF-8 byte order mark; a Matrix Market file starts with "
         "%%MatrixMarket (save it without the mark)"},
        {"%%matrixmarket matrix array real general\r\n1 1\n1\n",
         "M.mtx:1: not a Matrix Market file: the first line is '%%matrixmarket matrix array real "
         "general', not one starting with %%MatrixMarket"},
        {"%%MatrixMarket matrix array real\n1 1\n1\n",
         "M.mtx:1: expected 'matrix FORMAT FIELD SYMMETRY' after %%MatrixMarket"},
        {"%%MatrixMarket vector array real general\n",
         "M.mtx:1: object 'vector' is not supported (only matrix)"},
        {"%%MatrixMarket matrix dense real general\n",
         "M.mtx:1: format 'dense' is not supported (array or coordinate)"},
        {"%%MatrixMarket matrix coordinate double general\n1 1 1\n1 1\n",
         "M.mtx:1: field 'double' is not supported (real, integer, complex or pattern)"},
        {"%%MatrixMarket matrix array pattern general\n1 1\n",
         "M.mtx:1: the pattern field needs the coordinate format"},
        {"%%MatrixMarket matrix coordinate pattern skew-symmetric\n2 2 1\n2 1\n",
         "M.mtx:1: a pattern matrix is general or symmetric, not skew-symmetric"},
        {"%%MatrixMarket matrix coordinate pattern general\n2 2 1\n2 1 1\n",
         "M.mtx:3: expected 2 values, found 3"},
        {"%%MatrixMarket matrix array real upper\n",
         "M.mtx:1: symmetry 'upper' is not supported (general, symmetric, skew-symmetric or "
         "hermitian)"},
        {"%%MatrixMarket matrix array real hermitian\n2 2\n",
         "M.mtx:1: hermitian symmetry needs the complex field"},
        {"%%MatrixMarket matrix array real general\n% only comments\n",
         "M.mtx:2: the size line is missing"},
        {"%%MatrixMarket matrix array real general\n2\n1\n2\n",
         "M.mtx:2: expected 2 values, found 1"},
        {"%%MatrixMarket matrix coordinate real general\n2 2\n",
         "M.mtx:2: expected 3 values, found 2"},
        {"%%MatrixMarket matrix array real general\n-1 2\n",
         "M.mtx:2: row count '-1' is out of range"},
        {"%%MatrixMarket matrix array real general\n2 x\n",
         "M.mtx:2: column count 'x' is not an integer"},
        {"%%MatrixMarket matrix array real general\n1 3000000000\n",
         "M.mtx:2: column count '3000000000' is out of range"},
        {"%%MatrixMarket matrix coordinate real general\n2147483647 2147483647 0\n",
         "M.mtx:2: a 2147483647 x 2147483647 matrix has 4611686014132420609 elements, more than "
         "the limit of 100000000 (--max-elements raises it)"},
        {"%%MatrixMarket matrix array complex general\n10001 10000\n1 2\n",
         "M.mtx:2: a 10001 x 10000 matrix has 100010000 elements, more than the limit of "
         "100000000 (--max-elements raises it)"},
        {"%%MatrixMarket matrix array real symmetric\n2 3\n",
         "M.mtx:2: a symmetric matrix must be square, not 2 x 3"},
        {"%%MatrixMarket matrix array complex general\n2 1\n1 2\n3\n",
         "M.mtx:4: expected 2 values, found 1"},
        {"%%MatrixMarket matrix array real general\n2 1\n1 2\n3\n",
         "M.mtx:3: expected 1 value, found 2"},
        {"%%MatrixMarket matrix array real general\n1 2\n1.0x\n2\n",
         "M.mtx:3: '1.0x' is not a number"},
        {"%%MatrixMarket matrix array real general\n1 2\n+-1\n2\n",
         "M.mtx:3: '+-1' is not a number"},
        {"%%MatrixMarket matrix array real general\n1 1\n1\x00\x1b[2J\n"s,
         "M.mtx:3: '1\\x00\\x1B[2J' is not a number"},
        {"%%MatrixMarket matrix array real general\n1 1\n"
         "123456789012345678901234567890123456789012345678901234567890x\n",
         "M.mtx:3: '1234567890123456789012345678901234567890...' is not a number"},
        {"%%MatrixMarket matrix array real general\n2 2\n1\n2\n-1e400\n4\n",
         "M.mtx:5: value '-1e400' of entry (1, 2) is beyond the range of double precision"},
        {"%%MatrixMarket matrix coordinate complex general\n3 3 1\n3 2 1 1e309\n",
         "M.mtx:3: imaginary part '1e309' of entry (3, 2) is beyond the range of double "
         "precision"},
        {"%%MatrixMarket matrix array complex general\n1 1\n2e308 0\n",
         "M.mtx:3: real part '2e308' of entry (1, 1) is beyond the range of double precision"},
        {"%%MatrixMarket matrix array integer general\n1 2\n1.5\n2\n",
         "M.mtx:3: value '1.5' is not an integer"},
        {"%%MatrixMarket matrix array integer general\n1 2\n1e3\n2\n",
         "M.mtx:3: value '1e3' is not an integer"},
        {"%%MatrixMarket matrix coordinate integer general\n1 1 1\n1 1 -\n",
         "M.mtx:3: value '-' is not an integer"},
        {"%%MatrixMarket matrix array integer general\n1 1\n1" + std::string(400, '0') + "\n",
         "M.mtx:3: value '1000000000000000000000000000000000000000...' of entry (1, 1) is beyond "
         "the range of double precision"},
        {"%%MatrixMarket matrix array complex hermitian\n2 2\n1 0\n2 3\n4 0.5\n",
         "M.mtx:5: diagonal entry (2, 2) of a hermitian matrix has the imaginary part '0.5'; it "
         "must be real"},
        {"%%MatrixMarket matrix coordinate complex hermitian\n2 2 2\n2 1 1 1\n1 1 3 -1e-300\n",
         "M.mtx:4: diagonal entry (1, 1) of a hermitian matrix has the imaginary part '-1e-300'; "
         "it must be real"},
        {"%%MatrixMarket matrix coordinate real general\n2 2 1\n3 1 1\n",
         "M.mtx:3: row index '3' is outside 1..2"},
        {"%%MatrixMarket matrix coordinate real general\n2 2 1\n1 0 1\n",
         "M.mtx:3: column index '0' is outside 1..2"},
        {"%%MatrixMarket matrix coordinate real symmetric\n2 2 1\n1 2 1\n",
         "M.mtx:3: entry (1, 2) is not in the lower triangle that a symmetric file holds"},
        {"%%MatrixMarket matrix coordinate real skew-symmetric\n2 2 1\n1 1 1\n",
         "M.mtx:3: entry (1, 1) is not in the lower triangle that a skew-symmetric file holds"},
        {"%%MatrixMarket matrix coordinate real general\n2 2 2\n1 1 1\n",
         "M.mtx:3: the file ends after 1 of 2 entries"},
        {"%%MatrixMarket matrix array real general\n2 2\n1\n2\n3\n% end\n",
         "M.mtx:6: the file ends after 3 of 4 entries"},
        {"%%MatrixMarket matrix array real general\n1000 1000\n1\n",
         "M.mtx:3: the file ends after 1 of 1000000 entries"},
        {"%%MatrixMarket matrix array real general\n1 2\n1\n2\n3\n",
         "M.mtx:5: more entries than the 2 the size line announces"},
    };
    for (const RefusalCase& c : cases) {
        // Cut short because one text carries a number of 401 digits.
        SCOPED_TRACE(c.text.substr(0, 200));
        try {
            parseMatrixMarket(c.text, "M.mtx");
            ADD_FAILURE() << "accepted";
        } catch (const MatrixFileError& error) {
            EXPECT_STREQ(c.message, error.what());
        }
        // The same message is expected when the text comes three bytes at a time. The banner then
        // arrives over several reads, so the reader can't judge the first line by what its first
        // read returned, and line numbers must survive the refills.
        TrickleSource trickle(c.text, 3);
        try {
            readMatrixMarket(trickle, "M.mtx");
            ADD_FAILURE() << "accepted in pieces";
        } catch (const MatrixFileError& error) {
            EXPECT_STREQ(c.message, error.what());
        }
    }
}

// Infinities and NaN are accepted when spelled out, in contrast to a finite number such as -1e400
// that overflows, which is refused. Underflow is no error: 1e-400 becomes 0, and 4.9e-324 gives
// the smallest denormal.
TEST(MatrixMarketRead, ReadsSpecialValues) {
    const Matrix m = parseMatrixMarket(
        "%%MatrixMarket matrix array real general\n5 1\ninf\n-inf\nnan\n1e-400\n4.9e-324\n", "M");
    EXPECT_EQ(std::numeric_limits<double>::infinity(), m.real[0]);
    EXPECT_EQ(-std::numeric_limits<double>::infinity(), m.real[1]);
    // A NaN is unequal even to itself, so EXPECT_EQ can't be used.
    EXPECT_TRUE(std::isnan(m.real[2]));
    EXPECT_EQ(0.0, m.real[3]);
    EXPECT_EQ(std::numeric_limits<double>::denorm_min(), m.real[4]);
}

// Values of every magnitude, and random bit patterns, read back bit for bit.
TEST(MatrixMarketWrite, RoundTripsEveryValueExactly) {
    // Hand-picked hard cases: fractions without an exact binary form, a negative zero, and both
    // ends of the exponent range. Their number may change as long as it stays at or below 400,
    // because the subtraction below is unsigned and would wrap.
    std::vector<double> values = {0.1,
                                  1.0 / 3.0,
                                  -0.0,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::infinity(),
                                  1e23,
                                  M_PI};
    // Tops the list up to 400 values, here 9 + 391. That fills the 20 x 20 real matrix, and also
    // the 10 x 20 complex one with 200 real and 200 imaginary parts.
    const std::vector<double> patterns = randomBitPatterns(400 - values.size(), 5);
    values.insert(values.end(), patterns.begin(), patterns.end());
    const Matrix real = dense(20, 20, values);
    // The braces with two iterators pick the vector's range constructor, since an iterator does
    // not convert to double; they are not lists of two values.
    const Matrix complex =
        dense(10, 20, {values.begin(), values.begin() + 200}, {values.begin() + 200, values.end()});
    for (const Matrix* m : {&real, &complex}) {
        const std::string text = formatMatrixMarket(*m);
        const Matrix back = parseMatrixMarket(text, "U.mtx");
        ASSERT_EQ(m->complex, back.complex);
        // Compares bytes, because == would accept 0.0 in place of -0.0 and reject two identical
        // NaNs.
        const auto sameBits = [](const std::vector<double>& x, const std::vector<double>& y) {
            // The real matrix has an empty imag, whose data() may be null, and memcmp must not be
            // given a null pointer even for a length of 0.
            return x.size() == y.size() &&
                   (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
        };
        EXPECT_TRUE(sameBits(m->real, back.real));
        EXPECT_TRUE(sameBits(m->imag, back.imag));
    }
    // Without elements the field in the banner is what still tells that the matrix is complex, so
    // it has to come from the flag and not from the data.
    EXPECT_EQ("%%MatrixMarket matrix array complex general\n0 2\n",
              formatMatrixMarket(complexEmpty(0, 2)));
    // 17 significant digits are enough to identify any double, hence 0.10000000000000001 for 0.1;
    // a value with a shorter exact form such as -2 is written without padding.
    EXPECT_EQ("%%MatrixMarket matrix array real general\n2 1\n0.10000000000000001\n-2\n",
              formatMatrixMarket(dense(2, 1, {0.1, -2})));
}

// A matrix of several MiB of text goes to the sink in pieces of at most the
// writer's 1 MiB buffer, written in uneven runs of columns, and reads back
// bit for bit, as the text written whole does.
TEST(MatrixMarketWrite, WritesInBoundedPiecesThatReadBack) {
    // 75000 complex elements, one to a line. At more than 42 bytes a line this passes the 3 MiB
    // that the check below asks for.
    constexpr int32_t rows = 300, columns = 250;
    const size_t elements = size_t(rows) * columns;
    const Matrix m =
        dense(rows, columns, randomBitPatterns(elements, 8), randomBitPatterns(elements, 9));
    // Keeps the text as well as the number and the largest size of the pieces, so both the content
    // and the buffering can be checked afterwards.
    struct Recorder : ByteSink {
        std::string text;
        size_t pieces = 0, largest = 0;
        void write(const char* data, size_t size) override {
            text.append(data, size);
            ++pieces;
            largest = std::max(largest, size);
        }
    } sink;
    // The writer is told the full size at the start, because the size line precedes the entries;
    // the runs below must add up to exactly that many columns.
    MatrixMarketWriter writer(sink, rows, columns, true);
    int32_t done = 0;
    // 1 + 7 + 100 = 108 columns, and the last run takes the remaining 142 of the 250. The uneven
    // lengths keep the ends of the runs from lining up with the ends of the buffer.
    for (const int32_t run : {1, 7, 100, columns - 108}) {
        // Column done starts done * rows elements into the column-major data. The third argument
        // is the distance between columns, equal to rows here since the columns lie without gaps.
        writer.writeColumns(m.real.data() + size_t(done) * rows,
                            m.imag.data() + size_t(done) * rows, rows, run);
        done += run;
    }
    // Text may still sit in the writer's buffer after the last run, so the sink is examined after
    // this call and not before.
    writer.finish();
    EXPECT_GT(sink.text.size(), size_t(3) << 20);
    EXPECT_LE(sink.largest, size_t(1) << 20);
    // Follows from the two checks above: more than 3 MiB in pieces of at most 1 MiB takes at least
    // four.
    EXPECT_GE(sink.pieces, 4u);
    const Matrix back = parseMatrixMarket(sink.text, "U.mtx");
    // Must hold before the memcmp calls, which read 75000 doubles from each part; a matrix read
    // back as real would have no imaginary part to read.
    ASSERT_TRUE(back.complex);
    EXPECT_EQ(0, std::memcmp(m.real.data(), back.real.data(), elements * sizeof(double)));
    EXPECT_EQ(0, std::memcmp(m.imag.data(), back.imag.data(), elements * sizeof(double)));
    // Where the runs begin and end must leave no trace: the text equals the one made from the
    // whole matrix in a single call.
    EXPECT_EQ(formatMatrixMarket(m), sink.text);
}

}  // namespace
