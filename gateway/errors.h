// Every error the module raises, with its identifier and message.
#pragma once

namespace errors {

// Identifiers are the first argument of tvRaise and the messages below are the second; neither
// block fixes the pairing, so the raising code picks both. raiseOnSolverStatus, for example, joins
// singular with nearlySingular and unstable with notStable. The two prefixes differ in case, and a
// caller that compares identifiers as text sees that difference.
inline constexpr const char* inputArguments = "quellor:InputArguments";
inline constexpr const char* outputArguments = "quellor:OutputArguments";
inline constexpr const char* unexpectedFailure = "quellor:UnexpectedFailure";
inline constexpr const char* notSquare = "Quellor:foundation:gramchol1";
inline constexpr const char* eMismatch = "Quellor:foundation:gramchol2";
inline constexpr const char* bMismatch = "Quellor:foundation:gramchol3";
inline constexpr const char* unstable = "Quellor:foundation:gramchol4";
inline constexpr const char* singular = "Quellor:foundation:SingularLyapChol";

// TvHostError cuts a message to 1023 bytes and an identifier to 255, so the texts here arrive
// whole. Being inline constexpr, they can sit in a header that several sources include without
// duplicate definitions.
inline constexpr const char* fourInputs = "Four inputs required.";
inline constexpr const char* oneOutput = "One output required.";
inline constexpr const char* domainNotText = "First argument must be a character.";
inline constexpr const char* domainUnknown = "Domain must be 'C' or 'D'";
inline constexpr const char* notDouble = "A, E and B must be double-precision matrices.";
inline constexpr const char* tooLarge = "Matrices are too large.";
inline constexpr const char* aNotSquare = "A matrix must be square.";
inline constexpr const char* eNotMatching = "A and E must be square matrices of the same size.";
inline constexpr const char* bNotMatching = "A and B must have the same number of rows.";
inline constexpr const char* complexWithE = "Cannot solve equation with complex data and E matrix.";
inline constexpr const char* schurFailed = "Schur decomposition of A matrix failed.";
inline constexpr const char* nearlySingular = "Lyapunov equation is nearly singular.";
inline constexpr const char* notStable = "A or (A,E) must have stable eigenvalues.";

}  // namespace errors

// The mapping of a solver status shared by both paths: 0 returns, 1 raises
// the singular error, any other value the stability error.
void raiseOnSolverStatus(int status);
