/*
 * Builds the plug-in's path from the running program's own location, which Linux gives through
 * /proc.
 */
#include "cli/module_path.h"

#include <unistd.h>

#include <vector>

std::string defaultModulePath() {
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return "gramchol.so";
    // readlink writes no terminating null, so length must bound the string.
    const std::string program(path.data(), static_cast<size_t>(length));
    const std::string folder = program.substr(0, program.rfind('/') + 1);
    const std::string besideProgram = folder + "gramchol.so";
    const std::string installed = folder + GRAMCHOL_LIBDIR_FROM_BINDIR + "/gramchol.so";
    // If neither file exists, the path beside the program is returned all the same.
    return access(besideProgram.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0
               ? installed
               : besideProgram;
}
