"""The package's exceptions.

Every error that reaches the caller is a GramcholError with an
``identifier`` and a ``message``: the module's own ("Quellor:..." and
"quellor:..."), the host stand-in's ("tv:..."), or the project's own
("gramchol:..."), which the package and the libraries raise in their own
words. Each also derives from the Python exception that fits it, so that
``except ValueError`` and ``except numpy.linalg.LinAlgError`` work as they do
with numpy and scipy.

The identifiers, the module's messages and the kind of each error come from
one table in C++ (core/errors.h and common/gramchol_errors.h), which the call
layer exports; the class of an error is looked up by its identifier.

>>> import numpy as np, gramchol
>>> try:
...     gramchol.gramchol("C", np.eye(2), B=np.ones((1, 2)))
... except np.linalg.LinAlgError as error:   # a gramchol.GramcholLinAlgError
...     print(error.identifier, error.message)
Quellor:foundation:gramchol4 A or (A,E) must have stable eigenvalues.
"""

import threading
from typing import Dict, Optional, Tuple, Type

import numpy as np

__all__ = [
    "GramcholError",
    "GramcholValueError",
    "GramcholTypeError",
    "GramcholLinAlgError",
    "GramcholMemoryError",
]


class GramcholError(Exception):
    """An error raised by the module, the host or the package.

    Attributes
    ----------
    identifier : str
        The error's identifier, such as ``"Quellor:foundation:gramchol4"``.
    message : str
        The error's message, as the module or the package wrote it.
    detail : str
        What the package adds to a module's message in the caller's terms,
        such as the shapes that did not fit; empty otherwise.
        ``str(error)`` is ``"IDENTIFIER: MESSAGE DETAIL"``.
    """

    def __init__(self, identifier: str, message: str, detail: str = "") -> None:
        super().__init__(f"{identifier}: {message}" + (f" {detail}" if detail else ""))
        self.identifier = identifier
        self.message = message
        self.detail = detail

    def __reduce__(self):
        # Keeps the attributes when the error crosses a process boundary.
        return (type(self), (self.identifier, self.message, self.detail))


class GramcholValueError(GramcholError, ValueError):
    """A bad argument: wrong shape, wrong domain, data that cannot be solved for."""


class GramcholTypeError(GramcholValueError, TypeError):
    """An argument of the wrong kind, such as a domain that is not text."""


class GramcholLinAlgError(GramcholError, np.linalg.LinAlgError):
    """A failed solve: an unstable or nearly singular equation, or a failed Schur form."""


class GramcholMemoryError(GramcholError, MemoryError):
    """The host or a library could not allocate the memory the problem needs."""


# The kinds of gramcholErrorTable (calls/gramchol_calls.h).
_KIND_CLASSES = {0: GramcholError, 1: GramcholValueError, 2: GramcholTypeError,
                 3: GramcholLinAlgError, 4: GramcholMemoryError}


class _Table:
    """The exported table, read on first use: by name, the identifier, the
    text and the class; by identifier, the class."""

    def __init__(self) -> None:
        from . import _native

        self.by_name: Dict[str, Tuple[str, str, Type[GramcholError]]] = {}
        kinds: Dict[str, set] = {}
        for name, identifier, text, kind, _ in _native.error_table():
            self.by_name[name] = (identifier, text, _KIND_CLASSES.get(kind, GramcholError))
            kinds.setdefault(identifier, set()).add(kind)
        # An identifier that the module gives to errors of several kinds
        # ("quellor:InputArguments": bad values and a domain that is not
        # text) gets the class they share: a TypeError is a ValueError too.
        self.by_identifier = {identifier: _KIND_CLASSES[found.pop()] if len(found) == 1 else
                              GramcholValueError if found <= {1, 2} else GramcholError
                              for identifier, found in kinds.items()}


_table: Optional[_Table] = None
_table_lock = threading.Lock()


def _the_table() -> _Table:
    global _table
    if _table is None:
        with _table_lock:
            if _table is None:
                _table = _Table()
    return _table


def error_class(identifier: str) -> Type[GramcholError]:
    """The exception class of an identifier; GramcholError for one the table
    does not know (a newer module's)."""
    return _the_table().by_identifier.get(identifier, GramcholError)


def module_error(identifier: str, message: str, detail: str = "") -> GramcholError:
    """The exception for an error that the module, the host or a library reported."""
    return error_class(identifier)(identifier, message, detail)


def named_error(name: str, message: Optional[str] = None, detail: str = "") -> GramcholError:
    """The exception for the table's error of that name: a module's error
    with its own message ("domainUnknown"), or one of the project's own
    ("invalidArgument") with the message made where it is raised."""
    identifier, text, cls = _the_table().by_name[name]
    return cls(identifier, text if message is None else message, detail)


def identifier_of(name: str) -> str:
    """The identifier of the table's error of that name."""
    return _the_table().by_name[name][0]
