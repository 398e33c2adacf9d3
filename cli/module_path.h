// Where a command-line program finds the plug-in.
#pragma once

#include <string>

// The plug-in next to the running program (in a build folder), else in the
// library folder of the installed tree the program is in, found from its
// own location so that the tree can be moved.
std::string defaultModulePath();
