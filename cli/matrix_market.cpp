/*
 * Reads Matrix Market text into dense matrices and writes matrices back as array files.
 * MatrixMarketReader takes lines from a ByteSource through one fixed buffer: its constructor
 * parses the banner and the size line, and next() then yields one checked entry at a time in file
 * order. readDense places those entries and expands triangular storage, after refusing sizes
 * beyond the limit or the memory. MatrixMarketWriter goes the other way: header, columns, then
 * finish(), which must come last because it flushes. Malformed input ends in a MatrixFileError
 * naming the file and line.
 */
#include "cli/matrix_market.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// The reader's buffer, which also bounds a line: a data line holds at most
// four values, and a longer comment line is skipped without being held.
constexpr size_t bufferSize = size_t(1) << 20;

// Folds A to Z alone, so the locale has no influence and other bytes must match exactly.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// from_chars takes no leading plus sign.
std::string_view withoutPlus(std::string_view token) {
    // "+5" becomes "5". "+-5" and a lone "+" keep their sign, so that from_chars refuses them;
    // stripping the first would let it pass as -5.
    if (token.size() > 1 && token[0] == '+' && token[1] != '-') token.remove_prefix(1);
    return token;
}

// The carriage return counts as a blank, so files with CRLF line ends split into the same tokens
// as others.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Text from the file, quoted for a message: bytes other than printable ASCII
// as \xNN, so that no NUL or control character reaches the terminal, and cut
// after 40 bytes.
std::string quoted(std::string_view text) {
    constexpr size_t longest = 40;
    std::string out = "'";
    for (size_t i = 0; i < text.size() && i < longest; ++i) {
        // char may be signed; without the cast a byte such as 0xEF would be negative and c >> 4
        // would index before the table. Byte 0x1B comes out as \x1B.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + (text.size() > longest ? "...'" : "'");
}

// Positions are held from zero and named from one, as in the file: row 0, column 2 is "entry (1,
// 3)". The sum fits, since an index stays below a size of at most 2^31 - 1.
std::string entryName(int32_t row, int32_t column) {
    return "entry (" + std::to_string(row + 1) + ", " + std::to_string(column + 1) + ")";
}

// Splits a line at blanks into at most capacity tokens and returns how many
// tokens the whole line has.
size_t splitLine(std::string_view line, std::string_view* tokens, size_t capacity) {
    // Tokens past the capacity are counted but not stored, so a caller can report how many it
    // found. The stored ones are views into the line and die with it.
    size_t count = 0, i = 0;
    while (true) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i == line.size()) return count;
        const size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        if (count < capacity) tokens[count] = line.substr(start, i - start);
        ++count;
    }
}

bool isComment(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    return i < line.size() && line[i] == '%';
}

// Not the opposite of isComment: a blank line is neither data nor comment.
bool isData(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    return i < line.size() && line[i] != '%';
}

// An optional sign and decimal digits.
bool isIntegerText(std::string_view token) {
    // Refuses texts such as 1.5 or 1e3, which parseValue would take as numbers, so an integer file
    // cannot hold them.
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) token.remove_prefix(1);
    if (token.empty()) return false;
    for (const char c : token)
        if (c < '0' || c > '9') return false;
    return true;
}

const char* symmetryName(MatrixSymmetry symmetry) {
    switch (symmetry) {
        case MatrixSymmetry::symmetric:
            return "symmetric";
        case MatrixSymmetry::skewSymmetric:
            return "skew-symmetric";
        case MatrixSymmetry::hermitian:
            return "hermitian";
        default:
            return "general";
    }
}

}  // namespace

bool mirroredEntry(MatrixSymmetry symmetry, const MatrixMarketEntry& entry,
                   MatrixMarketEntry& mirror) {
    // A diagonal entry is its own mirror; returning it would make callers that add both count it
    // twice.
    if (symmetry == MatrixSymmetry::general || entry.row == entry.column) return false;
    const double sign = symmetry == MatrixSymmetry::skewSymmetric ? -1.0 : 1.0;
    // From 3 + 4i below the diagonal, symmetric gives 3 + 4i above it, skew-symmetric -3 - 4i and
    // hermitian 3 - 4i.
    const double imagSign = symmetry == MatrixSymmetry::hermitian ? -1.0 : sign;
    mirror = {entry.column, entry.row, sign * entry.real, imagSign * entry.imag};
    return true;
}

