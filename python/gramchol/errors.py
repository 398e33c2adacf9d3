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


_SOLVE_FAILURES = {
    "Quellor:foundation:gramchol4",
    "Quellor:foundation:SingularLyapChol",
    "quellor:UnexpectedFailure",
}
_ARGUMENT_ERRORS = {
    "quellor:InputArguments",
    "quellor:OutputArguments",
    "Quellor:foundation:gramchol1",
    "Quellor:foundation:gramchol2",
    "Quellor:foundation:gramchol3",
    "tv:InvalidArgument",
    "tv:InvalidCall",
    PACKAGE_ARGUMENT,
}
_TYPE_MESSAGES = {
    "First argument must be a character.",
    "A, E and B must be double-precision matrices.",
}


def error_class(identifier: str, message: str) -> Type[GramcholError]:
    """The exception class for an error the module or the host raised."""
    if identifier in _SOLVE_FAILURES:
        return GramcholLinAlgError
    if identifier == "tv:OutOfMemory":
        return GramcholMemoryError
    if message in _TYPE_MESSAGES:
        return GramcholTypeError
    if identifier in _ARGUMENT_ERRORS:
        return GramcholValueError
    return GramcholError


def module_error(identifier: str, message: str) -> GramcholError:
    """The exception for an error the module or the host raised."""
    return error_class(identifier, message)(identifier, message)
