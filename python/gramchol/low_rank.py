"""Low-rank factors of large sparse Lyapunov equations (libgramchol_lowrank.so).

For sparse A and E of order 10^4 to 10^6 and a B with few rows, the
solution X of the module's equation is numerically of low rank, and
low_rank_factor returns a k-by-n L with X ~ L^H L instead of the n-by-n U
that gramchol() returns.
"""

import ctypes
import sys
from typing import Callable, NamedTuple, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _native as _libraries
from .core import as_matrix, domain_text
from .errors import module_error, named_error

__all__ = ["low_rank_factor", "LowRankFactor", "LowRankReport", "LowRankStep"]

LIBRARY = "libgramchol_lowrank.so"
_INT64_MAX = 2**63 - 1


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
        ("failedResidual", ctypes.c_double),
        ("concurrentFactorizations", ctypes.c_int64),
        ("threads", ctypes.c_int32),
        ("padding", ctypes.c_int32),
        ("identifier", ctypes.c_char * 256),
        ("message", ctypes.c_char * 1024),
    ]


class _Step(ctypes.Structure):
    """GramcholLowRankStep of lowrank/c_api.h."""

    _fields_ = [
        ("shifts", ctypes.c_int64),
        ("solves", ctypes.c_int64),
        ("residual", ctypes.c_double),
        ("tolerance", ctypes.c_double),
        ("seconds", ctypes.c_double),
    ]


_PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(_Step))


class _Options(ctypes.Structure):
    """GramcholLowRankOptions of lowrank/c_api.h."""

    _fields_ = [
        ("tolerance", ctypes.c_double),
        ("maxRank", ctypes.c_int64),
        ("progress", _PROGRESS),
        ("progressContext", ctypes.c_void_p),
        ("threads", ctypes.c_int32),
        ("padding", ctypes.c_int32),
        ("memoryBudget", ctypes.c_double),
    ]


def _declare(library) -> None:
    pointer = ctypes.c_void_p
    library.gramcholLowRankSolve.restype = ctypes.c_int32
    library.gramcholLowRankSolve.argtypes = [
        ctypes.c_char, ctypes.c_int64, pointer, pointer, pointer, ctypes.c_int32,
        pointer, pointer, pointer, ctypes.c_int32, ctypes.c_int64, pointer,
        ctypes.c_int32, ctypes.POINTER(_Options), ctypes.POINTER(_Report),
        ctypes.POINTER(ctypes.c_void_p)]
    library.gramcholLowRankSolveSecondOrder.restype = ctypes.c_int32
    library.gramcholLowRankSolveSecondOrder.argtypes = [
        ctypes.c_char, ctypes.c_int64,
        pointer, pointer, pointer, ctypes.c_int32,
        pointer, pointer, pointer, ctypes.c_int32,
        pointer, pointer, pointer, ctypes.c_int32,
        ctypes.c_int32, ctypes.c_int64, pointer, ctypes.c_int32,
        ctypes.POINTER(_Options), ctypes.POINTER(_Report), ctypes.POINTER(ctypes.c_void_p)]
    library.gramcholLowRankResponse.restype = ctypes.c_int32
    library.gramcholLowRankResponse.argtypes = [
        ctypes.c_int64, pointer, pointer, pointer, ctypes.c_int32,
        pointer, pointer, pointer, ctypes.c_int32,
        ctypes.c_int64, pointer, ctypes.c_int32, ctypes.c_int64, pointer,
        ctypes.c_int32, ctypes.c_int64, pointer, ctypes.c_int32, pointer,
        ctypes.POINTER(_Report)]
    for name in ("gramcholLowRankCopyFactor", "gramcholLowRankCopyShifts"):
        function = getattr(library, name)
        function.restype = None
        function.argtypes = [pointer, pointer]
    library.gramcholLowRankFree.restype = None
    library.gramcholLowRankFree.argtypes = [pointer]


def _native():
    return _libraries.library(LIBRARY, _declare)


class LowRankStep(NamedTuple):
    """What the iteration has reached after a step, as ``progress`` gets it."""

    shifts: int
    """Shifts used so far; a complex conjugate pair of real data counts as two."""
    solves: int
    """Shifted sparse systems solved so far."""
    residual: float
    """The iteration's relative residual."""
    tolerance: float
    """The tolerance the factor must meet."""
    seconds: float
    """Seconds since the call began."""


