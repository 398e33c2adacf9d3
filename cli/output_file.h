// Writing the command's result where -o names, so that a target ends with
// either its old content or all of the new one.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/file_error.h"

// Writes content to a temporary file in the folder of path and renames it
// over path, so that path holds either its old content or all of the new. A
// file it replaces must be one the user may write, as for a shell
// redirection; it keeps its mode (and its owner, where that is allowed). A
// new file gets the mode that the umask leaves of 0666.
void writeFileAtomically(const std::string& path, std::string_view content);

// Writes content where the command's -o names: "-" is the standard output;
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N are the open
// descriptors they name; a symbolic link is followed to its target; a regular
// file, or a new one, is written with writeFileAtomically; anything else (a
// device, a pipe) is written in place.
void writeOutputFile(const std::string& path, std::string_view content);

// What was written to stream must have reached it: a report that cannot be
// written fails the run as a factor that cannot be written does. Throws
// MatrixFileError naming the stream by name.
void expectWritten(std::FILE* stream, const char* name);
