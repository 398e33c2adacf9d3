"""gramchol(): the module's entry point, called through the host stand-in."""

import ctypes
from typing import Optional, Union

import numpy as np
import numpy.typing as npt

from ._native import CallReport, Problem, get_host
from .errors import PACKAGE_ARGUMENT, GramcholMemoryError, GramcholTypeError, GramcholValueError, module_error

__all__ = ["gramchol"]

_TV_CLASS_DOUBLE = 1
_INT32_MAX = 2**31 - 1
_DOMAIN_MESSAGE = "Domain must be 'C' or 'D'"


def as_matrix(x: npt.ArrayLike, name: str) -> np.ndarray:
    """x as a 2-D float64 or complex128 array; a 1-D x is one row."""
    a = np.asarray(x)
    kind = a.dtype.kind
    if kind == "c":
        if a.dtype != np.complex128:
            a = a.astype(np.complex128)
    elif kind in "biuf":
        if a.dtype != np.float64:
            a = a.astype(np.float64)
    else:
        raise GramcholTypeError(PACKAGE_ARGUMENT, f"{name} must be numeric, not {a.dtype}.")
    if a.ndim != 2:
        if a.ndim == 0:
            a = a.reshape(1, 1)
        elif a.ndim == 1:
            a = a.reshape(1, -1)
        else:
            raise GramcholValueError(PACKAGE_ARGUMENT,
                                     f"{name} must have at most 2 dimensions, not {a.ndim}.")
    if a.shape[0] > _INT32_MAX or a.shape[1] > _INT32_MAX:
        raise GramcholValueError(PACKAGE_ARGUMENT, f"{name} is too large for the host.")
    return a


def _domain_text(domain: object) -> bytes:
    text = domain.encode() if isinstance(domain, str) else domain
    if b"\0" in text:
        raise GramcholValueError(PACKAGE_ARGUMENT, f"{_DOMAIN_MESSAGE}, not {domain!r}.")
    return text


def _new_value(host, a: np.ndarray) -> int:
    """A host value holding a copy of a; the host keeps real and imaginary parts apart."""
    rows, columns = a.shape
    is_complex = a.dtype == np.complex128
    value = host.tvNewArray(_TV_CLASS_DOUBLE, rows, columns, 1 if is_complex else 0)
    if not value:
        raise GramcholMemoryError(
            "tv:OutOfMemory", f"the host cannot allocate a {rows} x {columns} "
            f"{'complex' if is_complex else 'real'} matrix.")
    if rows and columns:
        if is_complex:
            parts = ((host.tvRealData(value), a.real), (host.tvImagData(value), a.imag))
        else:
            parts = ((host.tvRealData(value), a),)
        for address, part in parts:
            if not part.flags.f_contiguous:
                part = np.asfortranarray(part)
            ctypes.memmove(address, part.ctypes.data, part.nbytes)
    return value


def _read_value(host, value: int) -> np.ndarray:
    rows, columns = host.tvShape(value)[0], host.tvColumnCount(value)
    if host.tvIsComplex(value):
        result = np.empty((rows, columns), dtype=np.complex128, order="F")
        if result.size:
            part = np.empty((rows, columns), order="F")
            ctypes.memmove(part.ctypes.data, host.tvRealData(value), part.nbytes)
            result.real = part
            ctypes.memmove(part.ctypes.data, host.tvImagData(value), part.nbytes)
            result.imag = part
    else:
        result = np.empty((rows, columns), order="F")
        if result.size:
            ctypes.memmove(result.ctypes.data, host.tvRealData(value), result.nbytes)
    return result


