"""Many problems at once: gramchol_many, on every core or on a Dask cluster."""

import ctypes
import math
import os
from typing import Any, List, NamedTuple, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

from . import _native
from ._native import Problem, Report, get_host
from .core import NO_E, as_matrix, describe_problem, domain_text, readable, shape_detail
from .errors import GramcholError, identifier_of, module_error, named_error

__all__ = ["gramchol_many", "GramcholBatchError", "BatchFailure"]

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


def _declare(batch: ctypes.CDLL) -> None:
    _native.declare(batch, "gramcholSolveMany", ctypes.c_int64,
                    [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p,
                     ctypes.c_int64, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p,
                     ctypes.c_int32, ctypes.POINTER(ctypes.c_int32),
                     ctypes.POINTER(BatchStatistics)])


def batch_library() -> ctypes.CDLL:
    """libgramchol_batch.so, loaded on the first batch."""
    return _native.library("libgramchol_batch.so", _declare)


_PROBLEM = np.dtype(Problem)
_REPORT_CAPACITY = 64
_INT32_MAX = 2**31 - 1


class BatchFailure(NamedTuple):
    """One failed problem: its index in the batch and the error it raised."""

    index: int
    error: GramcholError


class GramcholBatchError(GramcholError):
    """Some problems of a batch failed; the others were solved.

    Attributes
    ----------
    failures : list of BatchFailure
        (index, error) for every failed problem, by index; each error is the
        GramcholError (of the fitting subclass) that a single call of
        :func:`gramchol` would have raised.
    factors : ndarray or list
        The result as it would have been returned, with NaN factors (a
        stack) or None (a list) where a problem failed.
    """

    def __init__(self, failures: List[BatchFailure], factors: Any, count: int) -> None:
        shown = "; ".join(f"problem {f.index}: {f.error}" for f in failures[:3])
        more = f"; and {len(failures) - 3} more" if len(failures) > 3 else ""
        super().__init__(identifier_of("batchFailed"),
                         f"{len(failures)} of {count} problems failed: {shown}{more}")
        self.failures = failures
        self.factors = factors
        self.count = count

    def __reduce__(self):
        return (type(self), (self.failures, self.factors, self.count))


def _as_stack(x, name: str) -> np.ndarray:
    a = np.asarray(x)
    if a.dtype.kind == "c":
        a = a.astype(np.complex128, copy=False)
    elif a.dtype.kind in "biuf":
        a = a.astype(np.float64, copy=False)
    else:
        raise named_error("invalidType", f"{name} must be numeric, not {a.dtype}.")
    if a.ndim != 3 or any(size > _INT32_MAX for size in a.shape[1:]):
        raise named_error("invalidArgument", f"{name} is too large for the host.")
    if not a.flags.aligned or any(stride % 8 for stride in a.strides):
        a = a.copy()  # C-ordered and aligned
    return a


def _fill_stack_views(views: np.ndarray, stack: np.ndarray) -> None:
    k = stack.shape[0]
    views["real"] = stack.ctypes.data + np.arange(k, dtype=np.int64) * stack.strides[0]
    views["rowStride"] = stack.strides[1] // 8
    views["columnStride"] = stack.strides[2] // 8
    views["rows"] = stack.shape[1]
    views["columns"] = stack.shape[2]
    if stack.dtype.kind == "c":
        views["imag"] = views["real"] + 8
        views["complex"] = 1


def _is_stack(x) -> bool:
    return isinstance(x, np.ndarray) and x.ndim == 3


class _Prepared(NamedTuple):
    problems: np.ndarray  # of _PROBLEM
    factors: Any  # a (k, n, n) stack, or a list of arrays and None
    keep: list  # arrays the views point into


def _check_counts(As, Es, Bs) -> None:
    k = len(As)
    if len(Bs) != k or (Es is not None and len(Es) != k):
        raise named_error("invalidArgument", f"As, Es and Bs must hold as many problems as each "
                          f"other; got {k} A, {'no' if Es is None else len(Es)} E and "
                          f"{len(Bs)} B.")


