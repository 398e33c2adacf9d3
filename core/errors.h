// Every error the module raises: each constant pairs the identifier with its
// message, so this table is the one place where both are written.
#pragma once

struct Error {
    const char* identifier;
    const char* message;
};

namespace errors {

inline constexpr const char* inputArguments = "quellor:InputArguments";
inline constexpr const char* outputArguments = "quellor:OutputArguments";

inline constexpr Error fourInputs{inputArguments, "Four inputs required."};
inline constexpr Error oneOutput{outputArguments, "One output required."};
inline constexpr Error domainNotText{inputArguments, "First argument must be a character."};
inline constexpr Error domainUnknown{inputArguments, "Domain must be 'C' or 'D'"};
inline constexpr Error notDouble{inputArguments, "A, E and B must be double-precision matrices."};
inline constexpr Error tooLarge{inputArguments, "Matrices are too large."};
inline constexpr Error complexWithE{inputArguments,
                                    "Cannot solve equation with complex data and E matrix."};
inline constexpr Error notFinite{inputArguments, "A, E and B must not contain Inf or NaN."};
inline constexpr Error aNotSquare{"Quellor:foundation:gramchol1", "A matrix must be square."};
inline constexpr Error eNotMatching{"Quellor:foundation:gramchol2",
                                    "A and E must be square matrices of the same size."};
inline constexpr Error bNotMatching{"Quellor:foundation:gramchol3",
                                    "A and B must have the same number of rows."};
inline constexpr Error notStable{"Quellor:foundation:gramchol4",
                                 "A or (A,E) must have stable eigenvalues."};
inline constexpr Error nearlySingular{"Quellor:foundation:SingularLyapChol",
                                      "Lyapunov equation is nearly singular."};
inline constexpr Error schurFailed{"quellor:UnexpectedFailure",
                                   "Schur decomposition of A matrix failed."};
inline constexpr Error pencilSchurFailed{"quellor:UnexpectedFailure",
                                         "Generalized Schur decomposition of (A,E) failed."};
inline constexpr Error factorOverflow{"quellor:UnexpectedFailure",
                                      "The factor U overflows the double-precision range."};
inline constexpr Error inaccurateFactor{
    "quellor:UnexpectedFailure", "The computed factor U does not solve the equation accurately."};
inline constexpr Error libraryFailure{"quellor:UnexpectedFailure",
                                      "A numerical library routine reported a failure."};

}  // namespace errors

// Raises the error through the host; does not return.
[[noreturn]] void raise(const Error& error);

// The mapping of a solver status shared by both paths: 0 returns, 1 raises
// nearlySingular, any other value notStable.
void raiseOnSolverStatus(int status);

// For a library routine whose only failure is an invalid argument (the QR
// and LQ factorisations, workspace queries): 0 returns, any other INFO
// raises libraryFailure.
void raiseOnLibraryInfo(int info);
