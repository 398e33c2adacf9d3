"""gramchol(): the module's entry point, called through the host stand-in."""

from typing import Optional, Union

import numpy as np
import numpy.typing as npt

from ._native import Problem, Report, get_host
from .errors import GramcholError, identifier_of, module_error, named_error

__all__ = ["gramchol"]

_INT32_MAX = 2**31 - 1
# No E: a value without columns.
NO_E = np.zeros((0, 0))
# The call layer's routes (gramcholCallRoute).
ROUTES = ("auto", "schur", "sign")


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
        raise named_error("invalidType", f"{name} must be numeric, not {a.dtype}.")
    if a.ndim != 2:
        if a.ndim == 0:
            a = a.reshape(1, 1)
        elif a.ndim == 1:
            a = a.reshape(1, -1)
        else:
            raise named_error("invalidArgument",
                              f"{name} must have at most 2 dimensions, not {a.ndim}.")
    if a.shape[0] > _INT32_MAX or a.shape[1] > _INT32_MAX:
        raise named_error("invalidArgument", f"{name} is too large for the host.")
    return a


def domain_text(domain: object) -> bytes:
    """The domain as the module is to see it, text as bytes. Whatever else
    it is raises here the error the module raises for it: a numeric domain
    the module's "First argument must be a character.", text other than
    "C" or "D" its "Domain must be 'C' or 'D'". What is neither text nor
    numeric, and text with a NUL the host would cut at, the package refuses
    in its own words."""
    unknown = named_error("domainUnknown")
    if isinstance(domain, (str, bytes)):
        text = domain.encode() if isinstance(domain, str) else domain
        if b"\0" in text:
            raise named_error("invalidArgument", f"{unknown.message}, not {domain!r}.")
        if text not in (b"C", b"D"):
            raise unknown
        return text
    try:
        as_matrix(domain, "domain")
    except GramcholError:
        raise named_error("invalidType", f"{unknown.message}, not {domain!r}.") from None
    raise named_error("domainNotText")


def gramchol(domain: Union[str, bytes], A: npt.ArrayLike, E: Optional[npt.ArrayLike] = None,
             B: Optional[npt.ArrayLike] = None, *, route: str = "auto") -> np.ndarray:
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
    route : {"auto", "schur", "sign"}
        ``"schur"``: the module's Schur route. ``"sign"``: the level-3 route
        (LU factorisations and matrix products, which use every core),
        which hands the call to the Schur route whenever it has no
        certified factor, so that the module's verdict and errors are the
        only ones. ``"auto"`` (the default): the level-3 route where it is
        measured to win at the BLAS thread count in force (large orders on
        several threads), the Schur route otherwise.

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
        raise named_error("invalidType", "B is required; to omit E, write gramchol(domain, A, "
                          "B=B) or gramchol(domain, A, None, B).")
    # Everything is converted before the host allocates anything.
    domain = domain_text(domain)
    if route not in ROUTES:
        raise named_error("invalidRoute",
                          f"route must be 'auto', 'schur' or 'sign', not {route!r}.")
    A, B = as_matrix(A, "A"), as_matrix(B, "B")
    E = NO_E if E is None else as_matrix(E, "E")
    return _solve_one(get_host(), domain, A, E, B, route)


def fill_view(view, m: np.ndarray) -> None:
    """Describes the 2-D float64 or complex128 array m, aligned and with
    strides of whole doubles (see readable), to the native library."""
    view.real = m.ctypes.data
    view.rowStride = m.strides[0] // 8
    view.columnStride = m.strides[1] // 8
    view.rows, view.columns = m.shape
    view.complex = 0
    if m.dtype.kind == "c":
        view.imag = m.ctypes.data + 8
        view.complex = 1


def readable(m: np.ndarray) -> np.ndarray:
    """m, or a copy of it, aligned to its doubles and with strides of whole
    doubles, as the native library reads it."""
    if not m.flags.aligned or m.strides[0] % 8 or m.strides[1] % 8:
        return m.copy()  # C-ordered and aligned
    return m


def new_factor(rows: int, columns: int, is_complex: bool) -> np.ndarray:
    """The buffer for an n x n factor; None when A is not square (the
    module refuses it before any factor exists)."""
    if rows != columns:
        return None
    try:
        return np.empty((rows, rows), dtype=np.complex128 if is_complex else np.float64)
    except MemoryError:
        raise named_error("outOfMemory", f"cannot allocate the {rows} x {rows} factor.") from None


def fill_factor(view, U: np.ndarray) -> None:
    """Describes the C-ordered n x n factor U to the native library."""
    view.real = U.ctypes.data
    view.rowStride = U.strides[0] // 8
    view.columnStride = U.strides[1] // 8
    if U.dtype.kind == "c":
        view.imag = U.ctypes.data + 8


def describe_problem(problem: Problem, A: np.ndarray, E: np.ndarray,
                     B: np.ndarray) -> Optional[np.ndarray]:
    """Describes A, E and B (see readable; the caller keeps them alive for
    the call) and a new factor in problem; returns the factor, None when A
    is not square."""
    fill_view(problem.a, A)
    fill_view(problem.e, E)
    fill_view(problem.b, B)
    U = new_factor(A.shape[0], A.shape[1], A.dtype.kind == "c" or B.dtype.kind == "c")
    if U is not None:
        fill_factor(problem.u, U)
    return U


def _solve_one(host, domain: bytes, A: np.ndarray, E: np.ndarray, B: np.ndarray,
               route: str = "auto") -> np.ndarray:
    """One call through the call layer on the route: the inputs are read in
    place."""
    problem = Problem()
    A, E, B = readable(A), readable(E), readable(B)
    U = describe_problem(problem, A, E, B)
    report = Report()
    status = host.calls.gramcholCallRoute(host.module, domain, route.encode(), problem, report,
                                          None)
    if status != 0:
        identifier, message = report.text()
        raise module_error(identifier, message, shape_detail(identifier, A, E, B))
    return U


def _shape(m: np.ndarray) -> str:
    return f"{m.shape[0]} x {m.shape[1]}"


def shape_detail(identifier: str, A: np.ndarray, E: np.ndarray, B: np.ndarray) -> str:
    """The shapes behind the module's refusal of a shape, in the caller's
    terms; empty for any other error."""
    n = A.shape[0]
    if identifier == identifier_of("aNotSquare"):
        return f"A is {_shape(A)}."
    if identifier == identifier_of("eNotMatching"):
        return f"E is {_shape(E)}; it needs to be n x n = {n} x {n}, as A is."
    if identifier == identifier_of("bNotMatching"):
        return f"B is {_shape(B)}; it needs n = {n} columns, as A is {n} x {n}."
    return ""
