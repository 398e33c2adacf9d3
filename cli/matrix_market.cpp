#include "cli/matrix_market.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace {

enum class Format { array, coordinate };
enum class Field { real, integer, complex, pattern };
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

// Text from the file, quoted for a message: bytes other than printable ASCII
// as \xNN, so that no NUL or control character reaches the terminal, and cut
// after 40 bytes.
std::string quoted(std::string_view text) {
    constexpr size_t longest = 40;
    std::string out = "'";
    for (size_t i = 0; i < text.size() && i < longest; ++i) {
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

// Whether a buffer of that many bytes can be had at all: the library's limit,
// and the machine's memory, so that a declaration far beyond it gets the same
// message whatever the allocator would do.
bool fitsInMemory(uint64_t bytes) {
    if (bytes > std::vector<double>().max_size() * sizeof(double)) return false;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages <= 0 || pageSize <= 0 ||
           bytes <= static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

std::string entryName(int32_t row, int32_t column) {
    return "entry (" + std::to_string(row + 1) + ", " + std::to_string(column + 1) + ")";
}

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

    [[noreturn]] void fail(const std::string& what) const { failOnLine(lineNumber_, what); }
    [[noreturn]] void failOnLine(size_t number, const std::string& what) const {
        throw MatrixFileError(name_ + ":" + std::to_string(number) + ": " + what);
    }

    // The line holds exactly count values.
    void expectValues(size_t found, size_t count) const {
        if (found != count) {
            fail("expected " + std::to_string(count) + (count == 1 ? " value" : " values") +
                 ", found " + std::to_string(found));
        }
    }

    // A value of the real or complex field at (row, column), which the
    // message names that refuses a value beyond the double range (it would
    // become an infinity). Values below the range become zero or subnormal,
    // as in C; the words inf and nan are read as what they say.
    double parseReal(std::string_view token, const char* part, int32_t row, int32_t column) const {
        const std::string_view digits = withoutPlus(token);
        double value = 0.0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
            value = std::strtod(std::string(token).c_str(), nullptr);
            if (std::isinf(value)) {
                fail(std::string(part) + " " + quoted(token) + " of " + entryName(row, column) +
                     " is beyond the range of double precision");
            }
            return value;
        }
        if (error != std::errc() || end != digits.data() + digits.size()) {
            fail(quoted(token) + " is not a number");
        }
        return value;
    }

    int64_t parseInteger(std::string_view token, const char* what) const {
        const std::string_view digits = withoutPlus(token);
        int64_t value = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size()) {
            fail(std::string(what) + " " + quoted(token) + " is not an integer");
        }
        return value;
    }

    int32_t parseSize(std::string_view token, const char* what) const {
        const int64_t value = parseInteger(token, what);
        if (value < 0 || value > std::numeric_limits<int32_t>::max()) {
            fail(std::string(what) + " " + quoted(token) + " is out of range");
        }
        return static_cast<int32_t>(value);
    }

    int32_t parseIndex(std::string_view token, int32_t size, const char* what) const {
        const int64_t value = parseInteger(token, what);
        if (value < 1 || value > size) {
            fail(std::string(what) + " " + quoted(token) + " is outside 1.." +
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

struct Header {
    Format format;
    Field field;
    Symmetry symmetry;
};

Header parseHeader(LineReader& reader) {
    static constexpr std::string_view banner = "%%MatrixMarket";
    static constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    std::string_view line;
    if (!reader.next(line)) {
        reader.failOnLine(
            1, "the file is empty; a Matrix Market file starts with " + std::string(banner));
    }
    if (line.substr(0, byteOrderMark.size()) == byteOrderMark) {
        reader.fail(
            "the file starts with a UTF-8 byte order mark; a Matrix Market file starts "
            "with " +
            std::string(banner) + " (save it without the mark)");
    }
    if (line.substr(0, banner.size()) != banner) {
        std::string_view start = line;
        while (!start.empty() && isBlank(start.back())) start.remove_suffix(1);
        reader.fail("not a Matrix Market file: the first line is " + quoted(start) +
                    ", not one starting with " + std::string(banner));
    }
    std::string_view tokens[5];
    const size_t count = splitLine(line.substr(banner.size()), tokens, 5);
    if (count != 4) reader.fail("expected 'matrix FORMAT FIELD SYMMETRY' after %%MatrixMarket");
    if (!equalIgnoringCase(tokens[0], "matrix")) {
        reader.fail("object " + quoted(tokens[0]) + " is not supported (only matrix)");
    }
    Header header{};
    if (equalIgnoringCase(tokens[1], "array")) {
        header.format = Format::array;
    } else if (equalIgnoringCase(tokens[1], "coordinate")) {
        header.format = Format::coordinate;
    } else {
        reader.fail("format " + quoted(tokens[1]) + " is not supported (array or coordinate)");
    }
    if (equalIgnoringCase(tokens[2], "real")) {
        header.field = Field::real;
    } else if (equalIgnoringCase(tokens[2], "integer")) {
        header.field = Field::integer;
    } else if (equalIgnoringCase(tokens[2], "complex")) {
        header.field = Field::complex;
    } else if (equalIgnoringCase(tokens[2], "pattern")) {
        header.field = Field::pattern;
    } else {
        reader.fail("field " + quoted(tokens[2]) +
                    " is not supported (real, integer, complex or pattern)");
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
        reader.fail("symmetry " + quoted(tokens[3]) +
                    " is not supported (general, symmetric, skew-symmetric or hermitian)");
    }
    if (header.symmetry == Symmetry::hermitian && header.field != Field::complex) {
        reader.fail("hermitian symmetry needs the complex field");
    }
    // A pattern file lists where the non-zeros are; each of them reads as one.
    if (header.field == Field::pattern && header.format != Format::coordinate) {
        reader.fail("the pattern field needs the coordinate format");
    }
    if (header.field == Field::pattern && header.symmetry != Symmetry::general &&
        header.symmetry != Symmetry::symmetric) {
        reader.fail("a pattern matrix is general or symmetric, not " +
                    std::string(symmetryName(header.symmetry)));
    }
    return header;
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
    const Header header = parseHeader(reader);
    const bool complexField = header.field == Field::complex;
    const size_t valuesPerEntry = complexField ? 2 : header.field == Field::pattern ? 0 : 1;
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
    // rows * columns < 2^62, so the byte count cannot overflow.
    const uint64_t elements = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
    const auto tooLarge = [&] {
        reader.fail("a " + std::to_string(rows) + " x " + std::to_string(columns) +
                    " matrix does not fit in memory");
    };
    if (!fitsInMemory(elements * sizeof(double) * (complexField ? 2 : 1))) tooLarge();
    // Every entry takes at least two bytes; this refuses a short file before
    // its announced size is allocated.
    if (header.format == Format::array && entryCount > 0 &&
        static_cast<uint64_t>(entryCount) * 2 - 1 > reader.bytesLeft()) {
        reader.fail("the file is too short for the " + std::to_string(entryCount) +
                    " entries this size line announces");
    }
    try {
        matrix.real.assign(static_cast<size_t>(elements), 0.0);
        if (complexField) matrix.imag.assign(static_cast<size_t>(elements), 0.0);
    } catch (const std::bad_alloc&) {
        tooLarge();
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
                reader.fail(entryName(row, column) + " is not in the lower triangle that a " +
                            symmetryName(header.symmetry) + " file holds");
            }
        }
        double re = 1.0, im = 0.0;
        if (header.field == Field::integer) {
            re = double(reader.parseInteger(tokens[indexCount], "value"));
        } else if (header.field != Field::pattern) {
            re = reader.parseReal(tokens[indexCount], complexField ? "real part" : "value", row,
                                  column);
            if (complexField)
                im = reader.parseReal(tokens[indexCount + 1], "imaginary part", row, column);
        }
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

namespace {

bool isGzip(std::string_view data) {
    return data.size() >= 2 && data[0] == '\x1f' && data[1] == '\x8b';
}

// The content of a gzip file, all of its members, as gunzip gives it.
std::string gunzip(std::string_view data, const std::string& name) {
    z_stream stream{};
    // 16 + MAX_WBITS: the gzip wrapper, with the largest window.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
    std::string text;
    char buffer[1 << 16];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    int status = Z_OK;
    // avail_in is 32 bits wide: feed the data in slices.
    size_t fed = 0;
    while (true) {
        if (stream.avail_in == 0 && fed < data.size()) {
            const size_t slice = std::min<size_t>(data.size() - fed, 1u << 30);
            stream.avail_in = static_cast<uInt>(slice);
            fed += slice;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        text.append(buffer, sizeof buffer - stream.avail_out);
        if (status == Z_STREAM_END) {
            const size_t left = stream.avail_in + (data.size() - fed);
            if (left == 0) break;
            // Another member follows, as after `cat a.gz b.gz`.
            if (!isGzip(data.substr(data.size() - left))) {
                inflateEnd(&stream);
                throw MatrixFileError(name + ": data after the end of the gzip stream");
            }
            inflateReset(&stream);
        } else if (status == Z_BUF_ERROR && stream.avail_in == 0 && fed == data.size()) {
            inflateEnd(&stream);
            throw MatrixFileError(name + ": the gzip data is cut short");
        } else if (status == Z_MEM_ERROR) {
            inflateEnd(&stream);
            throw std::bad_alloc();
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            const std::string reason = stream.msg != nullptr ? stream.msg : "damaged data";
            inflateEnd(&stream);
            throw MatrixFileError(name + ": not valid gzip data: " + reason);
        }
    }
    inflateEnd(&stream);
    return text;
}

}  // namespace

Matrix readMatrixMarket(const std::string& path) {
    const bool standardInput = path == "-";
    const std::string name = standardInput ? "standard input" : path;
    std::FILE* file = standardInput ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw MatrixFileError(name + ": cannot open: " + std::strerror(errno));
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
    if (!standardInput) std::fclose(file);
    if (failed) throw MatrixFileError(name + ": cannot read: " + std::strerror(error));
    if (isGzip(text)) text = gunzip(text, name);
    return parseMatrixMarket(text, name);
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

namespace {

// Writes all of content to fd; 0 or the errno of the failure.
int writeAll(int fd, std::string_view content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno != EINTR) return errno;
        if (wrote > 0) done += static_cast<size_t>(wrote);
    }
    return 0;
}

// The descriptor that /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N
// stand for, or -1. These are written as the open descriptors they name: a
// rename over them would replace the link, not reach what it points to.
int descriptorNamed(const std::string& path) {
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        int fd = -1;
        const char* first = path.data() + prefix.size();
        const char* last = path.data() + path.size();
        const auto [end, error] = std::from_chars(first, last, fd);
        if (error == std::errc() && end == last && end != first) return fd;
    }
    return -1;
}

}  // namespace

void writeFileAtomically(const std::string& path, std::string_view content) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) throw MatrixFileError(path + ": not a file name");
    struct stat existing {};
    const bool replacing = stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    std::string temporary = (slash == std::string::npos ? "" : folder) + "." + base + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        throw MatrixFileError(path + ": cannot create a file in " + folder + ": " +
                              std::strerror(errno));
    }
    int error = 0;
    if (replacing) {
        // The owner where that is allowed (as root), then the mode, which a
        // change of owner may have cleared bits of.
        if (existing.st_uid != geteuid() || existing.st_gid != getegid()) {
            [[maybe_unused]] const int ignored = fchown(fd, existing.st_uid, existing.st_gid);
        }
        if (fchmod(fd, existing.st_mode & 07777) != 0) error = errno;
    } else {
        // mkstemp makes the file private; give it the mode a new file would get.
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0666 & ~mask) != 0) error = errno;
    }
    if (error == 0) error = writeAll(fd, content);
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        throw MatrixFileError(path + ": cannot write: " + std::strerror(error));
    }
}