// Reading the header here means that a constructed reader has a valid one. The source must outlive
// the reader, which goes on reading from it as entries are asked for.
MatrixMarketReader::MatrixMarketReader(ByteSource& source, std::string name)
    : source_(source), name_(std::move(name)), buffer_(bufferSize) {
    readHeader();
}

// Does not return, and callers rely on that: the code after a failed check uses the value as
// valid.
void MatrixMarketReader::fail(const std::string& what) const {
    throw MatrixFileError(name_ + ":" + std::to_string(lineNumber_) + ": " + what);
}

// Unread bytes lie between begin_ and end_. The line returned is a view into the buffer without
// its newline, valid until the next call, which may move or overwrite those bytes.
bool MatrixMarketReader::nextLine(std::string_view& line) {
    bool skipping = false;  // the rest of an overlong comment line
    size_t scanned = 0;     // bytes after begin_ that hold no newline
    while (true) {
        const char* start = buffer_.data() + begin_;
        // The search resumes where the last one stopped: when 10 bytes held no newline, it goes on
        // at the 11th after more have been read, so a long line is not scanned again from its
        // start.
        const auto* newline =
            static_cast<const char*>(std::memchr(start + scanned, '\n', end_ - begin_ - scanned));
        // At the end of the source a last line without a newline still counts. The test begin_ <
        // end_ keeps a file that ends in a newline from yielding one more, empty line.
        if (newline != nullptr || (sourceEnded_ && begin_ < end_)) {
            const size_t length =
                newline != nullptr ? static_cast<size_t>(newline - start) : end_ - begin_;
            begin_ += newline != nullptr ? length + 1 : length;
            // This is the tail of an overlong comment. It was counted when the skipping began, so
            // it is dropped here without touching lineNumber_.
            if (skipping) {
                skipping = false;
                scanned = 0;
                continue;
            }
            line = std::string_view(start, length);
            ++lineNumber_;
            return true;
        }
        if (sourceEnded_) return false;
        scanned = end_ - begin_;
        if (skipping) {
            // Still inside the comment: the bytes held are discarded to make room for the next
            // read.
            begin_ = end_;
            scanned = 0;
        } else if (begin_ == 0 && end_ == buffer_.size()) {
            // One unfinished line fills the whole buffer. It is counted now so that the message
            // names it. The first line is refused even though its leading % makes it look like a
            // comment, because it has to be the banner.
            ++lineNumber_;
            if (lineNumber_ == 1 || !isComment(std::string_view(start, end_ - begin_))) {
                fail("the line is longer than " + std::to_string(bufferSize) + " bytes");
            }
            skipping = true;
            begin_ = end_;
            scanned = 0;
        }
        // Moves the unread bytes to the front, so the read below has room. That matters: a read
        // into no room would return 0 and be taken for the end of the source. The ranges may
        // overlap, hence memmove.
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        const size_t got = source_.read(buffer_.data() + end_, buffer_.size() - end_);
        end_ += got;
        if (got == 0) sourceEnded_ = true;
    }
}

// Comments and blank lines are passed over wherever they stand, between entries as well as before
// the size line.
bool MatrixMarketReader::nextDataLine(std::string_view& line) {
    while (nextLine(line))
        if (isData(line)) return true;
    return false;
}

