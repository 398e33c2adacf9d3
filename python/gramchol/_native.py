"""The native libraries and their C APIs through ctypes: the one loader.

library_folder() is the one place that decides where the libraries are
looked for, and library() the one place that loads them, each when a call
first needs it: the host stand-in and the module for gramchol(), the batch
library for gramchol_many(), the control library for the peak gain, the
low-rank solver for low_rank_factor(), the distributed route (built where
MPI and ScaLAPACK are installed) for gramchol_distributed(). A library that
no call has needed yet may be missing.
"""

import ctypes
import os
import pathlib
import threading
from typing import Callable, Dict, Optional, Set

# The files an installed package carries (setup.py copies them): the host
# stand-in, the plug-in, the call layer (calls/), the native loop over many
# problems (batch/) and its helper program, which the batch library starts
# from its own folder, the control functions' native routines (control/) and
# the low-rank solver (lowrank/).
LIBRARIES = ("libtvarray.so", "libtvgate.so", "gramchol.so", "libgramchol_calls.so",
             "libgramchol_batch.so", "gramchol_batch_worker", "libgramchol_control.so",
             "libgramchol_lowrank.so")

# What each library needs loaded before it, by path, so that it binds to the
# same host libraries (a build folder's run paths point to itself, and an
# installed tree's to $ORIGIN; loading by path serves both).
_NEEDS = {
    "libtvgate.so": ("libtvarray.so",),
    "libgramchol_calls.so": ("libtvarray.so", "libtvgate.so"),
    "libgramchol_batch.so": ("libgramchol_calls.so",),
    "libgramchol_mpi.so": ("libgramchol_calls.so",),
}


def library_folder() -> pathlib.Path:
    """The folder holding the LIBRARIES.

    The environment variable GRAMCHOL_BUILD names it when set, for working in
    a build folder. Otherwise it is the package's own _libs/ folder, where an
    installed package (pip install .) carries them, and in a checkout, which
    has no _libs/, the checkout's build/ folder.
    """
    folder = os.environ.get("GRAMCHOL_BUILD")
    if folder:
        return pathlib.Path(folder)
    package = pathlib.Path(__file__).resolve().parent
    if (package / "_libs").is_dir():
        return package / "_libs"
    return package.parents[1] / "build"


def library_path(name: str) -> pathlib.Path:
    """The path of one of the LIBRARIES, which must exist."""
    path = library_folder() / name
    if not path.is_file():
        raise OSError(f"gramchol: {path} not found; build the project "
                      "or set GRAMCHOL_BUILD to a build folder")
    return path


_loaded: Dict[str, ctypes.CDLL] = {}
_declared: Set[str] = set()
_lock = threading.RLock()


def library(name: str, declare: Optional[Callable[[ctypes.CDLL], None]] = None) -> ctypes.CDLL:
    """The library of that name, loaded on first use (with the libraries it
    needs); declare, given by the one caller that uses the library, gives its
    functions their ctypes types once, also when the library was first
    loaded as another's need."""
    loaded = _loaded.get(name)
    if loaded is not None and (declare is None or name in _declared):
        return loaded
    with _lock:
        if name not in _loaded:
            for needed in _NEEDS.get(name, ()):
                library(needed)
            _loaded[name] = ctypes.CDLL(str(library_path(name)))
        if declare is not None and name not in _declared:
            declare(_loaded[name])
            _declared.add(name)
    return _loaded[name]


def declare(library_: ctypes.CDLL, name: str, result, arguments) -> None:
    function = getattr(library_, name)
    function.restype = result
    function.argtypes = arguments


class Report(ctypes.Structure):
    """The report of a failed call of the project's C APIs (the host's
    TvCallReport): the error's identifier and message."""

    _fields_ = [
        ("identifier", ctypes.c_char * 256),
        ("message", ctypes.c_char * 1024),
        ("blocksTaken", ctypes.c_int32),
        ("blocksReleased", ctypes.c_int32),
        ("blocksReclaimed", ctypes.c_int32),
    ]

    def text(self):
        return (self.identifier.decode(errors="replace"), self.message.decode(errors="replace"))