def _prepare(As, Es, Bs) -> _Prepared:
    k = len(As)
    _check_counts(As, Es, Bs)
    problems = np.zeros(k, dtype=_PROBLEM)
    if _is_stack(As) and _is_stack(Bs) and (Es is None or _is_stack(Es)):
        A, B = _as_stack(As, "As"), _as_stack(Bs, "Bs")
        E = None if Es is None else _as_stack(Es, "Es")
        _fill_stack_views(problems["a"], A)
        _fill_stack_views(problems["b"], B)
        if E is not None:
            _fill_stack_views(problems["e"], E)
        n = A.shape[1]
        complex_ = A.dtype.kind == "c" or B.dtype.kind == "c"
        factors = np.empty((k, n, n) if A.shape[1] == A.shape[2] else (k, 0, 0),
                           dtype=np.complex128 if complex_ else np.float64)
        if factors.size:
            u = problems["u"]
            u["real"] = factors.ctypes.data + np.arange(k, dtype=np.int64) * factors.strides[0]
            u["rowStride"] = factors.strides[1] // 8
            u["columnStride"] = factors.strides[2] // 8
            if complex_:
                u["imag"] = u["real"] + 8
        return _Prepared(problems, factors, [A, B, E])

    keep = []
    factors: List[Optional[np.ndarray]] = []
    view = Problem()
    record = np.frombuffer(view, dtype=_PROBLEM)  # the same memory, seen by numpy
    for i in range(k):
        try:
            A = readable(as_matrix(As[i], "A"))
            B = readable(as_matrix(Bs[i], "B"))
            E = NO_E if Es is None or Es[i] is None else readable(as_matrix(Es[i], "E"))
        except GramcholError as error:
            raise type(error)(error.identifier, f"problem {i}: {error.message}") from None
        keep += (A, B, E)
        view.__init__()
        factors.append(describe_problem(view, A, E, B))
        problems[i] = record[0]
    return _Prepared(problems, factors, keep)


def _solve_here(domain: bytes, As, Es, Bs, workers: int, keep_blas_threads: bool = False,
                threads_only: bool = False, statistics: Optional[BatchStatistics] = None,
                helpers_only: bool = False):
    """Solves the batch from this process: (factors, failures). statistics,
    when given, is filled with where the problems were solved."""
    host = get_host()
    prepared = _prepare(As, Es, Bs)
    k = len(prepared.problems)
    failures: List[BatchFailure] = []
    if k == 0:
        return prepared.factors, failures
    reports = (Report * _REPORT_CAPACITY)()
    report_count = ctypes.c_int32(0)
    options = ((KEEP_BLAS_THREADS if keep_blas_threads else 0)
               | (THREADS_ONLY if threads_only else 0) | (HELPERS_ONLY if helpers_only else 0))
    failed = batch_library().gramcholSolveMany(
        host.module, host.module_path, domain, prepared.problems.ctypes.data, k, workers,
        options, reports, _REPORT_CAPACITY, ctypes.byref(report_count),
        None if statistics is None else ctypes.byref(statistics))
    if failed < 0:
        raise named_error("invalidCall", "the batch library refused the call.")
    if failed:
        texts = [r.text() for r in reports[:report_count.value]]
        outcomes = prepared.problems["outcome"]
        for index in np.flatnonzero(outcomes != 0):
            outcome = int(outcomes[index])
            if outcome > 0:
                identifier, message = texts[outcome - 1]
                problem = prepared.problems[index]
                shapes = [np.empty((int(view["rows"]), int(view["columns"])))
                          for view in (problem["a"], problem["e"], problem["b"])]
                error = module_error(identifier, message, shape_detail(identifier, *shapes))
            else:
                error = named_error("unreportedFailure", "failed with one of more than "
                                    f"{_REPORT_CAPACITY} distinct errors in the batch")
            failures.append(BatchFailure(int(index), error))
            if isinstance(prepared.factors, list):
                prepared.factors[index] = None
            else:
                prepared.factors[index] = np.nan
    return prepared.factors, failures


