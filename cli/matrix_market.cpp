#include "cli/matrix_market.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace {

enum class Format { array, coordinate };
enum class Field { real, integer, complex };
enum class Symmetry { general, symmetric, skewSymmetric, hermitian };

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
    if (token.size() > 1 && token[0] == '+' && token[1] != '-') token.remove_prefix(1);
    return token;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits a line at blanks into at most tokens.size() tokens and returns how
// many tokens the whole line has.
size_t splitLine(std::string_view line, std::string_view* tokens, size_t capacity) {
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

// Walks the text line by line and labels errors with the file name and the
// number of the current line.
class LineReader {
  public:
    LineReader(std::string_view text, const std::string& name) : text_(text), name_(name) {}

    bool next(std::string_view& line) {
        if (position_ >= text_.size()) return false;
        size_t end = text_.find('\n', position_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(position_, end - position_);
        position_ = end + 1;
        ++lineNumber_;
        return true;
    }

    // The next line that is neither blank nor a comment.
    bool nextData(std::string_view& line) {
        while (next(line)) {
            size_t i = 0;
            while (i < line.size() && isBlank(line[i])) ++i;
            if (i < line.size() && line[i] != '%') return true;
        }
        return false;
    }

    size_t bytesLeft() const { return position_ < text_.size() ? text_.size() - position_ : 0; }

    [[noreturn]] void fail(const std::string& what) const {
        throw MatrixFileError(name_ + ":" + std::to_string(lineNumber_) + ": " + what);
    }

    // The line holds exactly count values.
    void expectValues(size_t found, size_t count) const {
        if (found != count) {
            fail("expected " + std::to_string(count) + (count == 1 ? " value" : " values") +
                 ", found " + std::to_string(found));
        }
    }

    double parseReal(std::string_view token) const {
        const std::string_view digits = withoutPlus(token);
        double value = 0.0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Values beyond the double range read as infinities, as C does.
        if (error == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
            return std::strtod(std::string(token).c_str(), nullptr);
        }
        if (error != std::errc() || end != digits.data() + digits.size()) {
            fail("'" + std::string(token) + "' is not a number");
        }
        return value;
    }

    int64_t parseInteger(std::string_view token, const char* what) const {
        const std::string_view digits = withoutPlus(token);
        int64_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size()) {
            fail(std::string(what) + " '" + std::string(token) + "' is not an integer");
        }
        return value;
    }

    double parseValue(std::string_view token, Field field) const {
        return field == Field::integer ? double(parseInteger(token, "value")) : parseReal(token);
    }

    int32_t parseSize(std::string_view token, const char* what) const {
        const int64_t value = parseInteger(token, what);
        if (value < 0 || value > std::numeric_limits<int32_t>::max()) {
            fail(std::string(what) + " " + std::string(token) + " is out of range");
        }
        return static_cast<int32_t>(value);
    }

    int32_t parseIndex(std::string_view token, int32_t size, const char* what) const {
        const int64_t value = parseInteger(token, what);
        if (value < 1 || value > size) {
            fail(std::string(what) + " " + std::string(token) + " is outside 1.." +
                 std::to_string(size));
        }
        return static_cast<int32_t>(value - 1);
    }

    size_t lineNumber() const { return lineNumber_; }

  private:
    std::string_view text_;
    const std::string& name_;
    size_t position_ = 0;
    size_t lineNumber_ = 0;
};

struct Header {
    Format format;
    Field field;
    Symmetry symmetry;
};

Header parseHeader(LineReader& reader, const std::string& name) {
    static constexpr std::string_view banner = "%%MatrixMarket";
    std::string_view line;
    if (!reader.next(line) || line.substr(0, banner.size()) != banner) {
        throw MatrixFileError(name + ": not a Matrix Market file");
    }
    std::string_view tokens[5];
    const size_t count = splitLine(line.substr(banner.size()), tokens, 5);
    if (count != 4) reader.fail("expected 'matrix FORMAT FIELD SYMMETRY' after %%MatrixMarket");
    if (!equalIgnoringCase(tokens[0], "matrix")) {
        reader.fail("object '" + std::string(tokens[0]) + "' is not supported (only matrix)");
    }
    Header header{};
    if (equalIgnoringCase(tokens[1], "array")) {
        header.format = Format::array;
    } else if (equalIgnoringCase(tokens[1], "coordinate")) {
        header.format = Format::coordinate;
    } else {
        reader.fail("format '" + std::string(tokens[1]) +
                    "' is not supported (array or coordinate)");
    }
    if (equalIgnoringCase(tokens[2], "real")) {
        header.field = Field::real;
    } else if (equalIgnoringCase(tokens[2], "integer")) {
        header.field = Field::integer;
    } else if (equalIgnoringCase(tokens[2], "complex")) {
        header.field = Field::complex;
    } else {
        reader.fail("field '" + std::string(tokens[2]) +
                    "' is not supported (real, integer or complex)");
    }
    if (equalIgnoringCase(tokens[3], "general")) {
        header.symmetry = Symmetry::general;
    } else if (equalIgnoringCase(tokens[3], "symmetric")) {
        header.symmetry = Symmetry::symmetric;
    } else if (equalIgnoringCase(tokens[3], "skew-symmetric")) {
        header.symmetry = Symmetry::skewSymmetric;
    } else if (equalIgnoringCase(tokens[3], "hermitian")) {
        header.symmetry = Symmetry::hermitian;
    } else {
        reader.fail("symmetry '" + std::string(tokens[3]) +
                    "' is not supported (general, symmetric, skew-symmetric or hermitian)");
    }
    if (header.symmetry == Symmetry::hermitian && header.field != Field::complex) {
        reader.fail("hermitian symmetry needs the complex field");
    }
    return header;
}

const char* symmetryName(Symmetry symmetry) {
    switch (symmetry) {
        case Symmetry::symmetric:
            return "symmetric";
        case Symmetry::skewSymmetric:
            return "skew-symmetric";
        case Symmetry::hermitian:
            return "hermitian";
        default:
            return "general";
    }
}

// Stores element (row, column) and, for the symmetric kinds, its mirror.
// Coordinate entries are added, so that repeated ones sum; array entries are
// assigned, so that a negative zero stays one.
void store(Matrix& matrix, Symmetry symmetry, bool add, int32_t row, int32_t column, double re,
           double im) {
    const size_t rows = static_cast<size_t>(matrix.rows);
    const auto put = [&](size_t at, double real, double imag) {
        matrix.real[at] = add ? matrix.real[at] + real : real;
        if (matrix.complex) matrix.imag[at] = add ? matrix.imag[at] + imag : imag;
    };
    put(static_cast<size_t>(column) * rows + row, re, im);
    if (symmetry == Symmetry::general || row == column) return;
    const double sign = symmetry == Symmetry::skewSymmetric ? -1.0 : 1.0;
    const double imagSign = symmetry == Symmetry::hermitian ? -1.0 : sign;
    put(static_cast<size_t>(row) * rows + column, sign * re, imagSign * im);
}

}  // namespace

