"""The package's exceptions.

Every error the module raises, and every argument the package refuses
itself, is a GramcholError with the module's ``identifier`` and
``message``. Each also derives from the Python exception that fits it, so
that ``except ValueError`` and ``except numpy.linalg.LinAlgError`` work as
they do with numpy and scipy.
"""

from typing import Type

import numpy as np

__all__ = [
    "GramcholError",
    "GramcholValueError",
    "GramcholTypeError",
    "GramcholLinAlgError",
    "GramcholMemoryError",
]

# The identifier of the arguments the package refuses before calling the module.
PACKAGE_ARGUMENT = "gramchol:InvalidArgument"


class GramcholError(Exception):
    """An error raised by the module or the package.

    Attributes
    ----------
    identifier : str
        The error's identifier, such as ``"Quellor:foundation:gramchol4"``.
    message : str
        The error's message; ``str(error)`` is ``"IDENTIFIER: MESSAGE"``.
    """

    def __init__(self, identifier: str, message: str) -> None:
        super().__init__(f"{identifier}: {message}")
        self.identifier = identifier
        self.message = message

    def __reduce__(self):
        # Keeps the two attributes when the error crosses a process boundary.
        return (type(self), (self.identifier, self.message))


class GramcholValueError(GramcholError, ValueError):
    """A bad argument: wrong shape, wrong domain, data that cannot be solved for."""


class GramcholTypeError(GramcholValueError, TypeError):
    """An argument of the wrong kind, such as a domain that is not text."""


class GramcholLinAlgError(GramcholError, np.linalg.LinAlgError):
    """A failed solve: an unstable or nearly singular equation, or a failed Schur form."""


class GramcholMemoryError(GramcholError, MemoryError):
    """The host could not allocate the memory the problem needs."""


# Every error the module raises, by the name core/errors.h gives it, with
# the class it reaches Python as. The identifiers and messages are the
# module's own; python/tests/test_errors.py checks that this table and
# core/errors.h hold the same ones.
MODULE_ERRORS = {
    "fourInputs": ("quellor:InputArguments", "Four inputs required.", GramcholValueError),
    "oneOutput": ("quellor:OutputArguments", "One output required.", GramcholValueError),
    "domainNotText": ("quellor:InputArguments", "First argument must be a character.",
                      GramcholTypeError),
    "domainUnknown": ("quellor:InputArguments", "Domain must be 'C' or 'D'", GramcholValueError),
    "notDouble": ("quellor:InputArguments", "A, E and B must be double-precision matrices.",
                  GramcholTypeError),
    "tooLarge": ("quellor:InputArguments", "Matrices are too large.", GramcholValueError),
    "complexWithE": ("quellor:InputArguments",
                     "Cannot solve equation with complex data and E matrix.", GramcholValueError),
    "notFinite": ("quellor:InputArguments", "A, E and B must not contain Inf or NaN.",
                  GramcholValueError),
    "aNotSquare": ("Quellor:foundation:gramchol1", "A matrix must be square.", GramcholValueError),
    "eNotMatching": ("Quellor:foundation:gramchol2",
                     "A and E must be square matrices of the same size.", GramcholValueError),
    "bNotMatching": ("Quellor:foundation:gramchol3", "A and B must have the same number of rows.",
                     GramcholValueError),
    "notStable": ("Quellor:foundation:gramchol4", "A or (A,E) must have stable eigenvalues.",
                  GramcholLinAlgError),
    "nearlySingular": ("Quellor:foundation:SingularLyapChol",
                       "Lyapunov equation is nearly singular.", GramcholLinAlgError),
    "schurFailed": ("quellor:UnexpectedFailure", "Schur decomposition of A matrix failed.",
                    GramcholLinAlgError),
    "pencilSchurFailed": ("quellor:UnexpectedFailure",
                          "Generalized Schur decomposition of (A,E) failed.", GramcholLinAlgError),
    "factorOverflow": ("quellor:UnexpectedFailure",
                       "The factor U overflows the double-precision range.", GramcholLinAlgError),
    "inaccurateFactor": ("quellor:UnexpectedFailure",
                         "The computed factor U does not solve the equation accurately.",
                         GramcholLinAlgError),
    "libraryFailure": ("quellor:UnexpectedFailure",
                       "A numerical library routine reported a failure.", GramcholLinAlgError),
}
_MODULE_CLASSES = {(identifier, message): cls for identifier, message, cls in MODULE_ERRORS.values()}

# The host's own errors, and what the package refuses itself, by identifier.
_HOST_CLASSES = {
    "tv:OutOfMemory": GramcholMemoryError,
    "tv:InvalidArgument": GramcholValueError,
    "tv:InvalidCall": GramcholValueError,
    PACKAGE_ARGUMENT: GramcholValueError,
}
# An error of the module that is not in the table (a newer module) by its
# identifier alone.
_IDENTIFIER_CLASSES = {identifier: cls for identifier, _, cls in MODULE_ERRORS.values()
                       if cls is not GramcholTypeError}


def error_class(identifier: str, message: str) -> Type[GramcholError]:
    """The exception class for an error the module or the host raised."""
    return (_MODULE_CLASSES.get((identifier, message)) or _HOST_CLASSES.get(identifier)
            or _IDENTIFIER_CLASSES.get(identifier) or GramcholError)


def module_error(identifier: str, message: str) -> GramcholError:
    """The exception for an error the module or the host raised."""
    return error_class(identifier, message)(identifier, message)


def named_error(name: str) -> GramcholError:
    """The exception for the module's error of that name in MODULE_ERRORS."""
    identifier, message, cls = MODULE_ERRORS[name]
    return cls(identifier, message)
