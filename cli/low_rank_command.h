// gramchol --low-rank: a low-rank factor L (k x n, X ~ L^H L) of a large
// sparse equation, for matrices in Matrix Market files, by the low-rank
// solver of lowrank/ (the plug-in is not involved).
#pragma once

// Whether the arguments ask for the low-rank command (--low-rank before any
// "--").
bool isLowRankCommand(int argc, char** argv);

// Runs it and returns 0, or exitFailed when the solver refused or failed
// (cli/exit_status.h); throws UsageError and MatrixFileError, which
// runReportingErrors turns into their message and status.
int runLowRankCommand(int argc, char** argv);

// The help text's part on the low-rank command.
extern const char* const lowRankUsageText;
