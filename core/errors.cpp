/*
 * Turns solver and library codes into host errors, relying on raise never returning to separate
 * the cases.
 */
#include "core/errors.h"

#include "host/tv.h"

void raise(const Error& error) { tvRaise(error.identifier, error.message); }

void raiseOnSolverStatus(int status) {
    if (status == 0) return;
    if (status == 1) raise(errors::nearlySingular);
    raise(errors::notStable);
}

void raiseOnLibraryInfo(int info) {
    if (info != 0) raise(errors::libraryFailure);
}