def gramchol(domain: Union[str, bytes], A: npt.ArrayLike, E: Optional[npt.ArrayLike] = None,
             B: Optional[npt.ArrayLike] = None) -> np.ndarray:
    """The upper triangular Cholesky factor U of the solution X = U^H U of a
    stable Lyapunov equation, as the module computes it.

    ==========  ============================  ======================================
    domain      without E                     with E (real data only)
    ==========  ============================  ======================================
    ``"C"``     A^H X + X A = -B^H B          A^T X E + E^T X A = -B^T B
    ``"D"``     A^H X A - X = -B^H B          A^T X A - E^T X E = -B^T B
    ==========  ============================  ======================================

    This is the faithful mirror of the module: the inputs reach it unchanged,
    and so does every check it makes. For Gramians in state-space terms
    (B n-by-m) see :func:`controllability_factor`.

    Parameters
    ----------
    domain : {"C", "D"}
        Continuous ("C") or discrete ("D") time; exactly one capital letter.
    A : (n, n) array_like
        Float, int and bool data pass as float64, complex data as complex128.
    E : (n, n) array_like, optional
        None (the default) or an array without columns means no E.
    B : (p, n) array_like
        Required; a 1-D B is one row. Pass it by keyword when E is omitted:
        ``gramchol("C", A, B=B)``.

    Returns
    -------
    U : (n, n) ndarray
        float64, or complex128 when A or B is complex; upper triangular.

    Raises
    ------
    GramcholValueError
        A bad argument (a ValueError); GramcholTypeError for one of the wrong kind.
    GramcholLinAlgError
        A failed solve (a numpy.linalg.LinAlgError): unstable, nearly
        singular, or a failed Schur decomposition.
    GramcholMemoryError
        The host cannot allocate the inputs (a MemoryError).

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> A = np.array([[-1.0, 0.5], [0.0, -2.0]])
    >>> B = np.array([[1.0, 1.0]])
    >>> U = gramchol.gramchol("C", A, B=B)
    >>> X = U.T @ U
    >>> bool(np.allclose(A.T @ X + X @ A, -B.T @ B))
    True
    """
    if B is None:
        raise GramcholTypeError(
            PACKAGE_ARGUMENT, "B is required; to omit E, write gramchol(domain, A, B=B) "
            "or gramchol(domain, A, None, B).")
    if domain is None:
        raise GramcholTypeError(PACKAGE_ARGUMENT, f"{_DOMAIN_MESSAGE}, not None.")
    is_text = isinstance(domain, (str, bytes))
    # Everything is converted before the host allocates anything.
    matrices = (A if is_text else as_matrix(domain, "domain"), as_matrix(A, "A"),
                _NO_E if E is None else as_matrix(E, "E"), as_matrix(B, "B"))
    host = get_host()
    if is_text:
        return _solve_one(host, _domain_text(domain), *matrices[1:])
    return _call_with_host_values(host, domain, matrices)


def fill_view(view, m: np.ndarray) -> None:
    """Describes the 2-D float64 or complex128 array m to the native library."""
    item = m.itemsize
    view.data = m.ctypes.data
    view.rowStride = m.strides[0] // item
    view.columnStride = m.strides[1] // item
    view.rows, view.columns = m.shape
    view.complex = 1 if m.dtype.kind == "c" else 0


def strided_in_elements(m: np.ndarray) -> np.ndarray:
    """m, or a copy of it, whose strides are whole elements."""
    if m.strides[0] % m.itemsize or m.strides[1] % m.itemsize:
        return np.ascontiguousarray(m)
    return m


def new_factor(rows: int, columns: int, is_complex: bool) -> np.ndarray:
    """The buffer for an n x n factor; None when A is not square (the
    module refuses it before any factor exists)."""
    if rows != columns:
        return None
    try:
        return np.empty((rows, rows), dtype=np.complex128 if is_complex else np.float64)
    except MemoryError:
        raise GramcholMemoryError("tv:OutOfMemory", f"cannot allocate the {rows} x {rows} "
                                  "factor.") from None


def _solve_one(host, domain: bytes, A: np.ndarray, E: np.ndarray, B: np.ndarray) -> np.ndarray:
    """One call through the native library: the inputs are read in place."""
    problem = Problem()
    A, E, B = strided_in_elements(A), strided_in_elements(E), strided_in_elements(B)
    fill_view(problem.a, A)
    fill_view(problem.e, E)
    fill_view(problem.b, B)
    U = new_factor(A.shape[0], A.shape[1], A.dtype.kind == "c" or B.dtype.kind == "c")
    if U is not None:
        problem.u = U.ctypes.data
        problem.uRowStride = U.shape[0]
        problem.uColumnStride = 1
    report = CallReport()
    if host.gramcholSolveOne(host.module, domain, problem, report) != 0:
        raise module_error(report.identifier.decode(errors="replace"),
                           report.message.decode(errors="replace"))
    return U


def _call_with_host_values(host, domain, matrices) -> np.ndarray:
    """One call with host values made here, for a domain that is not text:
    the module is the one to refuse it."""
    is_text = isinstance(domain, (str, bytes))
    inputs = (ctypes.c_void_p * 4)()
    try:
        if is_text:
            inputs[0] = host.tvNewText(_domain_text(domain))
            if not inputs[0]:
                raise GramcholMemoryError("tv:OutOfMemory", "the host cannot hold the domain text.")
        for slot in (0, 1, 2, 3) if not is_text else (1, 2, 3):
            inputs[slot] = _new_value(host, matrices[slot])
        output = (ctypes.c_void_p * 1)()
        report = CallReport()
        status = host.tvCall(host.module, 1, output, 4, inputs, ctypes.byref(report))
        if status != 0:
            raise module_error(report.identifier.decode(errors="replace"),
                               report.message.decode(errors="replace"))
        if not output[0]:
            raise module_error("", "the module returned no result")
        try:
            return _read_value(host, output[0])
        finally:
            host.tvDestroy(output[0])
    finally:
        for value in inputs:
            if value:
                host.tvDestroy(value)


_NO_E = np.zeros((0, 0))
