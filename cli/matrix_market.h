// Dense matrices in Matrix Market files: reading the array and coordinate
// formats, writing the array format.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/matrix.h"

// A file that cannot be read or is not a well-formed Matrix Market file; the
// text is "FILE: what" or "FILE:LINE: what".
class MatrixFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads the array and coordinate formats with real, integer or complex
// fields and general, symmetric, skew-symmetric or hermitian symmetry, and
// coordinate pattern files (general or symmetric), whose entries read as one.
// Coordinate entries given twice are added. A value beyond the double range
// is refused (it would become an infinity); inf and nan are read as such.
// name labels the messages, which quote the file's text with every byte
// other than printable ASCII as \xNN.
Matrix parseMatrixMarket(std::string_view text, const std::string& name);
// Reads a file, gzip-compressed or not (told by its content); a path of "-"
// is the standard input, named "standard input" in the messages.
Matrix readMatrixMarket(const std::string& path);

// The array format, real or complex as the matrix is, with 17 significant
// digits so that every value reads back exactly.
std::string formatMatrixMarket(const Matrix& matrix);

// Writes content to a temporary file in the folder of path and renames it
// over path, so that path holds either its old content or all of the new. A
// file it replaces keeps its mode (and its owner, where that is allowed); a
// new file gets the mode that the umask leaves of 0666.
void writeFileAtomically(const std::string& path, std::string_view content);

// Writes content where the command's -o names: "-" is the standard output;
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N are the open
// descriptors they name; a symbolic link is followed to its target; a regular
// file, or a new one, is written with writeFileAtomically; anything else (a
// device, a pipe) is written in place.
void writeOutputFile(const std::string& path, std::string_view content);