def format_step(step: LowRankStep) -> str:
    """The progress line that ``progress=True`` and the command print."""
    return (f"gramchol: {step.shifts} shifts, {step.solves} solves, relative residual "
            f"{step.residual:.2e} (tolerance {step.tolerance:.2g}), {step.seconds:.1f} s")


class _PrintEverySecond:
    """progress=True: the command's line on standard error at most once a
    second, from the first second on."""

    def __init__(self):
        self.last = None

    def __call__(self, step: LowRankStep) -> None:
        if step.seconds < 1.0 or (self.last is not None and step.seconds - self.last < 1.0):
            return
        self.last = step.seconds
        print(format_step(step), file=sys.stderr, flush=True)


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
    """Seconds in the numerical factorizations, added over the threads."""
    solve_seconds: float
    threads: int
    """The threads that factored the shifted matrices."""
    concurrent_factorizations: int
    """The most factorizations held at once."""


class LowRankFactor(NamedTuple):
    """The factor L (k-by-n, X ~ L^H L) and its report; unpacks as ``L, report``."""

    L: np.ndarray
    report: LowRankReport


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
        raise named_error("invalidArgument", f"low_rank_factor: {name} must be square; "
                          f"got {name} of {' x '.join(map(str, shape))}.")
    if n is not None and shape[0] != n:
        raise named_error("invalidArgument", f"low_rank_factor: {name} must be n x n = "
                          f"{n} x {n} like A; got {name} of {shape[0]} x {shape[1]}.")
    kind = np.asarray(data).dtype.kind
    if kind not in "biufc":
        raise named_error("invalidType",
                          f"low_rank_factor: {name} must be numeric, not {data.dtype}.")
    data = np.ascontiguousarray(data, dtype=np.complex128 if kind == "c" else np.float64)
    return (shape[0], np.ascontiguousarray(indptr, dtype=np.int64),
            np.ascontiguousarray(indices, dtype=np.int64), data)


def _empty_csc(m: int):
    """The m-by-m zero matrix as _csc takes it."""
    import scipy.sparse
    return scipy.sparse.csc_matrix((m, m))


def _address(array: Optional[np.ndarray]):
    return None if array is None or array.size == 0 else array.ctypes.data


def _rank_limit(max_rank) -> int:
    """max_rank as the C API takes it (0: the default)."""
    if max_rank is None:
        return 0
    if isinstance(max_rank, bool) or not isinstance(max_rank, (int, np.integer)):
        raise named_error("invalidArgument",
                          f"low_rank_factor: max_rank must be an integer; got {max_rank!r}.")
    if max_rank < 1:
        raise named_error("invalidArgument", "low_rank_factor: max_rank must be a positive "
                          f"integer (None for the default limit); got {max_rank}.")
    if max_rank > _INT64_MAX:
        raise named_error("invalidArgument", f"low_rank_factor: max_rank {max_rank} is too large.")
    return int(max_rank)


def _count(value, name: str) -> int:
    """A thread count as the C API takes it (0: every core)."""
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < 1:
        raise named_error("invalidArgument", f"low_rank_factor: {name} must be a positive "
                          f"integer (None for every core); got {value!r}.")
    return int(min(value, 2**31 - 1))