class MatrixView(ctypes.Structure):
    """GramcholMatrixView of calls/gramchol_calls.h."""

    _fields_ = [
        ("real", ctypes.c_void_p),
        ("imag", ctypes.c_void_p),
        ("rowStride", ctypes.c_int64),
        ("columnStride", ctypes.c_int64),
        ("rows", ctypes.c_int32),
        ("columns", ctypes.c_int32),
        ("complex", ctypes.c_int32),
        ("padding", ctypes.c_int32),
    ]


class FactorView(ctypes.Structure):
    """GramcholFactorView of calls/gramchol_calls.h."""

    _fields_ = [
        ("real", ctypes.c_void_p),
        ("imag", ctypes.c_void_p),
        ("rowStride", ctypes.c_int64),
        ("columnStride", ctypes.c_int64),
    ]


class Problem(ctypes.Structure):
    """GramcholProblem of calls/gramchol_calls.h."""

    _fields_ = [
        ("a", MatrixView),
        ("e", MatrixView),
        ("b", MatrixView),
        ("u", FactorView),
        ("outcome", ctypes.c_int32),
        ("padding", ctypes.c_int32),
    ]


class RouteReport(ctypes.Structure):
    """GramcholRouteReport of calls/gramchol_calls.h."""

    _fields_ = [
        ("route", ctypes.c_int32),
        ("signSteps", ctypes.c_int32),
        ("signSeconds", ctypes.c_double),
        ("signResidual", ctypes.c_double),
        ("signOutcome", ctypes.c_char * 64),
    ]


class ErrorEntry(ctypes.Structure):
    """GramcholErrorEntry of calls/gramchol_calls.h."""

    _fields_ = [
        ("name", ctypes.c_char_p),
        ("identifier", ctypes.c_char_p),
        ("text", ctypes.c_char_p),
        ("kind", ctypes.c_int32),
        ("source", ctypes.c_int32),
    ]


def _declare_calls(calls: ctypes.CDLL) -> None:
    problem, report = ctypes.POINTER(Problem), ctypes.POINTER(Report)
    declare(calls, "gramcholCall", ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p, problem,
                                                    report])
    declare(calls, "gramcholCallRoute", ctypes.c_int32,
            [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, problem, report,
             ctypes.POINTER(RouteReport)])
    declare(calls, "gramcholBlasIsThreadSafe", ctypes.c_int32, [])
    declare(calls, "gramcholErrorTable", ctypes.POINTER(ErrorEntry),
            [ctypes.POINTER(ctypes.c_int32)])


def calls() -> ctypes.CDLL:
    """The call layer (calls/gramchol_calls.h)."""
    return library("libgramchol_calls.so", _declare_calls)


def error_table():
    """The entries of gramcholErrorTable: (name, identifier, text, kind,
    source) for every error that can reach the caller."""
    count = ctypes.c_int32()
    entries = calls().gramcholErrorTable(ctypes.byref(count))
    return [(e.name.decode(), e.identifier.decode(), e.text.decode(), e.kind, e.source)
            for e in entries[:count.value]]


def _declare_gate(gate: ctypes.CDLL) -> None:
    declare(gate, "tvLoadModule", ctypes.c_void_p, [ctypes.c_char_p])
    declare(gate, "tvLoadError", ctypes.c_char_p, [])


class Host:
    """The host stand-in with the module loaded, and the call layer."""

    def __init__(self):
        gate = library("libtvgate.so", _declare_gate)
        self.calls = calls()
        path = library_path("gramchol.so")
        self.module_path = str(path).encode()
        self.module = gate.tvLoadModule(self.module_path)
        if not self.module:
            reason = gate.tvLoadError().decode(errors="replace")
            raise OSError(f"gramchol: cannot load {path}: {reason}")


_host = None


def get_host() -> Host:
    """The process's one Host, loaded on first use."""
    global _host
    if _host is None:
        with _lock:
            if _host is None:
                _host = Host()
    return _host