void MatrixMarketReader::readHeader() {
    static constexpr std::string_view banner = "%%MatrixMarket";
    static constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    std::string_view line;
    if (!nextLine(line)) {
        lineNumber_ = 1;
        fail("the file is empty; a Matrix Market file starts with " + std::string(banner));
    }
    // Tested before the banner, as the mark is invisible in most editors and the general message
    // would puzzle the user.
    if (line.substr(0, byteOrderMark.size()) == byteOrderMark) {
        fail("the file starts with a UTF-8 byte order mark; a Matrix Market file starts with " +
             std::string(banner) + " (save it without the mark)");
    }
    // The banner must match in case, unlike the four words after it.
    if (line.substr(0, banner.size()) != banner) {
        std::string_view start = line;
        while (!start.empty() && isBlank(start.back())) start.remove_suffix(1);
        fail("not a Matrix Market file: the first line is " + quoted(start) +
             ", not one starting with " + std::string(banner));
    }
    std::string_view tokens[5];
    // The count takes in tokens beyond the five stored, so both missing and surplus words are
    // refused. The views point into the banner line, and the array is used again for the size line
    // once they are done with.
    if (splitLine(line.substr(banner.size()), tokens, 5) != 4)
        fail("expected 'matrix FORMAT FIELD SYMMETRY' after %%MatrixMarket");
    if (!equalIgnoringCase(tokens[0], "matrix"))
        fail("object " + quoted(tokens[0]) + " is not supported (only matrix)");
    MatrixMarketHeader& h = header_;
    if (equalIgnoringCase(tokens[1], "array")) {
        h.format = MatrixFormat::array;
    } else if (equalIgnoringCase(tokens[1], "coordinate")) {
        h.format = MatrixFormat::coordinate;
    } else {
        fail("format " + quoted(tokens[1]) + " is not supported (array or coordinate)");
    }
    if (equalIgnoringCase(tokens[2], "real")) {
        h.field = MatrixField::real;
    } else if (equalIgnoringCase(tokens[2], "integer")) {
        h.field = MatrixField::integer;
    } else if (equalIgnoringCase(tokens[2], "complex")) {
        h.field = MatrixField::complex;
    } else if (equalIgnoringCase(tokens[2], "pattern")) {
        h.field = MatrixField::pattern;
    } else {
        fail("field " + quoted(tokens[2]) +
             " is not supported (real, integer, complex or pattern)");
    }
    if (equalIgnoringCase(tokens[3], "general")) {
        h.symmetry = MatrixSymmetry::general;
    } else if (equalIgnoringCase(tokens[3], "symmetric")) {
        h.symmetry = MatrixSymmetry::symmetric;
    } else if (equalIgnoringCase(tokens[3], "skew-symmetric")) {
        h.symmetry = MatrixSymmetry::skewSymmetric;
    } else if (equalIgnoringCase(tokens[3], "hermitian")) {
        h.symmetry = MatrixSymmetry::hermitian;
    } else {
        fail("symmetry " + quoted(tokens[3]) +
             " is not supported (general, symmetric, skew-symmetric or hermitian)");
    }
    // This and the next two checks judge combinations, so they need field, format and symmetry to
    // be set already.
    if (h.symmetry == MatrixSymmetry::hermitian && h.field != MatrixField::complex)
        fail("hermitian symmetry needs the complex field");
    // A pattern file lists where the non-zeros are; each of them reads as one.
    if (h.field == MatrixField::pattern && h.format != MatrixFormat::coordinate)
        fail("the pattern field needs the coordinate format");
    // Hermitian has failed above, as pattern is not the complex field, so it is the skew-symmetric
    // kind that is refused here.
    if (h.field == MatrixField::pattern && h.symmetry != MatrixSymmetry::general &&
        h.symmetry != MatrixSymmetry::symmetric) {
        fail("a pattern matrix is general or symmetric, not " +
             std::string(symmetryName(h.symmetry)));
    }

    if (!nextDataLine(line)) fail("the size line is missing");
    const bool coordinate = h.format == MatrixFormat::coordinate;
    const size_t found = splitLine(line, tokens, 4), expected = coordinate ? 3 : 2;
    if (found != expected) {
        fail("expected " + std::to_string(expected) + " values, found " + std::to_string(found));
    }
    const auto parseSize = [&](std::string_view token, const char* what) {
        const std::string_view digits = withoutPlus(token);
        int64_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size())
            fail(std::string(what) + " " + quoted(token) + " is not an integer");
        // Zero is allowed. The upper bound keeps sizes within 32 bits, so products of two of them
        // fit in 64.
        if (value < 0 || value > std::numeric_limits<int32_t>::max())
            fail(std::string(what) + " " + quoted(token) + " is out of range");
        return static_cast<int32_t>(value);
    };
    h.rows = parseSize(tokens[0], "row count");
    h.columns = parseSize(tokens[1], "column count");
    // Must precede the entry counts below, which use the rows alone for the triangular kinds.
    if (h.symmetry != MatrixSymmetry::general && h.rows != h.columns) {
        fail(std::string("a ") + symmetryName(h.symmetry) + " matrix must be square, not " +
             std::to_string(h.rows) + " x " + std::to_string(h.columns));
    }
    const int64_t rows = h.rows, columns = h.columns;
    if (coordinate) {
        // A coordinate file states its count; an array file implies it. For order 4 that is 16
        // general, 4 * 3 / 2 = 6 skew-symmetric without the diagonal, and 4 * 5 / 2 = 10 for the
        // other two.
        h.entries = parseSize(tokens[2], "entry count");
    } else if (h.symmetry == MatrixSymmetry::general) {
        h.entries = rows * columns;
    } else if (h.symmetry == MatrixSymmetry::skewSymmetric) {
        h.entries = rows * (rows - 1) / 2;
    } else {
        h.entries = rows * (rows + 1) / 2;
    }
    // A skew-symmetric array file leaves out the diagonal, so its first value belongs to the
    // second row of the first column.
    arrayRow_ = h.symmetry == MatrixSymmetry::skewSymmetric ? 1 : 0;
}