def low_rank_factor(domain: Union[str, bytes], A, E=None, B: Optional[npt.ArrayLike] = None, *,
                    tol: float = 1e-10, max_rank: Optional[int] = None,
                    progress: Union[None, bool, Callable[[LowRankStep], object]] = None,
                    threads: Optional[int] = None, memory_budget: Optional[float] = None,
                    second_order: Optional[tuple] = None) -> LowRankFactor:
    """A low-rank factor L (k-by-n) of the solution X ~ L^H L of a large
    sparse Lyapunov equation, in the module's convention, with the
    arguments of :func:`gramchol` in the same order:

    - ``domain="C"``: A^H X E + E^H X A + B^H B = 0,
    - ``domain="D"``: A^H X A - E^H X E + B^H B = 0,

    with E = I when E is None; L is the low-rank counterpart of the n-by-n U
    of :func:`gramchol`. For Gramians in state-space terms see
    :func:`controllability_factor` with ``route="low-rank"``.

    The low-rank ADI iteration with projection shifts factors a shifted
    sparse matrix once per shift (CHOLMOD for real symmetric A and E,
    UMFPACK otherwise), compresses the factor and certifies it: the returned
    L always meets the tolerance, by a residual computed from L, A, E and B
    alone (``report.residual``). An unstable A (or pencil (A, E)) is
    refused, also where B does not reach its unstable part, once the
    iteration's probes have found that part (see docs/low-rank.md).

    Parameters
    ----------
    domain : {"C", "D"}
        As :func:`gramchol` takes it.
    A : (n, n) scipy.sparse matrix or array, or array_like
        Sparse input stays sparse; a dense array is converted to sparse.
        Real or complex.
    E : (n, n) sparse or array_like, optional
        Real or complex; None for the identity.
    B : (p, n) array_like
        Dense, with few rows; a 1-D B is one row. Required.
    tol : float, default 1e-10
        The relative residual ||R||_2 / ||B^H B||_2 that L must meet, R being
        the equation's left-hand side at X = L^H L; between 0 and 1.
    max_rank : int, optional
        The most columns the iteration's factor may reach before it is
        compressed, at least 1; None for the default, max(1000, 50 p).
    progress : bool or callable, optional
        True prints what the command prints on standard error: a line a
        second, from the first second on, with the shifts, solves, residual,
        tolerance and elapsed time. A callable is called after every step
        with a :class:`LowRankStep`; an exception it raises stops the call
        and is raised again.
    threads : int, optional
        The threads that factor a batch of shifted matrices at once, each
        with one BLAS thread; None for every core. The factor is the same,
        bit for bit, for every count.
    second_order : tuple, optional
        ``(M, D, K)`` of a second-order model M q'' + D q' + K q (sparse or
        dense, m-by-m; D may be None for no damping), in place of A and E
        (both None): the equation is then that of its first-order form
        x = (q, q'), A = [0 I; -K -D] and E = blkdiag(I, M) (n = 2 m), and
        ``(M, D, K, True)`` takes the transposed pencil (A^H, E^H), the
        controllability form. B is p-by-2m. Each shift is solved through
        the order-m matrix s^2 M - s D + K, which is much cheaper than the
        first-order shifted matrix; L is the same factor, L[:, :m] its
        position part and L[:, m:] its velocity part. Dense models of a few
        thousand states are better given in first-order form to
        :func:`gramchol`.
    memory_budget : float, optional
        Bytes that the factorizations held at once may take (one is always
        held); None for the default, a quarter of the physical memory and
        at most 4 GiB.

    Returns
    -------
    LowRankFactor
        ``(L, report)``: L is float64, or complex128 for complex data; the
        report (:class:`LowRankReport`) gives the certified residual, the
        rank, the shifts and solves and the time spent.

    Raises
    ------
    GramcholValueError
        Shapes, values (Inf or NaN), the domain or options that do not fit.
    GramcholLinAlgError
        The equation is not stable or singular (a singular shifted matrix, an
        unstable eigenvalue, a residual that stalls or grows), the rank limit
        is reached, or the certified residual misses the tolerance; the
        message gives the residual reached.
    GramcholMemoryError
        Not enough memory.

    Examples
    --------
    >>> import numpy as np, scipy.sparse as sp, gramchol
    >>> n = 400
    >>> A = sp.diags([np.ones(n - 1), -2 * np.ones(n), np.ones(n - 1)], [-1, 0, 1]) * n**2
    >>> B = np.zeros((1, n)); B[0, 0] = n**2
    >>> L, report = gramchol.low_rank_factor("C", A, None, B)
    >>> L.shape[0] < 40, report.residual <= 1e-10
    (True, True)
    """
    code = domain_text(domain)
    if B is None:
        raise named_error("invalidArgument", "low_rank_factor: B is required; to omit E, "
                          "write low_rank_factor(domain, A, B=B) or "
                          "low_rank_factor(domain, A, None, B).")
    parts = None
    if second_order is not None:
        if A is not None or E is not None:
            raise named_error("invalidArgument", "low_rank_factor: with second_order, "
                              "A and E must be None (the first-order form is implied).")
        if not isinstance(second_order, (tuple, list)) or len(second_order) not in (3, 4):
            raise named_error("invalidArgument", "low_rank_factor: second_order must be "
                              f"(M, D, K) or (M, D, K, transposed); got {second_order!r}.")
        transposed = bool(second_order[3]) if len(second_order) == 4 else False
        m = _csc(second_order[0], "M", None)[0]
        D = second_order[1]
        if D is None:
            D = np.zeros((0, 0)) if m == 0 else _empty_csc(m)
        parts = [_csc(second_order[0], "M", None), _csc(D, "D", m),
                 _csc(second_order[2], "K", m)]
        n = 2 * m
    else:
        if A is None:
            raise named_error("invalidArgument", "low_rank_factor: A is required.")
        n, a_indptr, a_indices, a_data = _csc(A, "A", None)
        e = None if E is None else _csc(E, "E", n)
    B = as_matrix(np.asarray(B).reshape(1, -1) if np.ndim(B) == 1 else B, "B")
    if B.shape[1] != n:
        raise named_error("invalidArgument", f"low_rank_factor: B must be p x n with n = "
                          f"{n} columns like A; got B of {B.shape[0]} x {B.shape[1]}.")
    B = np.asfortranarray(B)
    rank_limit = _rank_limit(max_rank)
    try:
        tolerance = float(tol)
    except (TypeError, ValueError):
        raise named_error("invalidArgument",
                          f"low_rank_factor: tol must be a number; got {tol!r}.") from None
    threads = _count(threads, "threads")
    if memory_budget is None:
        budget = 0.0
    else:
        try:
            budget = float(memory_budget)
        except (TypeError, ValueError):
            budget = -1.0
        if not (budget > 0.0 and np.isfinite(budget)):
            raise named_error("invalidArgument", "low_rank_factor: memory_budget must be "
                              f"a positive number of bytes; got {memory_budget!r}.")
    if progress is True:
        progress = _PrintEverySecond()
    elif progress is False:
        progress = None
    elif progress is not None and not callable(progress):
        raise named_error("invalidArgument", "low_rank_factor: progress must be True, "
                          f"False, None or a callable; got {progress!r}.")
    raised = []

    def relay(_context, step):
        s = step.contents
        try:
            progress(LowRankStep(s.shifts, s.solves, s.residual, s.tolerance, s.seconds))
        except BaseException as error:  # stops the call; raised again below
            raised.append(error)
            return 0
        return 1

    options = _Options(tolerance, rank_limit, _PROGRESS(relay) if progress else _PROGRESS(),
                       None, threads, 0, budget)
    library = _native()
    report = _Report()
    result = ctypes.c_void_p()
    if parts is not None:
        flat = []
        for _, indptr, indices, data in parts:
            flat += [_address(indptr), _address(indices), _address(data),
                     int(data.dtype.kind == "c")]
        status = library.gramcholLowRankSolveSecondOrder(
            code, n // 2, *flat, int(transposed), B.shape[0], _address(B),
            int(B.dtype.kind == "c"), ctypes.byref(options), ctypes.byref(report),
            ctypes.byref(result))
    else:
        status = library.gramcholLowRankSolve(
            code, n, _address(a_indptr), _address(a_indices), _address(a_data),
            int(a_data.dtype.kind == "c"), None if e is None else _address(e[1]),
            None if e is None else _address(e[2]), None if e is None else _address(e[3]),
            0 if e is None else int(e[3].dtype.kind == "c"), B.shape[0], _address(B),
            int(B.dtype.kind == "c"), ctypes.byref(options), ctypes.byref(report),
            ctypes.byref(result))
    if raised:
        raise raised[0]
    if status != 0:
        identifier = report.identifier.decode(errors="replace")
        message = report.message.decode(errors="replace")
        raise module_error(identifier, message)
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
        factorization_seconds=report.factorizationSeconds, solve_seconds=report.solveSeconds,
        threads=report.threads, concurrent_factorizations=report.concurrentFactorizations))


