#include "cli/matrix_market.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;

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
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        expectSame(c.expected, parseMatrixMarket(c.text, "M.mtx"));
    }
}

struct RefusalCase {
    const char* text;
    const char* message;
};

TEST(MatrixMarketRead, RefusesMalformedFilesNamingFileAndLine) {
    const RefusalCase cases[] = {
        {"", "M.mtx: not a Matrix Market file"},
        {"1 1\n1\n", "M.mtx: not a Matrix Market file"},
        {"%%MatrixMarket matrix array real\n1 1\n1\n",
         "M.mtx:1: expected 'matrix FORMAT FIELD SYMMETRY' after %%MatrixMarket"},
        {"%%MatrixMarket vector array real general\n",
         "M.mtx:1: object 'vector' is not supported (only matrix)"},
        {"%%MatrixMarket matrix dense real general\n",
         "M.mtx:1: format 'dense' is not supported (array or coordinate)"},
        {"%%MatrixMarket matrix coordinate pattern general\n1 1 1\n1 1\n",
         "M.mtx:1: field 'pattern' is not supported (real, integer or complex)"},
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
         "M.mtx:2: row count -1 is out of range"},
        {"%%MatrixMarket matrix array real general\n2 x\n",
         "M.mtx:2: column count 'x' is not an integer"},
        {"%%MatrixMarket matrix array real general\n1 3000000000\n",
         "M.mtx:2: column count 3000000000 is out of range"},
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
        {"%%MatrixMarket matrix array integer general\n1 2\n1.5\n2\n",
         "M.mtx:3: value '1.5' is not an integer"},
        {"%%MatrixMarket matrix coordinate real general\n2 2 1\n3 1 1\n",
         "M.mtx:3: row index 3 is outside 1..2"},
        {"%%MatrixMarket matrix coordinate real general\n2 2 1\n1 0 1\n",
         "M.mtx:3: column index 0 is outside 1..2"},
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
    writeFileAtomically(path.string(), "old content\n");
    writeFileAtomically(path.string(), "new");
    EXPECT_EQ("new", read(path));
    EXPECT_EQ(1u, entries());

    const mode_t mask = umask(022);
    writeFileAtomically(path.string(), "mode");
    umask(mask);
    struct stat status {};
    ASSERT_EQ(0, stat(path.c_str(), &status));
    EXPECT_EQ(0644u, status.st_mode & 0777);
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
