"""gramchol(): the module's entry point, called through the host stand-in."""

import ctypes

import numpy as np

from ._native import CallReport, get_host

_TV_CLASS_DOUBLE = 1
_INT32_MAX = 2**31 - 1


class GramcholError(Exception):
    """An error raised by the module, with its identifier and message."""

    def __init__(self, identifier, message):
        super().__init__(f"{identifier}: {message}")
        self.identifier = identifier
        self.message = message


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
    host = get_host()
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
        report = CallReport()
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