def sparse_response(A, E, B: np.ndarray, C: np.ndarray, points: np.ndarray,
                    threads: Optional[int] = None) -> np.ndarray:
    """G(s) = C (s E - A)^-1 B at the complex points, (k, q, m), for sparse A
    and E (None: the identity) and dense B (n, m) and C (q, n): one sparse LU
    of s E - A per point (UMFPACK), the points on ``threads`` threads (None:
    every core); inf at a pole. For frequency_response on models above the
    dense limit."""
    n, a_indptr, a_indices, a_data = _csc(A, "A", None)
    e = None if E is None else _csc(E, "E", n)
    B = np.asfortranarray(as_matrix(B, "B"))
    C = np.asfortranarray(as_matrix(C, "C"))
    if B.shape[0] != n or C.shape[1] != n:
        raise named_error("invalidArgument", f"B must be n x m and C q x n with n = {n}; "
                          f"got B of {B.shape[0]} x {B.shape[1]} and C of "
                          f"{C.shape[0]} x {C.shape[1]}.")
    points = np.ascontiguousarray(np.asarray(points, dtype=np.complex128).reshape(-1))
    q, m = C.shape[0], B.shape[1]
    G = np.empty((len(points), m, q), dtype=np.complex128)  # q x m column-major per point
    report = _Report()
    status = _native().gramcholLowRankResponse(
        n, _address(a_indptr), _address(a_indices), _address(a_data),
        int(a_data.dtype.kind == "c"), None if e is None else _address(e[1]),
        None if e is None else _address(e[2]), None if e is None else _address(e[3]),
        0 if e is None else int(e[3].dtype.kind == "c"), m, _address(B),
        int(B.dtype.kind == "c"), q, _address(C), int(C.dtype.kind == "c"), len(points),
        _address(points), _count(threads, "threads"), _address(G), ctypes.byref(report))
    if status != 0:
        identifier = report.identifier.decode(errors="replace")
        message = report.message.decode(errors="replace")
        raise module_error(identifier, message)
    return G.transpose(0, 2, 1)


