#include "cli/matrix_market.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using namespace std::literals;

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

Matrix complexEmpty(int32_t rows, int32_t columns) {
    Matrix m = dense(rows, columns, {});
    m.complex = true;
    return m;
}

void expectSame(const Matrix& expected, const Matrix& actual) {
    EXPECT_EQ(expected.rows, actual.rows);
    EXPECT_EQ(expected.columns, actual.columns);
    EXPECT_EQ(expected.complex, actual.complex);
    EXPECT_EQ(expected.real, actual.real);
    EXPECT_EQ(expected.imag, actual.imag);
}

struct ReadCase {
    const char* what;
    const char* text;
    Matrix expected;  // column-major
};

TEST(MatrixMarketRead, AcceptsEveryFormatFieldAndSymmetry) {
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
        {"array complex hermitian",
         "%%MatrixMarket matrix array complex hermitian\n2 2\n1 0\n2 3\n4 0\n",
         dense(2, 2, {1, 2, 2, 4}, {0, 3, -3, 0})},
        {"array integer", "%%MatrixMarket matrix array integer general\n1 2\n-7\n+8\n",
         dense(1, 2, {-7, 8})},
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
    }
}

struct RefusalCase {
    std::string_view text;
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
         "M.mtx:2: a 2147483647 x 2147483647 matrix does not fit in memory"},
        {"%%MatrixMarket matrix array complex general\n2147483647 2147483647\n1 2\n",
         "M.mtx:2: a 2147483647 x 2147483647 matrix does not fit in memory"},
        {"%%MatrixMarket matrix array real symmetric\n100000000 100000000\n1\n",
         "M.mtx:2: a 100000000 x 100000000 matrix does not fit in memory"},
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
        {"%%MatrixMarket matrix array real general\n1 1\n1\x00\x1b[2J\n"sv,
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
         "M.mtx:2: the file is too short for the 1000000 entries this size line announces"},
        {"%%MatrixMarket matrix array real general\n1 2\n1\n2\n3\n",
         "M.mtx:5: more entries than the 2 the size line announces"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseMatrixMarket(c.text, "M.mtx");
            ADD_FAILURE() << "accepted";
        } catch (const MatrixFileError& error) {
            EXPECT_STREQ(c.message, error.what());
        }
    }
}

TEST(MatrixMarketRead, ReadsSpecialValues) {
    const Matrix m = parseMatrixMarket(
        "%%MatrixMarket matrix array real general\n5 1\ninf\n-inf\nnan\n1e-400\n4.9e-324\n", "M");
    EXPECT_EQ(std::numeric_limits<double>::infinity(), m.real[0]);
    EXPECT_EQ(-std::numeric_limits<double>::infinity(), m.real[1]);
    EXPECT_TRUE(std::isnan(m.real[2]));
    EXPECT_EQ(0.0, m.real[3]);
    EXPECT_EQ(std::numeric_limits<double>::denorm_min(), m.real[4]);
}

// Values of every magnitude, and random bit patterns, read back bit for bit.
TEST(MatrixMarketWrite, RoundTripsEveryValueExactly) {
    std::vector<double> values = {0.1,
                                  1.0 / 3.0,
                                  -0.0,
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::infinity(),
                                  1e23,
                                  M_PI};
    std::mt19937_64 random(5);
    while (values.size() < 400) {
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value)) values.push_back(value);
    }
    const Matrix real = dense(20, 20, values);
    const Matrix complex =
        dense(10, 20, {values.begin(), values.begin() + 200}, {values.begin() + 200, values.end()});
    for (const Matrix* m : {&real, &complex}) {
        const std::string text = formatMatrixMarket(*m);
        const Matrix back = parseMatrixMarket(text, "U.mtx");
        ASSERT_EQ(m->complex, back.complex);
        const auto sameBits = [](const std::vector<double>& x, const std::vector<double>& y) {
            return x.size() == y.size() &&
                   (x.empty() || std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
        };
        EXPECT_TRUE(sameBits(m->real, back.real));
        EXPECT_TRUE(sameBits(m->imag, back.imag));
    }
    EXPECT_EQ("%%MatrixMarket matrix array complex general\n0 2\n",
              formatMatrixMarket(complexEmpty(0, 2)));
    EXPECT_EQ("%%MatrixMarket matrix array real general\n2 1\n0.10000000000000001\n-2\n",
              formatMatrixMarket(dense(2, 1, {0.1, -2})));
}

class FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "gramchol-mm-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    size_t entries() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
    }

    fs::path folder;
};

TEST_F(FileTest, ReadsFilesAndNamesTheOnesItCannot) {
    const std::string path = (folder / "A.mtx").string();
    writeFileAtomically(path, "%%MatrixMarket matrix array real general\n1 1\n3\n");
    expectSame(dense(1, 1, {3}), readMatrixMarket(path));

    const std::string missing = (folder / "missing.mtx").string();
    try {
        readMatrixMarket(missing);
        ADD_FAILURE() << "read a missing file";
    } catch (const MatrixFileError& error) {
        EXPECT_EQ(missing + ": cannot open: No such file or directory", error.what());
    }
    try {
        readMatrixMarket(folder.string());
        ADD_FAILURE() << "read a folder";
    } catch (const MatrixFileError& error) {
        EXPECT_EQ(folder.string() + ": cannot read: Is a directory", error.what());
    }
}

TEST_F(FileTest, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    const fs::path path = folder / "U.mtx";
    const mode_t mask = umask(022);
    writeFileAtomically(path.string(), "old content\n");
    struct stat status {};
    ASSERT_EQ(0, stat(path.c_str(), &status));
    EXPECT_EQ(0644u, status.st_mode & 07777);
    // A file it replaces keeps its mode.
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    writeFileAtomically(path.string(), "new");
    umask(mask);
    EXPECT_EQ("new", read(path));
    EXPECT_EQ(1u, entries());
    ASSERT_EQ(0, stat(path.c_str(), &status));
    EXPECT_EQ(0640u, status.st_mode & 07777);
}