def gramchol_many(domain: Union[str, bytes], As: Union[npt.ArrayLike, Sequence[npt.ArrayLike]],
                  Es: Optional[Union[npt.ArrayLike, Sequence[Optional[npt.ArrayLike]]]] = None,
                  Bs: Optional[Union[npt.ArrayLike, Sequence[npt.ArrayLike]]] = None,
                  workers: Optional[int] = None, client: Any = None,
                  chunk_size: Optional[int] = None) -> Union[np.ndarray, List[np.ndarray]]:
    """Solve many problems of :func:`gramchol` at once, on every core.

    Problem i is ``gramchol(domain, As[i], Es[i], Bs[i])``: the upper
    triangular U_i with X_i = U_i^H U_i solving A^H X + X A = -B^H B ("C")
    or A^H X A - X = -B^H B ("D"), with E where given. The loop over the
    problems runs in native code on a pool of workers, each with one BLAS
    thread (OpenBLAS's count is set to one while the batch runs, and then
    restored), so that the workers do not contend for the cores. The
    workers are threads, or helper processes for batches of at least 1000
    small problems (mean order up to 20) per worker and wherever the BLAS is
    not thread-safe (Debian's serial OpenBLAS); the factors are the same
    either way.

    Parameters
    ----------
    domain : {"C", "D"}
        The same for every problem.
    As : (k, n, n) array_like, or a sequence of k matrices
        A stack of equal problems, or a list of problems of any sizes.
    Es : (k, n, n) array_like, or a sequence, optional
        None for no E in any problem; a sequence may hold None for no E.
    Bs : (k, p, n) array_like, or a sequence of k matrices
        Required; pass it by keyword when Es is omitted.
    workers : int, optional
        Workers (threads or helper processes) to solve on; all processors the
        process may run on when None.
        With a client: the workers of each Dask worker process.
    client : dask.distributed.Client, optional
        Send the problems in chunks to the cluster's workers (which must
        have gramchol installed) and gather the factors in order.
    chunk_size : int, optional
        Problems per Dask task; about four tasks per Dask worker when None.

    Returns
    -------
    factors : (k, n, n) ndarray or list of ndarray
        A stack for a stack of A (and of B and E), otherwise a list, in the
        order of the problems; each factor is float64, or complex128 where
        A or B is complex. Results are the same bit for bit on every number
        of workers, and equal to single calls made with one BLAS thread.

    Raises
    ------
    GramcholBatchError
        When any problem fails, after all were tried: ``.failures`` lists
        (index, error) for each failed problem, with the error a single call
        would have raised, and ``.factors`` holds the solved ones (NaN or
        None where a problem failed).
    GramcholValueError, GramcholTypeError
        For arguments refused before anything is solved: a domain other
        than "C" or "D", non-numeric data, counts that differ.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> As = np.stack([-np.eye(3) * (1 + k) for k in range(100)])
    >>> Bs = np.ones((100, 1, 3))
    >>> Us = gramchol.gramchol_many("C", As, Bs=Bs)
    >>> Us.shape
    (100, 3, 3)
    """
    text = domain_text(domain)
    if Bs is None:
        raise named_error("invalidType",
                          "Bs is required; to omit E, write gramchol_many(domain, As, Bs=Bs).")
    if workers is not None and (isinstance(workers, bool) or not isinstance(workers, (int, np.integer))
                                or not 1 <= workers <= _INT32_MAX):
        raise named_error("invalidArgument",
                          f"workers must be a positive integer below 2**31; got {workers!r}.")
    if chunk_size is not None and (not isinstance(chunk_size, (int, np.integer)) or chunk_size < 1):
        raise named_error("invalidArgument",
                          f"chunk_size must be a positive integer; got {chunk_size!r}.")
    if client is not None:
        factors, failures = _solve_on_cluster(client, text, As, Es, Bs, workers, chunk_size)
    else:
        factors, failures = _solve_here(text, As, Es, Bs, int(workers or 0))
    if failures:
        raise GramcholBatchError(failures, factors, len(As))
    return factors


def solve_chunk(domain: bytes, chunk, workers: int):
    """A Dask task: one chunk (As, Es, Bs) solved on the worker's cores;
    returns (factors, failures) with indices within the chunk."""
    As, Es, Bs = chunk
    return _solve_here(domain, As, Es, Bs, workers)


def _solve_on_cluster(client, domain: bytes, As, Es, Bs, workers, chunk_size):
    k = len(As)
    _check_counts(As, Es, Bs)
    if k == 0:
        return _prepare(As, Es, Bs).factors, []
    if chunk_size is None:
        dask_workers = max(1, len(client.scheduler_info().get("workers", {})))
        chunk_size = max(1, math.ceil(k / (4 * dask_workers)))
    starts = range(0, k, chunk_size)
    # Each task carries its chunk, not a scattered copy of it: when a worker
    # is lost, the scheduler runs its tasks again elsewhere, which it could
    # not do for data that lived only on that worker.
    futures = [client.submit(solve_chunk, domain, (As[s:s + chunk_size],
                                                   None if Es is None else Es[s:s + chunk_size],
                                                   Bs[s:s + chunk_size]),
                             int(workers or 0), pure=False)
               for s in starts]
    results = client.gather(futures)
    failures: List[BatchFailure] = []
    for start, (_, chunk_failures) in zip(starts, results):
        failures += [BatchFailure(start + f.index, f.error) for f in chunk_failures]
    if isinstance(results[0][0], np.ndarray):
        factors = np.concatenate([r[0] for r in results])
    else:
        factors = [U for r in results for U in r[0]]
    return factors, failures
