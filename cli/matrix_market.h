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
// fields and general, symmetric, skew-symmetric or hermitian symmetry.
// Coordinate entries given twice are added. name labels the messages.
Matrix parseMatrixMarket(std::string_view text, const std::string& name);
Matrix readMatrixMarket(const std::string& path);

// The array format, real or complex as the matrix is, with 17 significant
// digits so that every value reads back exactly.
std::string formatMatrixMarket(const Matrix& matrix);

// Writes content to a temporary file in the folder of path and renames it
// over path, so that path holds either its old content or all of the new.
void writeFileAtomically(const std::string& path, std::string_view content);