// A value of the real or complex field at the entry's position, which the
// message names that refuses a value beyond the double range (it would
// become an infinity). Values below the range become zero or subnormal, as
// in C; the words inf and nan are read as what they say.
double MatrixMarketReader::parseValue(std::string_view token, const char* part,
                                      const MatrixMarketEntry& at) const {
    const std::string_view digits = withoutPlus(token);
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars gives the same error for too large and too small and leaves value alone. strtod
    // tells them apart: 1e999 becomes infinite and is refused, 1e-999 becomes zero and is kept. It
    // needs a terminated string, hence the copy.
    if (error == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
        value = std::strtod(std::string(token).c_str(), nullptr);
        if (std::isinf(value)) {
            fail(std::string(part) + " " + quoted(token) + " of " + entryName(at.row, at.column) +
                 " is beyond the range of double precision");
        }
        return value;
    }
    // The test on end refuses a number with something after it, such as 1.5x.
    if (error != std::errc() || end != digits.data() + digits.size())
        fail(quoted(token) + " is not a number");
    return value;
}

int32_t MatrixMarketReader::parseIndex(std::string_view token, int32_t size,
                                       const char* what) const {
    const std::string_view digits = withoutPlus(token);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        fail(std::string(what) + " " + quoted(token) + " is not an integer");
    // For a size of 3, the texts 1 to 3 give 0 to 2. With a size of 0 no index passes, so an entry
    // listed in an empty matrix is refused.
    if (value < 1 || value > size)
        fail(std::string(what) + " " + quoted(token) + " is outside 1.." + std::to_string(size));
    return static_cast<int32_t>(value - 1);
}

