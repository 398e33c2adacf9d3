"""Low-rank factors of large sparse Lyapunov equations (libgramchol_lowrank.so).

For sparse A and E of order 10^4 to 10^6 and a B with few rows, the
solution X of the module's equation is numerically of low rank, and
low_rank_factor returns a k-by-n L with X ~ L^H L instead of the n-by-n U
that gramchol() returns.
"""

import ctypes
import threading
from typing import NamedTuple, Optional

import numpy as np
import numpy.typing as npt

from ._native import library_folder
from .core import as_matrix
from .errors import (PACKAGE_ARGUMENT, GramcholError, GramcholLinAlgError, GramcholMemoryError,
                     GramcholValueError)

__all__ = ["low_rank_factor", "LowRankFactor", "LowRankReport"]

LIBRARY = "libgramchol_lowrank.so"


class _Report(ctypes.Structure):
    """GramcholLowRankReport of lowrank/c_api.h."""

    _fields_ = [
        ("rank", ctypes.c_int64),
        ("order", ctypes.c_int64),
        ("shifts", ctypes.c_int64),
        ("solves", ctypes.c_int64),
        ("complex", ctypes.c_int32),
        ("cholesky", ctypes.c_int32),
        ("residual", ctypes.c_double),
        ("iterationResidual", ctypes.c_double),
        ("seconds", ctypes.c_double),
        ("factorizationSeconds", ctypes.c_double),
        ("solveSeconds", ctypes.c_double),
        ("identifier", ctypes.c_char * 64),
        ("message", ctypes.c_char * 512),
        ("failedResidual", ctypes.c_double),
    ]


_library = None
_library_lock = threading.Lock()


def _native():
    global _library
    if _library is None:
        with _library_lock:
            if _library is None:
                path = library_folder() / LIBRARY
                if not path.is_file():
                    raise OSError(f"gramchol: {path} not found; build the project "
                                  "or set GRAMCHOL_BUILD to a build folder")
                library = ctypes.CDLL(str(path))
                pointer = ctypes.c_void_p
                library.gramcholLowRankSolve.restype = pointer
                library.gramcholLowRankSolve.argtypes = [
                    ctypes.c_char, ctypes.c_int64, pointer, pointer, pointer, ctypes.c_int32,
                    pointer, pointer, pointer, ctypes.c_int32, ctypes.c_int64, pointer,
                    ctypes.c_int32, ctypes.c_double, ctypes.c_int64, pointer, pointer,
                    ctypes.POINTER(_Report)]
                for name in ("gramcholLowRankCopyFactor", "gramcholLowRankCopyShifts"):
                    function = getattr(library, name)
                    function.restype = None
                    function.argtypes = [pointer, pointer]
                library.gramcholLowRankFree.restype = None
                library.gramcholLowRankFree.argtypes = [pointer]
                _library = library
    return _library


class LowRankReport(NamedTuple):
    """What the low-rank solver reports beside its factor."""

    residual: float
    """The certified relative residual ||R||_2 / ||B^H B||_2 of X = L^H L,
    computed from L, A, E and B alone."""
    iteration_residual: float
    """The iteration's own relative residual when it stopped."""
    rank: int
    """k, the rows of L."""
    shifts: int
    """Shifts used; a complex conjugate pair of real data counts as two."""
    solves: int
    """Shifted sparse systems factored and solved (one for a pair)."""
    shift_values: np.ndarray
    """The shifts in the order used (complex)."""
    cholesky: bool
    """Whether the shifted matrices were factored by Cholesky (CHOLMOD)
    rather than LU (UMFPACK)."""
    seconds: float
    factorization_seconds: float
    solve_seconds: float


class LowRankFactor(NamedTuple):
    """The factor L (k-by-n, X ~ L^H L) and its report; unpacks as ``L, report``."""

    L: np.ndarray
    report: LowRankReport


_ERRORS = {
    "gramchol:lowrank:InputArguments": GramcholValueError,
    "gramchol:lowrank:Singular": GramcholLinAlgError,
    "gramchol:lowrank:NotConverged": GramcholLinAlgError,
    "gramchol:lowrank:UnexpectedFailure": GramcholLinAlgError,
    "gramchol:lowrank:OutOfMemory": GramcholMemoryError,
}


def _csc(M, name: str, n: Optional[int]):
    """M in compressed-column form: (n, indptr, indices, data) with 64-bit
    indices and float64 or complex128 data. scipy.sparse matrices and
    arrays are converted by scipy (not densified); dense arrays by numpy."""
    if hasattr(M, "tocsc") and hasattr(M, "nnz"):
        C = M.tocsc()
        shape = C.shape
        indptr, indices, data = C.indptr, C.indices, C.data
    else:
        D = as_matrix(M, name)
        shape = D.shape
        columns, rows = np.nonzero(D.T)  # column by column
        data = D[rows, columns]
        indptr = np.zeros(shape[1] + 1, dtype=np.int64)
        np.cumsum(np.bincount(columns, minlength=shape[1]), out=indptr[1:])
        indices = rows
    if len(shape) != 2 or shape[0] != shape[1]:
        raise GramcholValueError(PACKAGE_ARGUMENT, f"low_rank_factor: {name} must be square; "
                                 f"got {name} of {' x '.join(map(str, shape))}.")
    if n is not None and shape[0] != n:
        raise GramcholValueError(PACKAGE_ARGUMENT, f"low_rank_factor: {name} must be n x n = "
                                 f"{n} x {n} like A; got {name} of {shape[0]} x {shape[1]}.")
    kind = np.asarray(data).dtype.kind
    if kind not in "biufc":
        raise GramcholValueError(PACKAGE_ARGUMENT,
                                 f"low_rank_factor: {name} must be numeric, not {data.dtype}.")
    data = np.ascontiguousarray(data, dtype=np.complex128 if kind == "c" else np.float64)
    return (shape[0], np.ascontiguousarray(indptr, dtype=np.int64),
            np.ascontiguousarray(indices, dtype=np.int64), data)


