// The errors the project raises of its own, beside the module's
// (core/errors.h, identifiers "Quellor:..." and "quellor:...") and the host
// stand-in's ("tv:..."). Everything the call layer, the batch, the low-rank
// and control libraries, the command and the Python package report in their
// own words carries one of these identifiers, all with the prefix
// "gramchol:". An identifier names the kind of failure; the message is made
// where the error is raised, in the caller's terms (shapes, values), and
// `meaning` says what the identifier stands for. The call layer exports this
// table with the module's (gramcholErrorTable in calls/gramchol_calls.h), and
// the Python package gives each identifier its exception class from `kind`.
#pragma once

// What kind of failure an error is, for front ends that map it to their own
// error types (the Python package: ValueError, TypeError,
// numpy.linalg.LinAlgError, MemoryError, or its base class for `other`).
enum class ErrorKind : int { other = 0, argument = 1, type = 2, failedSolve = 3, memory = 4 };

struct OwnError {
    const char* name;
    const char* identifier;
    ErrorKind kind;
    const char* meaning;
};

namespace ownErrors {

inline constexpr OwnError invalidArgument{
    "invalidArgument", "gramchol:InvalidArgument", ErrorKind::argument,
    "An argument that does not fit: a shape, a value or an option out of its range."};
inline constexpr OwnError invalidType{
    "invalidType", "gramchol:InvalidType", ErrorKind::type,
    "An argument of the wrong kind: data that are not numbers, a required argument missing."};
inline constexpr OwnError invalidRoute{
    "invalidRoute", "gramchol:InvalidRoute", ErrorKind::argument,
    "A route of the call layer other than \"auto\", \"schur\" or \"sign\"."};
inline constexpr OwnError usage{"usage", "gramchol:Usage", ErrorKind::argument,
                                "A command line that the command cannot take."};
inline constexpr OwnError fileError{"fileError", "gramchol:FileError", ErrorKind::other,
                                    "A file that cannot be read or written."};
inline constexpr OwnError unstableSystem{
    "unstableSystem", "gramchol:NotStable", ErrorKind::failedSolve,
    "A system or equation that is not stable where the quantity asked for needs it."};
inline constexpr OwnError singular{
    "singular", "gramchol:Singular", ErrorKind::failedSolve,
    "A singular matrix where a nonsingular one is needed: E, a shifted matrix, a block at the "
    "DC point."};
inline constexpr OwnError infinite{
    "infinite", "gramchol:Infinite", ErrorKind::failedSolve,
    "A quantity that is infinite for the system: an H2 norm with a feedthrough D in continuous "
    "time, or with an unstable part."};
inline constexpr OwnError notConverged{
    "notConverged", "gramchol:NotConverged", ErrorKind::failedSolve,
    "An iteration or a decomposition that did not reach its tolerance."};
inline constexpr OwnError cancelled{"cancelled", "gramchol:Cancelled", ErrorKind::other,
                                    "A long computation that its progress function stopped."};
inline constexpr OwnError outOfMemory{"outOfMemory", "gramchol:OutOfMemory", ErrorKind::memory,
                                      "Memory that cannot be had."};
inline constexpr OwnError unexpectedFailure{
    "unexpectedFailure", "gramchol:UnexpectedFailure", ErrorKind::failedSolve,
    "A library routine that reported a failure where none was expected."};
inline constexpr OwnError unexpectedResult{
    "unexpectedResult", "gramchol:UnexpectedResult", ErrorKind::other,
    "The module returned no result, or one of another shape or type than the factor."};
inline constexpr OwnError invalidCall{
    "invalidCall", "gramchol:InvalidCall", ErrorKind::argument,
    "A library refused the call itself: a null pointer or a negative size."};
inline constexpr OwnError workerFailed{
    "workerFailed", "gramchol:WorkerFailed", ErrorKind::other,
    "A helper process of a batch died, and the problem could not be solved again."};
inline constexpr OwnError unreportedFailure{
    "unreportedFailure", "gramchol:UnreportedFailure", ErrorKind::other,
    "A problem of a batch failed with one of more distinct errors than the report table holds."};
inline constexpr OwnError batchFailed{"batchFailed", "gramchol:BatchFailed", ErrorKind::other,
                                      "Some problems of a batch failed; the others were solved."};

inline constexpr OwnError all[] = {
    invalidArgument,   invalidType,       invalidRoute,     usage,        fileError,
    unstableSystem,    singular,          infinite,         notConverged, cancelled,
    outOfMemory,       unexpectedFailure, unexpectedResult, invalidCall,  workerFailed,
    unreportedFailure, batchFailed};

}  // namespace ownErrors
