"""The Cholesky factor of the solution of a stable Lyapunov equation.

    import gramchol
    U = gramchol.gramchol("C", A, None, B)   # A^H X + X A = -B^H B,  X = U^H U
    U = gramchol.gramchol("D", A, E, B)      # A^T X A - E^T X E = -B^T B

The package plays the host for the gramchol plug-in: it loads gramchol.so
through the host stand-in's C API (libtvarray, libtvgate) with ctypes and
hands the module the four inputs unchanged, so every check the module makes
and every error it raises reaches the caller as it stands. The libraries are
looked for in the folder named by the environment variable GRAMCHOL_BUILD,
otherwise in the checkout's build/ folder.

Calls from several threads run at the same time: ctypes releases the GIL
during the call and the module keeps no state.
"""

import ctypes
import os
import pathlib
import threading

import numpy as np

__all__ = ["gramchol", "GramcholError"]

_TV_CLASS_DOUBLE = 1
_INT32_MAX = 2**31 - 1


class GramcholError(Exception):
    """An error raised by the module, with its identifier and message."""

    def __init__(self, identifier, message):
        super().__init__(f"{identifier}: {message}")
        self.identifier = identifier
        self.message = message


class _CallReport(ctypes.Structure):
    _fields_ = [
        ("identifier", ctypes.c_char * 256),
        ("message", ctypes.c_char * 1024),
        ("blocksTaken", ctypes.c_int32),
        ("blocksReleased", ctypes.c_int32),
        ("blocksReclaimed", ctypes.c_int32),
    ]


def _build_folder():
    folder = os.environ.get("GRAMCHOL_BUILD")
    if folder:
        return pathlib.Path(folder)
    return pathlib.Path(__file__).resolve().parents[2] / "build"


class _Host:
    """The host stand-in's libraries and the loaded module."""

    def __init__(self, folder):
        paths = {name: folder / name for name in ("libtvarray.so", "libtvgate.so", "gramchol.so")}
        for path in paths.values():
            if not path.is_file():
                raise OSError(f"gramchol: {path} not found; build the project "
                              "or set GRAMCHOL_BUILD to a build folder")
        # libtvgate needs libtvarray; loading it first by path satisfies that.
        array = ctypes.CDLL(str(paths["libtvarray.so"]))
        gate = ctypes.CDLL(str(paths["libtvgate.so"]))
        value = ctypes.c_void_p
        self._declare(array, "tvNewText", value, [ctypes.c_char_p])
        self._declare(array, "tvNewArray", value, [ctypes.c_int32] * 4)
        self._declare(array, "tvDestroy", None, [value])
        self._declare(array, "tvShape", ctypes.POINTER(ctypes.c_int32), [value])
        self._declare(array, "tvColumnCount", ctypes.c_int32, [value])
        self._declare(array, "tvIsComplex", ctypes.c_bool, [value])
        self._declare(array, "tvRealData", ctypes.POINTER(ctypes.c_double), [value])
        self._declare(array, "tvImagData", ctypes.POINTER(ctypes.c_double), [value])
        self._declare(gate, "tvLoadModule", value, [ctypes.c_char_p])
        self._declare(gate, "tvLoadError", ctypes.c_char_p, [])
        self._declare(gate, "tvCall", ctypes.c_int32,
                      [value, ctypes.c_int32, ctypes.POINTER(value), ctypes.c_int32,
                       ctypes.POINTER(value), ctypes.POINTER(_CallReport)])
        self._libraries = (array, gate)
        self.module = self.tvLoadModule(str(paths["gramchol.so"]).encode())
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


def _get_host():
    global _host
    if _host is None:
        with _host_lock:
            if _host is None:
                _host = _Host(_build_folder())
    return _host


def _as_matrix(x, name):
    """x as a 2-D float64 or complex128 array; a 1-D x is one row."""
    a = np.asarray(x)
    if a.dtype.kind == "c":
        a = a.astype(np.complex128, copy=False)
    elif a.dtype.kind in "biuf":
        a = a.astype(np.float64, copy=False)
    else:
        raise TypeError(f"gramchol: {name} must be numeric, not {a.dtype}")
    if a.ndim == 0:
        a = a.reshape(1, 1)
    elif a.ndim == 1:
        a = a.reshape(1, -1)
    elif a.ndim > 2:
        raise ValueError(f"gramchol: {name} must have at most 2 dimensions, not {a.ndim}")
    if max(a.shape) > _INT32_MAX:
        raise ValueError(f"gramchol: {name} is too large for the host")
    return a


def _data(pointer, rows, columns):
    return np.ctypeslib.as_array(pointer, shape=(rows * columns,)).reshape(
        (rows, columns), order="F")


def _new_value(host, a):
    rows, columns = a.shape
    is_complex = a.dtype == np.complex128
    value = host.tvNewArray(_TV_CLASS_DOUBLE, rows, columns, int(is_complex))
    if a.size > 0:
        _data(host.tvRealData(value), rows, columns)[...] = a.real
        if is_complex:
            _data(host.tvImagData(value), rows, columns)[...] = a.imag
    return value


def _read_value(host, value):
    rows, columns = host.tvShape(value)[0], host.tvColumnCount(value)
    is_complex = host.tvIsComplex(value)
    result = np.zeros((rows, columns), dtype=np.complex128 if is_complex else np.float64)
    if result.size > 0:
        result.real = _data(host.tvRealData(value), rows, columns)
        if is_complex:
            result.imag = _data(host.tvImagData(value), rows, columns)
    return result


def gramchol(domain, A, E, B):
    """The upper triangular U with X = U^H U (U^T U for real data) solving

        "C":  A^H X + X A = -B^H B        with E (real only):  A^T X E + E^T X A = -B^T B
        "D":  A^H X A - X = -B^H B        with E (real only):  A^T X A - E^T X E = -B^T B

    domain is "C" or "D"; A is n x n, B p x n (a 1-D B is one row), E n x n,
    or None or an array without columns for no E. Float, int and bool data
    pass as float64, complex data as complex128. Returns a float64 or a
    complex128 n x n array. Raises GramcholError with the module's
    identifier and message when the module refuses the call.
    """
    host = _get_host()
    inputs = []
    try:
        if isinstance(domain, str):
            inputs.append(host.tvNewText(domain.encode()))
        elif isinstance(domain, bytes):
            inputs.append(host.tvNewText(domain))
        else:
            # Not text: the module is the one to refuse it.
            inputs.append(_new_value(host, _as_matrix(domain, "domain")))
        inputs.append(_new_value(host, _as_matrix(A, "A")))
        inputs.append(_new_value(host, np.zeros((0, 0)) if E is None else _as_matrix(E, "E")))
        inputs.append(_new_value(host, _as_matrix(B, "B")))
        values = (ctypes.c_void_p * 4)(*inputs)
        output = (ctypes.c_void_p * 1)()
        report = _CallReport()
        status = host.tvCall(host.module, 1, output, 4, values, ctypes.byref(report))
        if status != 0:
            raise GramcholError(report.identifier.decode(errors="replace"),
                                report.message.decode(errors="replace"))
        if not output[0]:
            raise GramcholError("", "the module returned no result")
        try:
            return _read_value(host, output[0])
        finally:
            host.tvDestroy(output[0])
    finally:
        for value in inputs:
            host.tvDestroy(value)
