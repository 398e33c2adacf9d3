// Writing the command's result where -o names, so that a target ends with
// either its old content or all of the new one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "cli/file_error.h"

// Where written bytes go, in pieces of any size. A sink that cannot take
// them throws MatrixFileError.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, size_t size) = 0;
};

// Makes the content into the sink, piece by piece, so that a large content
// is never held whole. Whatever it throws ends the write and is passed on.
using ContentWriter = std::function<void(ByteSink&)>;

// Writes content to a temporary file in the folder of path and renames it
// over path, so that path holds either its old content or all of the new
// (a write that fails, or a content writer that throws, removes the
// temporary file). A file it replaces must be one the user may write, as for
// a shell redirection; it keeps its mode (and its owner, where that is
// allowed). A new file gets the mode that the umask leaves of 0666.
void writeFileAtomically(const std::string& path, const ContentWriter& content);
void writeFileAtomically(const std::string& path, std::string_view content);

// Writes content where the command's -o names: "-" is the standard output;
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N are the open
// descriptors they name; a symbolic link is followed to its target; a regular
// file, or a new one, is written with writeFileAtomically; anything else (a
// device, a pipe) is written in place.
void writeOutputFile(const std::string& path, const ContentWriter& content);
void writeOutputFile(const std::string& path, std::string_view content);

// What was written to stream must have reached it: a report that cannot be
// written fails the run as a factor that cannot be written does. Throws
// MatrixFileError naming the stream by name.
void expectWritten(std::FILE* stream, const char* name);