bool MatrixMarketReader::next(MatrixMarketEntry& entry) {
    const MatrixMarketHeader& h = header_;
    std::string_view line;
    // Looks on after the last announced entry, so surplus data is refused rather than ignored;
    // trailing comments and blank lines pass. A caller has to read until false for this to happen.
    if (entriesRead_ == h.entries) {
        if (nextDataLine(line))
            fail("more entries than the " + std::to_string(h.entries) + " the size line announces");
        return false;
    }
    if (!nextDataLine(line)) {
        fail("the file ends after " + std::to_string(entriesRead_) + " of " +
             std::to_string(h.entries) + " entries");
    }
    const bool coordinate = h.format == MatrixFormat::coordinate;
    const size_t indexCount = coordinate ? 2 : 0;
    const size_t valueCount = h.field == MatrixField::complex   ? 2
                              : h.field == MatrixField::pattern ? 0
                                                                : 1;
    std::string_view tokens[4];
    const size_t found = splitLine(line, tokens, 4), expected = indexCount + valueCount;
    if (found != expected) {
        fail("expected " + std::to_string(expected) + (expected == 1 ? " value" : " values") +
             ", found " + std::to_string(found));
    }
    if (coordinate) {
        entry.row = parseIndex(tokens[0], h.rows, "row index");
        entry.column = parseIndex(tokens[1], h.columns, "column index");
        // The diagonal is allowed for symmetric and hermitian files but not for skew-symmetric
        // ones. An entry above it must be refused: its mirror would land on the lower triangle and
        // add to what is listed there.
        const bool aboveTriangle = h.symmetry == MatrixSymmetry::skewSymmetric
                                       ? entry.row <= entry.column
                                       : entry.row < entry.column;
        if (h.symmetry != MatrixSymmetry::general && aboveTriangle) {
            fail(entryName(entry.row, entry.column) + " is not in the lower triangle that a " +
                 symmetryName(h.symmetry) + " file holds");
        }
    } else {
        // Array lines carry no position, so it is counted along. A skew-symmetric file of order 3
        // gives (1, 0), (2, 0), then at the row's end column 1 with row 2, so (2, 1).
        entry.row = arrayRow_;
        entry.column = arrayColumn_;
        if (++arrayRow_ == h.rows) {
            ++arrayColumn_;
            arrayRow_ = h.symmetry == MatrixSymmetry::general         ? 0
                        : h.symmetry == MatrixSymmetry::skewSymmetric ? arrayColumn_ + 1
                                                                      : arrayColumn_;
        }
    }
    // The one is what a pattern entry keeps; the zero stays for the fields without an imaginary
    // part.
    entry.real = 1.0;
    entry.imag = 0.0;
    const std::string_view value = tokens[indexCount];
    if (h.field == MatrixField::integer) {
        // The text is checked first, then read as a double, so integers beyond 2^53 are rounded
        // instead of refused.
        if (!isIntegerText(value)) fail("value " + quoted(value) + " is not an integer");
        entry.real = parseValue(value, "value", entry);
    } else if (h.field != MatrixField::pattern) {
        const bool complexField = h.field == MatrixField::complex;
        entry.real = parseValue(value, complexField ? "real part" : "value", entry);
        if (complexField) entry.imag = parseValue(tokens[indexCount + 1], "imaginary part", entry);
    }
    // The diagonal of a hermitian matrix equals its own conjugate, and mirroredEntry does not
    // touch it, so nothing later would put an imaginary part right.
    if (h.symmetry == MatrixSymmetry::hermitian && entry.row == entry.column && entry.imag != 0.0) {
        fail("diagonal " + entryName(entry.row, entry.column) +
             " of a hermitian matrix has the imaginary part " + quoted(tokens[indexCount + 1]) +
             "; it must be real");
    }
    // Counted once the entry has passed its checks, so the message about a file that ends early
    // gives the number of entries read before.
    ++entriesRead_;
    return true;
}