def _address(array: Optional[np.ndarray]):
    return None if array is None or array.size == 0 else array.ctypes.data


def low_rank_factor(A, B: npt.ArrayLike, E=None, discrete: bool = False, tol: float = 1e-10,
                    max_rank: Optional[int] = None) -> LowRankFactor:
    """A low-rank factor L (k-by-n) of the solution X ~ L^H L of a large
    sparse Lyapunov equation, in the module's convention:

    - continuous time: A^H X E + E^H X A + B^H B = 0,
    - discrete time (``discrete=True``): A^H X A - E^H X E + B^H B = 0,

    with E = I when E is None; L is the low-rank counterpart of the n-by-n U
    of :func:`gramchol`. For Gramians in state-space terms see
    :func:`controllability_factor` with ``method="low-rank"``.

    The low-rank ADI iteration with projection shifts factors a shifted
    sparse matrix once per shift (CHOLMOD for real symmetric A and E,
    UMFPACK otherwise), compresses the factor and certifies it: the returned
    L always meets the tolerance, by a residual computed from L, A, E and B
    alone (``report.residual``).

    Parameters
    ----------
    A : (n, n) scipy.sparse matrix or array, or array_like
        Sparse input stays sparse; a dense array is converted to sparse.
        Real or complex.
    B : (p, n) array_like
        Dense, with few rows; a 1-D B is one row.
    E : (n, n) sparse or array_like, optional
        Real or complex.
    discrete : bool, default False
    tol : float, default 1e-10
        The relative residual ||R||_2 / ||B^H B||_2 that L must meet, R being
        the equation's left-hand side at X = L^H L; between 0 and 1.
    max_rank : int, optional
        The most columns the iteration's factor may reach before it is
        compressed; by default max(1000, 50 p).

    Returns
    -------
    LowRankFactor
        ``(L, report)``: L is float64, or complex128 for complex data; the
        report (:class:`LowRankReport`) gives the certified residual, the
        rank, the shifts and solves and the time spent.

    Raises
    ------
    GramcholValueError
        Shapes, values (Inf or NaN) or options that do not fit.
    GramcholLinAlgError
        The equation is not stable or singular (a singular shifted matrix, a
        residual that stalls or grows), the rank limit is reached, or the
        certified residual misses the tolerance; the message gives the
        residual reached.
    GramcholMemoryError
        Not enough memory.

    Examples
    --------
    >>> import numpy as np, scipy.sparse as sp, gramchol
    >>> n = 400
    >>> A = sp.diags([np.ones(n - 1), -2 * np.ones(n), np.ones(n - 1)], [-1, 0, 1]) * n**2
    >>> B = np.zeros((1, n)); B[0, 0] = n**2
    >>> L, report = gramchol.low_rank_factor(A, B)
    >>> L.shape[0] < 40, report.residual <= 1e-10
    (True, True)
    """
    n, a_indptr, a_indices, a_data = _csc(A, "A", None)
    e = None if E is None else _csc(E, "E", n)
    B = as_matrix(np.asarray(B).reshape(1, -1) if np.ndim(B) == 1 else B, "B")
    if B.shape[1] != n:
        raise GramcholValueError(PACKAGE_ARGUMENT, f"low_rank_factor: B must be p x n with n = "
                                 f"{n} columns like A; got B of {B.shape[0]} x {B.shape[1]}.")
    B = np.asfortranarray(B)
    if isinstance(max_rank, bool) or not (max_rank is None or
                                          isinstance(max_rank, (int, np.integer))):
        raise GramcholValueError(PACKAGE_ARGUMENT,
                                 f"low_rank_factor: max_rank must be an integer; got {max_rank!r}.")
    try:
        tolerance = float(tol)
    except (TypeError, ValueError):
        raise GramcholValueError(PACKAGE_ARGUMENT,
                                 f"low_rank_factor: tol must be a number; got {tol!r}.") from None
    library = _native()
    report = _Report()
    result = library.gramcholLowRankSolve(
        b"D" if discrete else b"C", n, _address(a_indptr), _address(a_indices), _address(a_data),
        int(a_data.dtype.kind == "c"), None if e is None else _address(e[1]),
        None if e is None else _address(e[2]), None if e is None else _address(e[3]),
        0 if e is None else int(e[3].dtype.kind == "c"), B.shape[0], _address(B),
        int(B.dtype.kind == "c"), tolerance, 0 if max_rank is None else int(max_rank), None, None,
        ctypes.byref(report))
    if not result:
        identifier = report.identifier.decode(errors="replace")
        message = report.message.decode(errors="replace")
        raise _ERRORS.get(identifier, GramcholError)(identifier, message)
    try:
        L = np.empty((report.rank, report.order), order="F",
                     dtype=np.complex128 if report.complex else np.float64)
        shifts = np.empty(report.shifts, dtype=np.complex128)
        if L.size:
            library.gramcholLowRankCopyFactor(result, L.ctypes.data)
        if shifts.size:
            library.gramcholLowRankCopyShifts(result, shifts.ctypes.data)
    finally:
        library.gramcholLowRankFree(result)
    return LowRankFactor(L, LowRankReport(
        residual=report.residual, iteration_residual=report.iterationResidual, rank=report.rank,
        shifts=report.shifts, solves=report.solves, shift_values=shifts,
        cholesky=bool(report.cholesky), seconds=report.seconds,
        factorization_seconds=report.factorizationSeconds, solve_seconds=report.solveSeconds))
