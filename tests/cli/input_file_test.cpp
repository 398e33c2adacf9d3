// Reading files and the standard input, gzip data as a stream.
#include "cli/input_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>

#include "cli/matrix_market.h"
#include "cli/output_file.h"
#include "tests/cli/temporary_folder.h"

namespace {

// The caller passes rows * columns values in column-major order. They replace the zero elements
// whole, and the imaginary part stays as zeros() left it.
Matrix dense(int32_t rows, int32_t columns, std::vector<double> real) {
    Matrix m = zeros(rows, columns);
    m.real = std::move(real);
    return m;
}

// Elements are compared with ==, without a tolerance, because reading a file must give exact
// doubles. EXPECT rather than ASSERT lets one call report each field that differs.
void expectSame(const Matrix& expected, const Matrix& actual) {
    EXPECT_EQ(expected.rows, actual.rows);
    EXPECT_EQ(expected.columns, actual.columns);
    EXPECT_EQ(expected.complex, actual.complex);
    EXPECT_EQ(expected.real, actual.real);
    EXPECT_EQ(expected.imag, actual.imag);
}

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
        // On Linux a folder can be opened for reading and only the read itself fails, with EISDIR.
        // The expected message therefore says "cannot read", where the missing file above says
        // "cannot open".
        readMatrixMarket(folder.string());
        ADD_FAILURE() << "read a folder";
    } catch (const MatrixFileError& error) {
        EXPECT_EQ(folder.string() + ": cannot read: Is a directory", error.what());
    }
}

std::string gzipped(std::string_view text) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
    // format.
    EXPECT_EQ(Z_OK, deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY));
    // deflateBound() needs the initialised stream. Its upper bound on the output lets a single
    // deflate() call with Z_FINISH reach Z_STREAM_END.
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(Z_STREAM_END, deflate(&stream, Z_FINISH));
    // The buffer was sized for the worst case, so it is cut to the bytes written. total_out is
    // read before deflateEnd() releases the stream.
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
    // The values cycle through 0..96, one a line, which makes about 260 kB of text.
    for (int i = 0; i < 300 * 300; ++i) big += std::to_string(i % 97) + "\n";
    struct GzipCase {
        const char* what;
        std::string content;
        // A leading @ stands for the path of the file, which is put in before comparing.
        std::string message;  // empty: reads as expected
    };
    // The second case splits the text inside its first line, so the members must be joined without
    // a break. Cutting 6 bytes leaves 2 of the 8 trailer bytes. The damaged case keeps the 10-byte
    // gzip header and overwrites 20 bytes of what follows, so the fault shows only while
    // inflating.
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
            // Reached only when the file was accepted, so a case that expects a refusal fails
            // here.
            EXPECT_EQ("", c.message);
            expectSame(expected, m);
        } catch (const MatrixFileError& error) {
            std::string message = c.message;
            if (!message.empty()) message.replace(0, 1, path);
            // Only the beginning is compared, which leaves room for the detail that follows "not
            // valid gzip data: ".
            EXPECT_EQ(message, std::string(error.what()).substr(0, message.size()));
            // An empty message matches any beginning, so this check is what catches a refusal of a
            // file that should be read.
            EXPECT_FALSE(message.empty()) << error.what();
        }
    }
    std::ofstream(path, std::ios::binary) << gzipped(big);
    const Matrix m = readMatrixMarket(path);
    ASSERT_EQ(300 * 300, static_cast<int>(m.real.size()));
    // Element i holds i % 97, so element 96 is 96 and the last, 89999 % 97, is 80. A lost or
    // repeated round of output would shift them.
    EXPECT_EQ(96.0, m.real[96]);
    EXPECT_EQ(double((300 * 300 - 1) % 97), m.real.back());
}

// A gzip file is read as a stream: expanding 128 MB of content takes no
// more memory than the reader's buffers. Measured as the peak resident size
// of a child process beside that of one reading a small file.
TEST_F(FileTest, GzipIsReadAsAStream) {
    const std::string big = (folder / "big.mtx.gz").string(),
                      small = (folder / "small.mtx.gz").string();
    const std::string matrix = "%%MatrixMarket matrix array real general\n1 1\n4\n";
    {
        gzFile gz = gzopen(big.c_str(), "wb1");
        ASSERT_NE(nullptr, gz);
        gzputs(gz, "%%MatrixMarket matrix array real general\n");
        std::string line(1000, '%');
        line.back() = '\n';
        // Each line is a comment of 1000 bytes, so the reader passes over 131072000 bytes and
        // still ends with a 1 x 1 matrix. Memory growth can then come only from how the file is
        // read.
        for (int i = 0; i < 128 * 1024; ++i) gzwrite(gz, line.data(), line.size());
        gzputs(gz, "1 1\n4\n");
        ASSERT_EQ(Z_OK, gzclose(gz));
    }
    std::ofstream(small, std::ios::binary) << gzipped(matrix);
    const auto peakKilobytes = [](const std::string& path) -> long {
        // The peak resident size never falls during the life of a process, so each file is read in
        // a child of its own. Both children start from the same parent, and the baseline takes out
        // what they inherit.
        const pid_t child = fork();
        if (child == 0) {
            const Matrix m = readMatrixMarket(path);
            // _exit() skips the exit handlers and buffered output copied from the parent, which
            // would otherwise run or print twice.
            _exit(m.real == std::vector<double>{4.0} ? 0 : 1);
        }
        int status = 0;
        struct rusage usage {};
        // Any failure, including a wrong matrix in the child, becomes -1, which the ASSERT_GT
        // checks below reject.
        if (child < 0 || wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return -1;
        return usage.ru_maxrss;
    };
    const long baseline = peakKilobytes(small), streamed = peakKilobytes(big);
    ASSERT_GT(baseline, 0);
    ASSERT_GT(streamed, 0);
    EXPECT_LT(streamed - baseline, 32 * 1024)
        << "peak " << streamed << " kB, baseline " << baseline;
}

}  // namespace