namespace {

// Whether a buffer of that many bytes can be had at all: the library's limit,
// and the machine's memory, so that a declaration far beyond it gets the same
// message whatever the allocator would do.
bool fitsInMemory(uint64_t bytes) {
    if (bytes > std::vector<double>().max_size() * sizeof(double)) return false;
    // sysconf returns -1 for a value it cannot tell; the memory test then passes, and a failed
    // allocation has to speak for itself.
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages <= 0 || pageSize <= 0 ||
           bytes <= static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

// Moves the lower triangle that an array file of a symmetric kind holds,
// packed by columns, into its place in the n x n array part and fills the
// upper triangle with the mirror elements.
void unpackTriangle(std::vector<double>& part, int32_t order, MatrixSymmetry symmetry,
                    bool imaginary) {
    const size_t n = static_cast<size_t>(order);
    const size_t skip = symmetry == MatrixSymmetry::skewSymmetric ? 1 : 0;
    // part comes in holding the packed values at its front. readDense reserved n * n elements, so
    // this grows it in place.
    part.resize(n * n);
    // Column j's packed run ends before column j + 1's place begins, so
    // moving the last column first overwrites nothing still to be moved.
    for (size_t j = n; j-- > 0;) {
        // For order 3 with a diagonal, column 1 starts at packed position 3, holds 2 values and
        // moves to 1 * 3 + 1 = 4. Without the diagonal it starts at 2, holds 1 value and moves to
        // 5.
        const size_t length = n - j - skip, packedAt = j * (n - skip) - j * (j - 1) / 2;
        if (length > 0) {
            std::memmove(part.data() + j * n + j + skip, part.data() + packedAt,
                         length * sizeof(double));
        }
    }
    // Hermitian mirroring changes the sign of the imaginary part alone, which is why the caller
    // says which part this is.
    const double sign = symmetry == MatrixSymmetry::skewSymmetric ||
                                (imaginary && symmetry == MatrixSymmetry::hermitian)
                            ? -1.0
                            : 1.0;
    for (size_t j = 0; j < n; ++j) {
        // The diagonal places still hold packed values or their remains: for order 3, element 0 is
        // the first value of the file.
        if (skip == 1) part[j * n + j] = 0.0;
        // Reads row j of the lower triangle and writes column j of the upper one, so the lower
        // triangle must be complete before this loop.
        for (size_t i = 0; i < j; ++i) part[j * n + i] = sign * part[i * n + j];
    }
}

Matrix readDense(MatrixMarketReader& reader, uint64_t maxElements) {
    const MatrixMarketHeader& h = reader.header();
    const bool complexField = h.field == MatrixField::complex;
    // rows * columns < 2^62, so the byte count cannot overflow.
    const uint64_t elements = static_cast<uint64_t>(h.rows) * static_cast<uint64_t>(h.columns);
    const std::string size = std::to_string(h.rows) + " x " + std::to_string(h.columns);
    // The user's limit comes first, so a size beyond it gets the message that tells how to raise
    // it, and nothing has been allocated yet.
    refuseBeyondLimit(reader, maxElements);
    const auto tooLarge = [&] { reader.fail("a " + size + " matrix does not fit in memory"); };
    if (!fitsInMemory(elements * sizeof(double) * (complexField ? 2 : 1))) tooLarge();
    Matrix matrix;
    matrix.rows = h.rows;
    matrix.columns = h.columns;
    matrix.complex = complexField;
    const bool array = h.format == MatrixFormat::array;
    // Array entries come in storage order and are appended into reserved
    // memory, which the system commits only as the entries arrive.
    try {
        // Triangular array files also reserve the full n x n, which unpackTriangle later fills in
        // place.
        if (array) {
            matrix.real.reserve(static_cast<size_t>(elements));
            if (complexField) matrix.imag.reserve(static_cast<size_t>(elements));
        } else {
            // Coordinate entries come in any order, so the elements must exist beforehand; those
            // not listed stay zero.
            matrix.real.assign(static_cast<size_t>(elements), 0.0);
            if (complexField) matrix.imag.assign(static_cast<size_t>(elements), 0.0);
        }
    } catch (const std::bad_alloc&) {
        // The same message as when the estimate above refuses the size; fail throws, so the
        // reading below does not start.
        tooLarge();
    }
    MatrixMarketEntry entry, mirror;
    if (array) {
        while (reader.next(entry)) {
            matrix.real.push_back(entry.real);
            if (complexField) matrix.imag.push_back(entry.imag);
        }
        // The packed values can be spread once the last of them has arrived.
        if (h.symmetry != MatrixSymmetry::general) {
            unpackTriangle(matrix.real, h.rows, h.symmetry, false);
            if (complexField) unpackTriangle(matrix.imag, h.rows, h.symmetry, true);
        }
        return matrix;
    }
    // Coordinate entries given twice are added.
    const auto add = [&](const MatrixMarketEntry& at) {
        const size_t i = matrix.index(at.row, at.column);
        matrix.real[i] += at.real;
        if (complexField) matrix.imag[i] += at.imag;
    };
    while (reader.next(entry)) {
        add(entry);
        // The mirror goes through the same addition, so entries given twice add up on both sides
        // and the symmetry is kept.
        if (mirroredEntry(h.symmetry, entry, mirror)) add(mirror);
    }
    return matrix;
}

}  // namespace

void refuseBeyondLimit(const MatrixMarketReader& reader, uint64_t maxElements) {
    const MatrixMarketHeader& h = reader.header();
    // Counts the full rows times columns even when a file lists a triangle or a few entries,
    // because that is what the dense matrix takes. A count equal to the limit passes.
    const uint64_t elements = static_cast<uint64_t>(h.rows) * static_cast<uint64_t>(h.columns);
    if (elements > maxElements) {
        reader.fail("a " + std::to_string(h.rows) + " x " + std::to_string(h.columns) +
                    " matrix has " + std::to_string(elements) +
                    " elements, more than the limit of " + std::to_string(maxElements) +
                    " (--max-elements raises it)");
    }
}

// Continues from where the reader stands, so successive calls walk through the matrix in blocks.
// columns needs room for count times the row count, stored column by column.
void readArrayColumns(MatrixMarketReader& reader, int32_t count, double* columns) {
    const MatrixMarketHeader& h = reader.header();
    // A logic_error, since the caller has the header and should have chosen another way. In this
    // format entries arrive in storage order, which is what lets the loop ignore their positions.
    if (h.format != MatrixFormat::array || h.symmetry != MatrixSymmetry::general ||
        (h.field != MatrixField::real && h.field != MatrixField::integer)) {
        throw std::logic_error("readArrayColumns: not a general real array file");
    }
    const size_t elements = static_cast<size_t>(count) * static_cast<size_t>(h.rows);
    // Keeps the position of the last element read, by which the test at the end knows that the
    // file's last column is done. With no elements it is not set, hence the test on their number
    // there.
    MatrixMarketEntry entry;
    for (size_t k = 0; k < elements; ++k) {
        if (!reader.next(entry)) throw std::logic_error("readArrayColumns: past the last column");
        columns[k] = entry.real;
    }
    // After the last element, next() finds the end or refuses what follows.
    if (elements > 0 && entry.column == h.columns - 1 && entry.row == h.rows - 1)
        reader.next(entry);
}

// For a caller that looked at the header before deciding to read on, as the low-rank command does
// with B. The reader must not have given out entries yet.
Matrix readMatrixMarket(MatrixMarketReader& reader, uint64_t maxElements) {
    return readDense(reader, maxElements);
}

Matrix readMatrixMarket(ByteSource& source, const std::string& name, uint64_t maxElements) {
    MatrixMarketReader reader(source, name);
    return readDense(reader, maxElements);
}

// name appears only in messages, in the place of a file name.
Matrix parseMatrixMarket(std::string_view text, const std::string& name, uint64_t maxElements) {
    TextSource source(text);
    return readMatrixMarket(source, name, maxElements);
}

Matrix readMatrixMarket(const std::string& path, uint64_t maxElements) {
    InputFile file(path);
    return readMatrixMarket(file, file.name(), maxElements);
}

namespace {
// Room for one element's line: two values of at most 24 characters each.
constexpr size_t longestElement = 64;
}  // namespace

// The header goes into the buffer, not to the sink: the sink sees nothing until the buffer runs
// short or finish() is called.
MatrixMarketWriter::MatrixMarketWriter(ByteSink& sink, int32_t rows, int32_t columns, bool complex)
    : sink_(sink), rows_(rows), columns_(columns), complex_(complex), buffer_(bufferSize) {
    const std::string header = std::string(complex ? "%%MatrixMarket matrix array complex general\n"
                                                   : "%%MatrixMarket matrix array real general\n") +
                               std::to_string(rows) + " " + std::to_string(columns) + "\n";
    std::memcpy(buffer_.data(), header.data(), header.size());
    used_ = header.size();
}

// Does not check for room; writeColumns makes sure of it. With 17 significant digits a finite
// double reads back unchanged. A value takes at most 24 characters, as in
// -1.7976931348623157e+308, and the bound of 31 leaves a place for end.
void MatrixMarketWriter::append(double value, char end) {
    char* first = buffer_.data() + used_;
    char* last =
        std::to_chars(first, first + longestElement / 2 - 1, value, std::chars_format::general, 17)
            .ptr;
    *last++ = end;
    used_ = static_cast<size_t>(last - buffer_.data());
}

void MatrixMarketWriter::flush() {
    if (used_ > 0) sink_.write(buffer_.data(), used_);
    used_ = 0;
}

// Takes the next count columns, column j starting at j * ld, so a block of a larger array can be
// written with ld above the row count. It may be called repeatedly, in column order. imag is not
// read for a real matrix.
void MatrixMarketWriter::writeColumns(const double* real, const double* imag, int64_t ld,
                                      int32_t count) {
    for (int32_t j = 0; j < count; ++j) {
        const size_t column = static_cast<size_t>(j) * static_cast<size_t>(ld);
        for (int32_t i = 0; i < rows_; ++i) {
            // One test covers the whole line: each of the two values uses at most 32 of the 64
            // bytes.
            if (buffer_.size() - used_ < longestElement) flush();
            if (complex_) {
                append(real[column + i], ' ');
                append(imag[column + i], '\n');
            } else {
                append(real[column + i], '\n');
            }
        }
    }
    written_ += count;
}

void MatrixMarketWriter::finish() {
    // The header has already promised the column count, so too few or too many columns would make
    // a file that contradicts itself.
    if (written_ != columns_) {
        throw std::logic_error("MatrixMarketWriter: " + std::to_string(written_) + " of " +
                               std::to_string(columns_) + " columns written");
    }
    // Without this the last part, or the whole of a small matrix, would stay in the buffer.
    flush();
}

void writeMatrixMarket(ByteSink& sink, const Matrix& matrix) {
    MatrixMarketWriter writer(sink, matrix.rows, matrix.columns, matrix.complex);
    writer.writeColumns(matrix.real.data(), matrix.complex ? matrix.imag.data() : nullptr,
                        matrix.rows, matrix.columns);
    writer.finish();
}

// The callback must write all the announced columns, in one call or several; finish() is called
// for it afterwards and throws otherwise.
void writeMatrixMarketFile(const std::string& path, int32_t rows, int32_t columns, bool complex,
                           const std::function<void(MatrixMarketWriter&)>& writeColumns) {
    // An empty path and - mean the same here, so callers can pass the -o value as it was given.
    const bool toStandardOutput = path.empty() || path == "-";
    // What stdio holds for the standard output goes first.
    if (toStandardOutput) expectWritten(stdout, "standard output");
    writeOutputFile(toStandardOutput ? "-" : path, [&](ByteSink& sink) {
        MatrixMarketWriter writer(sink, rows, columns, complex);
        writeColumns(writer);
        writer.finish();
    });
}

void writeMatrixMarketFile(const std::string& path, const Matrix& matrix) {
    writeMatrixMarketFile(
        path, matrix.rows, matrix.columns, matrix.complex, [&matrix](MatrixMarketWriter& writer) {
            writer.writeColumns(matrix.real.data(), matrix.complex ? matrix.imag.data() : nullptr,
                                matrix.rows, matrix.columns);
        });
}

std::string formatMatrixMarket(const Matrix& matrix) {
    // Gathers the pieces that the writer flushes, so the whole text is held in memory at once.
    struct TextSink : ByteSink {
        std::string text;
        void write(const char* data, size_t size) override { text.append(data, size); }
    } sink;
    writeMatrixMarket(sink, matrix);
    return sink.text;
}
