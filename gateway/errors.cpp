/*
 * Ends the module call through tvRaise when a solver reports failure.
 */
#include "gateway/errors.h"

#include "host/tv.h"

void raiseOnSolverStatus(int status) {
    if (status == 0) return;
    if (status == 1) tvRaise(errors::singular, errors::nearlySingular);
    tvRaise(errors::unstable, errors::notStable);
}