Matrix parseMatrixMarket(std::string_view text, const std::string& name) {
    LineReader reader(text, name);
    const Header header = parseHeader(reader, name);
    const bool complexField = header.field == Field::complex;
    const size_t valuesPerEntry = complexField ? 2 : 1;
    const size_t indexCount = header.format == Format::coordinate ? 2 : 0;

    std::string_view line;
    if (!reader.nextData(line)) reader.fail("the size line is missing");
    std::string_view tokens[4];
    const size_t sizeCount = header.format == Format::coordinate ? 3 : 2;
    reader.expectValues(splitLine(line, tokens, 4), sizeCount);
    Matrix matrix;
    matrix.rows = reader.parseSize(tokens[0], "row count");
    matrix.columns = reader.parseSize(tokens[1], "column count");
    matrix.complex = complexField;
    if (header.symmetry != Symmetry::general && matrix.rows != matrix.columns) {
        reader.fail(std::string("a ") + symmetryName(header.symmetry) +
                    " matrix must be square, not " + std::to_string(matrix.rows) + " x " +
                    std::to_string(matrix.columns));
    }
    const int64_t rows = matrix.rows, columns = matrix.columns;
    int64_t entryCount = 0;
    if (header.format == Format::coordinate) {
        entryCount = reader.parseSize(tokens[2], "entry count");
    } else if (header.symmetry == Symmetry::general) {
        entryCount = rows * columns;
    } else if (header.symmetry == Symmetry::skewSymmetric) {
        entryCount = rows * (rows - 1) / 2;
    } else {
        entryCount = rows * (rows + 1) / 2;
    }
    // Every entry takes at least two bytes; this refuses a short file before
    // its announced size is allocated.
    if (header.format == Format::array && entryCount > 0 &&
        static_cast<uint64_t>(entryCount) * 2 - 1 > reader.bytesLeft()) {
        reader.fail("the file is too short for the " + std::to_string(entryCount) +
                    " entries this size line announces");
    }
    try {
        const size_t elements = static_cast<size_t>(rows) * static_cast<size_t>(columns);
        matrix.real.assign(elements, 0.0);
        if (complexField) matrix.imag.assign(elements, 0.0);
    } catch (const std::bad_alloc&) {
        reader.fail("a " + std::to_string(rows) + " x " + std::to_string(columns) +
                    " matrix does not fit in memory");
    }

    // Position of the next array entry: the lower triangle, with or without
    // the diagonal, for the symmetric kinds.
    int32_t row = header.symmetry == Symmetry::skewSymmetric ? 1 : 0, column = 0;
    for (int64_t entry = 0; entry < entryCount; ++entry) {
        if (!reader.nextData(line)) {
            reader.fail("the file ends after " + std::to_string(entry) + " of " +
                        std::to_string(entryCount) + " entries");
        }
        const size_t found = splitLine(line, tokens, 4);
        reader.expectValues(found, indexCount + valuesPerEntry);
        if (header.format == Format::coordinate) {
            row = reader.parseIndex(tokens[0], matrix.rows, "row index");
            column = reader.parseIndex(tokens[1], matrix.columns, "column index");
            const bool aboveTriangle =
                header.symmetry == Symmetry::skewSymmetric ? row <= column : row < column;
            if (header.symmetry != Symmetry::general && aboveTriangle) {
                reader.fail("entry (" + std::string(tokens[0]) + ", " + std::string(tokens[1]) +
                            ") is not in the lower triangle that a " +
                            symmetryName(header.symmetry) + " file holds");
            }
        }
        const double re = reader.parseValue(tokens[indexCount], header.field);
        const double im = complexField ? reader.parseReal(tokens[indexCount + 1]) : 0.0;
        store(matrix, header.symmetry, header.format == Format::coordinate, row, column, re, im);
        if (header.format == Format::array && ++row == matrix.rows) {
            ++column;
            row = header.symmetry == Symmetry::general         ? 0
                  : header.symmetry == Symmetry::skewSymmetric ? column + 1
                                                               : column;
        }
    }
    if (reader.nextData(line)) {
        reader.fail("more entries than the " + std::to_string(entryCount) +
                    " the size line announces");
    }
    return matrix;
}

