// gramchol --low-rank: a low-rank factor L (k x n, X ~ L^H L) of a large
// sparse equation, for matrices in Matrix Market files, by the low-rank
// solver of lowrank/ (the plug-in is not involved).
#pragma once

// Whether the arguments ask for the low-rank command (--low-rank before any
// "--").
bool isLowRankCommand(int argc, char** argv);

// Runs it; the exit status is the command's: 0 success, 1 the solver
// refused or failed, 2 usage or file error.
int runLowRankCommand(int argc, char** argv);

// The help text's part on the low-rank command.
extern const char* const lowRankUsageText;