void writeOutputFile(const std::string& path, std::string_view content) {
    if (path == "-") {
        const int error = writeAll(1, content);
        if (error != 0)
            throw MatrixFileError("standard output: cannot write: " +
                                  std::string(std::strerror(error)));
        return;
    }
    // Follow symbolic links to the file they lead to, as writing through them would.
    std::string target = path;
    for (int links = 0;; ++links) {
        const int named = descriptorNamed(target);
        if (named >= 0) {
            const int error = writeAll(named, content);
            if (error != 0) throw MatrixFileError(path + ": cannot write: " + std::strerror(error));
            return;
        }
        struct stat status {};
        if (lstat(target.c_str(), &status) != 0) {
            if (errno == ENOENT) break;  // a new file
            throw MatrixFileError(path + ": cannot write: " + std::strerror(errno));
        }
        if (!S_ISLNK(status.st_mode)) {
            if (S_ISREG(status.st_mode)) break;
            if (S_ISDIR(status.st_mode))
                throw MatrixFileError(path + ": cannot write: " + std::strerror(EISDIR));
            // A device, a pipe or a socket: written in place.
            const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            int error = fd < 0 ? errno : writeAll(fd, content);
            if (fd >= 0 && close(fd) != 0 && error == 0) error = errno;
            if (error != 0) throw MatrixFileError(path + ": cannot write: " + std::strerror(error));
            return;
        }
        if (links == 40) throw MatrixFileError(path + ": cannot write: " + std::strerror(ELOOP));
        std::string link(static_cast<size_t>(status.st_size > 0 ? status.st_size : 4096) + 1, '\0');
        const ssize_t length = readlink(target.c_str(), link.data(), link.size());
        if (length < 0) throw MatrixFileError(path + ": cannot write: " + std::strerror(errno));
        if (static_cast<size_t>(length) == link.size()) {
            throw MatrixFileError(path + ": cannot write: " + std::strerror(ENAMETOOLONG));
        }
        link.resize(static_cast<size_t>(length));
        const size_t slash = target.rfind('/');
        target = link[0] == '/' || slash == std::string::npos ? link
                                                              : target.substr(0, slash + 1) + link;
    }
    writeFileAtomically(target, content);
}
