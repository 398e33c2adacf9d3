// Matrices in Matrix Market files: reading the array and coordinate formats
// entry by entry (for dense or sparse storage), reading them whole into a
// dense matrix, and writing the array format.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/file_error.h"
#include "cli/input_file.h"
#include "cli/output_file.h"
#include "support/matrix.h"

enum class MatrixFormat { array, coordinate };
enum class MatrixField { real, integer, complex, pattern };
enum class MatrixSymmetry { general, symmetric, skewSymmetric, hermitian };

// The banner and the size line.
struct MatrixMarketHeader {
    MatrixFormat format = MatrixFormat::array;
    MatrixField field = MatrixField::real;
    MatrixSymmetry symmetry = MatrixSymmetry::general;
    int32_t rows = 0, columns = 0;
    // The entries the file holds: the size line's count for the coordinate
    // format; all elements, or the lower triangle that a symmetric kind
    // stores, for the array format.
    int64_t entries = 0;
};

// One entry as the file gives it, indices counted from 0. The field's value:
// real and imag (0 unless complex); 1 for a pattern entry. An integer is read
// as the real with the same digits would be: exactly up to 2^53, rounded to
// the nearest double beyond.
struct MatrixMarketEntry {
    int32_t row = 0, column = 0;
    double real = 0.0, imag = 0.0;
};

// The element that a symmetric kind's entry stands for as well, (column, row)
// with the value that the symmetry gives it; false for a general file and for
// an entry on the diagonal.
bool mirroredEntry(MatrixSymmetry symmetry, const MatrixMarketEntry& entry,
                   MatrixMarketEntry& mirror);

// Reads a Matrix Market file from a stream, one entry at a time, holding no
// more than a buffer of its text. Every defect is a MatrixFileError
// "NAME:LINE: what", which quotes the file's text with every byte other than
// printable ASCII as \xNN. Values beyond the double range are refused (they
// would become infinities), the words inf and nan read as what they say;
// coordinate indices must lie within the size and, for the symmetric kinds,
// in the lower triangle; a hermitian file's diagonal must be real.
class MatrixMarketReader {
  public:
    // Reads the banner, the comments and the size line.
    MatrixMarketReader(ByteSource& source, std::string name);

    const MatrixMarketHeader& header() const { return header_; }

    // The next entry; false after the last one, once the rest of the file
    // has been found to hold no other data. Array entries come in the file's
    // order: by columns, of the lower triangle for the symmetric kinds (the
    // strict one for skew-symmetric).
    bool next(MatrixMarketEntry& entry);

    // Throws the MatrixFileError "NAME:LINE: what" for the current line.
    [[noreturn]] void fail(const std::string& what) const;
    // The number of the current line, counted from 1.
    size_t lineNumber() const { return lineNumber_; }

  private:
    bool nextLine(std::string_view& line);
    bool nextDataLine(std::string_view& line);
    void readHeader();
    double parseValue(std::string_view token, const char* part, const MatrixMarketEntry& at) const;
    int32_t parseIndex(std::string_view token, int32_t size, const char* what) const;

    ByteSource& source_;
    std::string name_;
    MatrixMarketHeader header_;
    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;  // the unread text in buffer_
    bool sourceEnded_ = false;
    size_t lineNumber_ = 0;
    int64_t entriesRead_ = 0;
    int32_t arrayRow_ = 0, arrayColumn_ = 0;  // the position of the next array entry
};

// The largest matrix, in elements, that the readers below accept unless told
// otherwise: an order of 10000, 800 MB of real data.
constexpr uint64_t defaultMaxElements = 100000000;

// Refuses, as the readers below do, a file that declares more than
// maxElements elements, naming the file and the line.
void refuseBeyondLimit(const MatrixMarketReader& reader, uint64_t maxElements);

// The next count columns of a real or integer array file of the general kind,
// column-major with leading dimension rows, for a caller that takes a large
// matrix a panel at a time; with the last column, the rest of the file must
// hold no more data.
void readArrayColumns(MatrixMarketReader& reader, int32_t count, double* columns);

// Reads a whole file into a dense matrix. A declared size of more than
// maxElements elements is refused before any memory is taken for it, naming
// the file and the line. Coordinate entries given twice are added; a
// symmetric kind's mirror elements are filled in.
Matrix parseMatrixMarket(std::string_view text, const std::string& name,
                         uint64_t maxElements = defaultMaxElements);
// The same for a file (see InputFile: "-" is the standard input, gzip files
// read as their content), and for any stream of bytes.
Matrix readMatrixMarket(const std::string& path, uint64_t maxElements = defaultMaxElements);
Matrix readMatrixMarket(ByteSource& source, const std::string& name,
                        uint64_t maxElements = defaultMaxElements);
// The same for the rest of a file whose header the reader has read.
Matrix readMatrixMarket(MatrixMarketReader& reader, uint64_t maxElements = defaultMaxElements);

// Writes the array format to a sink through a buffer of 1 MiB, handing it
// pieces of at most that size: real or complex, with 17 significant digits
// so that every value reads back exactly. The header goes first, then the
// columns in order, in as many calls as suit the caller (a matrix held in
// parts writes part by part).
class MatrixMarketWriter {
  public:
    MatrixMarketWriter(ByteSink& sink, int32_t rows, int32_t columns, bool complex);
    // The next count columns, column-major with leading dimension ld; imag
    // for a complex matrix only.
    void writeColumns(const double* real, const double* imag, int64_t ld, int32_t count);
    // Hands the rest of the buffer to the sink; the columns written must be
    // all of them.
    void finish();

  private:
    void append(double value, char end);
    void flush();

    ByteSink& sink_;
    int32_t rows_, columns_, written_ = 0;
    bool complex_;
    std::vector<char> buffer_;
    size_t used_ = 0;
};

// The whole matrix in the array format, written as MatrixMarketWriter does.
void writeMatrixMarket(ByteSink& sink, const Matrix& matrix);
// The same where the command's -o names (see writeOutputFile); an empty path,
// like "-", is the standard output.
void writeMatrixMarketFile(const std::string& path, const Matrix& matrix);
// The same for a matrix that the caller hands over a part at a time:
// writeColumns writes all of its columns into the writer, in order, and may
// throw to end the write.
void writeMatrixMarketFile(const std::string& path, int32_t rows, int32_t columns, bool complex,
                           const std::function<void(MatrixMarketWriter&)>& writeColumns);
// The same as a text in memory, for small matrices.
std::string formatMatrixMarket(const Matrix& matrix);