def is_large_sparse(A) -> bool:
    """Whether A is a scipy.sparse matrix above the dense limit."""
    from ._systems import SPARSE_ORDER_LIMIT
    return hasattr(A, "tocsc") and hasattr(A, "nnz") and max(A.shape) > SPARSE_ORDER_LIMIT


def large_sparse_frequency_response(A, B, C, D, E, frequencies, count, discrete, squeeze):
    """frequency_response for a scipy.sparse A above the dense limit: one
    sparse LU of s E - A per frequency (sparse_response), s = j w, or
    exp(j w) in discrete time. The grid is the caller's: the poles of a
    model of this size are not computed."""
    function = "frequency_response"

    def refuse(message):
        return named_error("invalidArgument", f"{function}: {message}")

    if discrete is not None and not isinstance(discrete, (bool, np.bool_)):
        raise refuse(f"discrete must be True or False; got {discrete!r}.")
    if B is None or C is None:
        raise refuse("B and C are required.")
    if frequencies is None or count is not None:
        raise refuse(f"a sparse model of order {A.shape[0]} needs the frequencies w: its poles, "
                     "from which the default grid is chosen, are not computed above the dense "
                     "limit.")

    def dense_of(M, name):
        M = M.toarray() if hasattr(M, "toarray") else M
        M = as_matrix(np.asarray(M), name)
        if not np.all(np.isfinite(M)):
            raise named_error("invalidArgument", f"{function}: {name} must not contain Inf or NaN.")
        return M

    n = A.shape[0]
    B = dense_of(np.asarray(B).reshape(-1, 1) if np.ndim(B) == 1 else B, "B")
    C = dense_of(C, "C")
    if A.shape != (n, n) or B.shape[0] != n or C.shape[1] != n:
        raise refuse(f"A must be n x n, B n x m and C q x n; got A of {A.shape[0]} x "
                     f"{A.shape[1]}, B of {B.shape[0]} x {B.shape[1]} and C of {C.shape[0]} x "
                     f"{C.shape[1]}.")
    for name, M in (("A", A), ("E", E)):
        if M is not None and not np.all(np.isfinite(M.data if hasattr(M, "data") else M)):
            raise named_error("invalidArgument", f"{function}: {name} must not contain Inf or NaN.")
    D = np.zeros((C.shape[0], B.shape[1])) if D is None else dense_of(D, "D")
    if D.shape != (C.shape[0], B.shape[1]):
        raise refuse(f"D must be q x m = {C.shape[0]} x {B.shape[1]}; got D of "
                     f"{D.shape[0]} x {D.shape[1]}.")
    w = np.asarray(frequencies, dtype=float).reshape(-1)
    if not np.all(np.isfinite(w)):
        raise refuse("w must not contain Inf or NaN.")
    if squeeze and D.shape != (1, 1):
        raise refuse("squeeze=True is for a system with one input and one output.")
    points = np.exp(1j * w) if discrete else 1j * w
    G = sparse_response(A, E, B, C, points) + D
    return w, G[:, 0, 0] if squeeze else G
