// The exit statuses of the command (the dense and the low-rank command
// alike), and the one place where an exception becomes a message and a
// status.
#pragma once

#include <functional>

// The module or the low-rank solver refused the problem or failed on it, or
// anything else went wrong while solving (out of memory included).
constexpr int exitFailed = 1;
// The command line cannot be taken, or a file cannot be read or written.
constexpr int exitUsage = 2;

// Runs command and returns its exit status. An exception that leaves it is
// reported on standard error as "gramchol: what": a UsageError (with the
// hint to --help) and a MatrixFileError exit with exitUsage, everything else
// with exitFailed.
int runReportingErrors(const std::function<int()>& command);
