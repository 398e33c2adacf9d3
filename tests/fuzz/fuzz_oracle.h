// What the module must refuse, and with which words: its refusals spelled out
// here rather than taken from the module's own table, so that a changed
// identifier or message there is a finding, and the order of its checks.
#pragma once

#include <string>
#include <utility>

#include "tests/fuzz/fuzz_generators.h"

namespace fuzz {

struct Refusal {
    const char* identifier;
    const char* message;
};

inline constexpr const char* inputArguments = "quellor:InputArguments";
inline constexpr const char* unexpectedFailure = "quellor:UnexpectedFailure";
inline constexpr Refusal fourInputs{inputArguments, "Four inputs required."};
inline constexpr Refusal oneOutput{"quellor:OutputArguments", "One output required."};
inline constexpr Refusal domainNotText{inputArguments, "First argument must be a character."};
inline constexpr Refusal domainUnknown{inputArguments, "Domain must be 'C' or 'D'"};
inline constexpr Refusal aNotSquare{"Quellor:foundation:gramchol1", "A matrix must be square."};
inline constexpr Refusal eNotMatching{"Quellor:foundation:gramchol2",
                                      "A and E must be square matrices of the same size."};
inline constexpr Refusal bNotMatching{"Quellor:foundation:gramchol3",
                                      "A and B must have the same number of rows."};
inline constexpr Refusal notDouble{inputArguments, "A, E and B must be double-precision matrices."};
inline constexpr Refusal complexWithE{inputArguments,
                                      "Cannot solve equation with complex data and E matrix."};
inline constexpr Refusal tooLarge{inputArguments, "Matrices are too large."};
inline constexpr Refusal notFinite{inputArguments, "A, E and B must not contain Inf or NaN."};
inline constexpr Refusal schurFailed{unexpectedFailure, "Schur decomposition of A matrix failed."};
inline constexpr Refusal pencilSchurFailed{unexpectedFailure,
                                           "Generalized Schur decomposition of (A,E) failed."};
inline constexpr Refusal notStable{"Quellor:foundation:gramchol4",
                                   "A or (A,E) must have stable eigenvalues."};
inline constexpr Refusal nearlySingular{"Quellor:foundation:SingularLyapChol",
                                        "Lyapunov equation is nearly singular."};
inline constexpr Refusal factorOverflow{unexpectedFailure,
                                        "The factor U overflows the double-precision range."};
inline constexpr Refusal inaccurateFactor{
    unexpectedFailure, "The computed factor U does not solve the equation accurately."};
inline constexpr Refusal libraryFailure{unexpectedFailure,
                                        "A numerical library routine reported a failure."};

// Every refusal the module may give, in its order of checks.
inline constexpr Refusal errorTable[] = {
    fourInputs,        oneOutput, domainNotText,  domainUnknown,  aNotSquare,       eNotMatching,
    bNotMatching,      notDouble, complexWithE,   tooLarge,       notFinite,        schurFailed,
    pencilSchurFailed, notStable, nearlySingular, factorOverflow, inaccurateFactor, libraryFailure,
};

bool is(const Refusal& refusal, const std::string& identifier, const std::string& message);

// Follows the module's checks in their order: the first one that the
// inputs fail, as (identifier, message); empty when they pass them all.
std::pair<std::string, std::string> firstFailedCheck(const CallSpec& call,
                                                     const FuzzOptions& options);

}  // namespace fuzz
