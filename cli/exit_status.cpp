/*
 * Turns whatever a command throws into a message on standard error and an exit status, and passes
 * a normal return value through unchanged.
 */
#include "cli/exit_status.h"

#include <cstdio>
#include <exception>
#include <new>

#include "cli/arguments.h"
#include "cli/file_error.h"

int runReportingErrors(const std::function<int()>& command) {
    try {
        return command();
    } catch (const UsageError& error) {
        std::fprintf(stderr, "gramchol: %s\nTry 'gramchol --help'.\n", error.what());
        return exitUsage;
    } catch (const MatrixFileError& error) {
        std::fprintf(stderr, "gramchol: %s\n", error.what());
        return exitUsage;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "gramchol: out of memory\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gramchol: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "gramchol: an unexpected error stopped the command\n");
    }
    return exitFailed;
}