std::string gzipped(std::string_view text) {
    z_stream stream{};
    EXPECT_EQ(Z_OK, deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Compressed files read as their content, whatever their name; damaged ones
// are refused naming the file, and line numbers count in the content.
TEST_F(FileTest, ReadsGzipFiles) {
    const std::string header = "%%MatrixMarket matrix coordinate real general\n";
    const std::string text = header + "2 2 2\n1 1 1.5\n2 1 -2\n";
    const Matrix expected = dense(2, 2, {1.5, -2, 0, 0});
    const std::string whole = gzipped(text);
    // A big one, so that inflate takes several rounds of output.
    std::string big = "%%MatrixMarket matrix array real general\n300 300\n";
    for (int i = 0; i < 300 * 300; ++i) big += std::to_string(i % 97) + "\n";
    struct GzipCase {
        const char* what;
        std::string content;
        std::string message;  // empty: reads as expected
    };
    const GzipCase cases[] = {
        {"one member", whole, ""},
        {"two members, as cat a.gz b.gz makes",
         gzipped(text.substr(0, 30)) + gzipped(text.substr(30)), ""},
        {"cut short", whole.substr(0, whole.size() - 6), "@: the gzip data is cut short"},
        {"damaged", whole.substr(0, 10) + std::string(20, 'x') + whole.substr(30),
         "@: not valid gzip data: "},
        {"followed by other data", whole + "tail", "@: data after the end of the gzip stream"},
        {"malformed content", gzipped(header + "2 2 1\n3 1 1\n"),
         "@:3: row index '3' is outside 1..2"},
    };
    const std::string path = (folder / "A.mtx.gz").string();
    for (const GzipCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary) << c.content;
        try {
            const Matrix m = readMatrixMarket(path);
            EXPECT_EQ("", c.message);
            expectSame(expected, m);
        } catch (const MatrixFileError& error) {
            std::string message = c.message;
            if (!message.empty()) message.replace(0, 1, path);
            EXPECT_EQ(message, std::string(error.what()).substr(0, message.size()));
            EXPECT_FALSE(message.empty()) << error.what();
        }
    }
    std::ofstream(path, std::ios::binary) << gzipped(big);
    const Matrix m = readMatrixMarket(path);
    ASSERT_EQ(300 * 300, static_cast<int>(m.real.size()));
    EXPECT_EQ(96.0, m.real[96]);
    EXPECT_EQ(double((300 * 300 - 1) % 97), m.real.back());
}

// -o: regular files are replaced keeping their mode, links are followed to
// their targets, pipes are written in place, and open descriptors by name.
TEST_F(FileTest, OutputGoesWhereThePathLeads) {
    const fs::path file = folder / "U.mtx";
    writeFileAtomically(file.string(), "old\n");
    ASSERT_EQ(0, chmod(file.c_str(), 0600));
    writeOutputFile(file.string(), "first\n");
    EXPECT_EQ("first\n", read(file));
    struct stat status {};
    ASSERT_EQ(0, stat(file.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 07777);

    // A chain of links, relative and absolute, ends at the file.
    fs::create_directory(folder / "links");
    fs::create_symlink("../U.mtx", folder / "links" / "relative");
    fs::create_symlink(folder / "links" / "relative", folder / "absolute");
    writeOutputFile((folder / "absolute").string(), "through links\n");
    EXPECT_TRUE(fs::is_symlink(folder / "absolute"));
    EXPECT_TRUE(fs::is_symlink(folder / "links" / "relative"));
    EXPECT_EQ("through links\n", read(file));
    ASSERT_EQ(0, stat(file.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 07777);

    // A dangling link makes its target.
    fs::create_symlink("new.mtx", folder / "dangling");
    writeOutputFile((folder / "dangling").string(), "made\n");
    EXPECT_TRUE(fs::is_symlink(folder / "dangling"));
    EXPECT_EQ("made\n", read(folder / "new.mtx"));

    // A pipe stays a pipe and its reader gets the content.
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string received;
    const pid_t reader = fork();
    ASSERT_LE(0, reader);
    if (reader == 0) {
        std::ifstream in(fifo, std::ios::binary);
        std::ofstream(folder / "received", std::ios::binary) << in.rdbuf();
        _exit(0);
    }
    writeOutputFile(fifo.string(), "piped\n");
    int exited = 0;
    waitpid(reader, &exited, 0);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ("piped\n", read(folder / "received"));

    // An open descriptor by name, here one on a file of ours.
    const fs::path sink = folder / "sink";
    const int fd = open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_LE(0, fd);
    for (const std::string& name :
         {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
        writeOutputFile(name, name + "\n");
    }
    close(fd);
    EXPECT_EQ("/dev/fd/" + std::to_string(fd) + "\n/proc/self/fd/" + std::to_string(fd) + "\n",
              read(sink));

    // A folder is refused, and a link loop too.
    for (const fs::path& refused : {folder / "links", folder / "loop"}) {
        if (refused.filename() == "loop") fs::create_symlink("loop", refused);
        SCOPED_TRACE(refused);
        EXPECT_THROW(writeOutputFile(refused.string(), "x"), MatrixFileError);
    }
}

TEST_F(FileTest, FailedWriteLeavesNothing) {
    const std::string inMissingFolder = (folder / "no" / "U.mtx").string();
    EXPECT_THROW(writeFileAtomically(inMissingFolder, "x"), MatrixFileError);
    // A folder in the way of the rename.
    fs::create_directory(folder / "taken");
    EXPECT_THROW(writeFileAtomically((folder / "taken").string(), "x"), MatrixFileError);
    EXPECT_EQ(1u, entries());
}

}  // namespace
