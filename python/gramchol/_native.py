"""Where the native libraries are, and their C API through ctypes.

The package plays the host for the gramchol plug-in: it loads gramchol.so
through the host stand-in's C API (libtvarray, libtvgate). library_folder()
is the one place that decides where the libraries are looked for.
"""

import ctypes
import os
import pathlib
import threading

# The host stand-in, the plug-in, the call layer (calls/) and the native loop
# over many problems (batch/), loaded in this order; the batch's helper
# program, which the batch library starts from its own folder; and the
# control functions' native routines (control/) and the low-rank solver
# (lowrank/), loaded on first use.
LIBRARIES = ("libtvarray.so", "libtvgate.so", "gramchol.so", "libgramchol_calls.so",
             "libgramchol_batch.so", "gramchol_batch_worker", "libgramchol_control.so",
             "libgramchol_lowrank.so")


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


class CallReport(ctypes.Structure):
    _fields_ = [
        ("identifier", ctypes.c_char * 256),
        ("message", ctypes.c_char * 1024),
        ("blocksTaken", ctypes.c_int32),
        ("blocksReleased", ctypes.c_int32),
        ("blocksReclaimed", ctypes.c_int32),
    ]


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


class BatchStatistics(ctypes.Structure):
    """GramcholBatchStatistics of batch/gramchol_batch.h."""

    _fields_ = [
        ("threads", ctypes.c_int32),
        ("helpers", ctypes.c_int32),
        ("solvedByHelpers", ctypes.c_int64),
        ("solvedAgain", ctypes.c_int64),
    ]


# Options of gramcholSolveMany.
KEEP_BLAS_THREADS = 1
THREADS_ONLY = 2
HELPERS_ONLY = 4


class Host:
    """The host stand-in's libraries and the loaded module."""

    def __init__(self, folder):
        paths = {name: folder / name for name in LIBRARIES}
        for path in paths.values():
            if not path.is_file():
                raise OSError(f"gramchol: {path} not found; build the project "
                              "or set GRAMCHOL_BUILD to a build folder")
        # libtvgate needs libtvarray; loading it first by path satisfies that.
        array = ctypes.CDLL(str(paths["libtvarray.so"]))
        gate = ctypes.CDLL(str(paths["libtvgate.so"]))
        value = ctypes.c_void_p
        self._declare(gate, "tvLoadModule", value, [ctypes.c_char_p])
        self._declare(gate, "tvLoadError", ctypes.c_char_p, [])
        self.folder = folder
        self._libraries = (array, gate)
        # Loaded after the host libraries, so that they bind to the same ones.
        calls = ctypes.CDLL(str(paths["libgramchol_calls.so"]))
        problem = ctypes.POINTER(Problem)
        report = ctypes.POINTER(CallReport)
        self._declare(calls, "gramcholCall", ctypes.c_int32, [value, ctypes.c_char_p, problem, report])
        self._declare(calls, "gramcholCallRoute", ctypes.c_int32,
                      [value, ctypes.c_char_p, ctypes.c_char_p, problem, report,
                       ctypes.POINTER(RouteReport)])
        self._declare(calls, "gramcholBlasIsThreadSafe", ctypes.c_int32, [])
        self.batch = ctypes.CDLL(str(paths["libgramchol_batch.so"]))
        self._declare(self.batch, "gramcholSolveMany", ctypes.c_int64,
                      [value, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int64,
                       ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32,
                       ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(BatchStatistics)])
        self.module_path = str(paths["gramchol.so"]).encode()
        self.module = self.tvLoadModule(self.module_path)
        if not self.module:
            reason = self.tvLoadError().decode(errors="replace")
            raise OSError(f"gramchol: cannot load {paths['gramchol.so']}: {reason}")

    def _declare(self, library, name, result, arguments):
        function = getattr(library, name)
        function.restype = result
        function.argtypes = arguments
        setattr(self, name, function)


_host = None
_host_lock = threading.Lock()


def get_host() -> Host:
    """The process's one Host, loaded on first use."""
    global _host
    if _host is None:
        with _host_lock:
            if _host is None:
                _host = Host(library_folder())
    return _host