Matrix readMatrixMarket(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw MatrixFileError(path + ": cannot open: " + std::strerror(errno));
    std::string text;
    struct stat status {};
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
        text.reserve(static_cast<size_t>(status.st_size));
    }
    char buffer[1 << 16];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) throw MatrixFileError(path + ": cannot read: " + std::strerror(error));
    return parseMatrixMarket(text, path);
}

std::string formatMatrixMarket(const Matrix& matrix) {
    std::string out = matrix.complex ? "%%MatrixMarket matrix array complex general\n"
                                     : "%%MatrixMarket matrix array real general\n";
    out += std::to_string(matrix.rows) + " " + std::to_string(matrix.columns) + "\n";
    const size_t elements = static_cast<size_t>(matrix.rows) * matrix.columns;
    out.reserve(out.size() + elements * (matrix.complex ? 50 : 25));
    char buffer[64];
    const auto append = [&](double value, char end) {
        char* last =
            std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::general, 17)
                .ptr;
        *last++ = end;
        out.append(buffer, last);
    };
    for (size_t i = 0; i < elements; ++i) {
        if (matrix.complex) {
            append(matrix.real[i], ' ');
            append(matrix.imag[i], '\n');
        } else {
            append(matrix.real[i], '\n');
        }
    }
    return out;
}

void writeFileAtomically(const std::string& path, std::string_view content) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) throw MatrixFileError(path + ": not a file name");
    std::string temporary = (slash == std::string::npos ? "" : folder) + "." + base + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        throw MatrixFileError(path + ": cannot create a file in " + folder + ": " +
                              std::strerror(errno));
    }
    // mkstemp makes the file private; give it the mode a new file would get.
    const mode_t mask = umask(0);
    umask(mask);
    int error = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    size_t done = 0;
    while (error == 0 && done < content.size()) {
        const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno != EINTR) error = errno;
        if (wrote > 0) done += static_cast<size_t>(wrote);
    }
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        throw MatrixFileError(path + ": cannot write: " + std::strerror(error));
    }
}
