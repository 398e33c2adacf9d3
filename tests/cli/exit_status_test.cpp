// What leaves either command is a message on standard error and a status:
// 2 for the command line and files, 1 for everything else.
#include "cli/exit_status.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "cli/arguments.h"
#include "cli/file_error.h"

namespace {

// One way a command can end, by returning or by throwing, paired with the status and standard
// error text that runReportingErrors must turn it into.
struct ThrownCase {
    const char* what;
    std::function<int()> command;
    int status;
    // Compared in full, final newline included; an empty string means that nothing may be printed.
    const char* message;
};

TEST(ExitStatus, EveryExceptionBecomesAMessageAndAStatus) {
    // The throwing lambdas spell out -> int because a body that only throws deduces void, which
    // std::function<int()> does not accept. The thrown 42 has no what(), so its row expects a
    // fixed text.
    const ThrownCase cases[] = {
        {"returned", [] { return 0; }, 0, ""},
        {"returned failure", [] { return exitFailed; }, exitFailed, ""},
        {"usage", []() -> int { throw UsageError("too many arguments"); }, 2,
         "gramchol: too many arguments\nTry 'gramchol --help'.\n"},
        {"file", []() -> int { throw MatrixFileError("A.mtx:3: expected 2 values, found 1"); }, 2,
         "gramchol: A.mtx:3: expected 2 values, found 1\n"},
        {"out of memory", []() -> int { throw std::bad_alloc(); }, 1, "gramchol: out of memory\n"},
        {"library failure",
         []() -> int { throw std::runtime_error("MB05ND failed with INFO = 2"); }, 1,
         "gramchol: MB05ND failed with INFO = 2\n"},
        {"invalid argument", []() -> int { throw std::invalid_argument("unknown example 'x'"); }, 1,
         "gramchol: unknown example 'x'\n"},
        {"not an exception", []() -> int { throw 42; }, 1,
         "gramchol: an unexpected error stopped the command\n"},
    };
    for (const ThrownCase& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStderr();
        const int status = runReportingErrors(c.command);
        // Reading the text also ends the capture, which each pass needs because GoogleTest allows
        // only one standard error capture at a time.
        EXPECT_EQ(c.message, ::testing::internal::GetCapturedStderr());
        EXPECT_EQ(c.status, status);
    }
}

}  // namespace
