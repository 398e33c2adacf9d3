// The error of the command's file handling.
#pragma once

#include <stdexcept>

// A file that cannot be read or written, or is not a well-formed Matrix
// Market file; the text is "FILE: what" or "FILE:LINE: what".
class MatrixFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
