"""Systems in the forms people have them, read into checked arrays.

The control functions take a system as matrices (A, B, C, D, E) or, in
place of A, as a system object: scipy.signal's StateSpace, lti and dlti
(transfer functions and zero-pole-gain forms too, through ``to_ss()``), or
any object with ``A``, ``B``, ``C`` (and optionally ``D``, ``E`` and
``dt``) attributes, which covers other packages' state-space classes.
scipy.sparse matrices are converted to dense arrays up to
:data:`SPARSE_ORDER_LIMIT` states.
"""

import sys
from typing import Any, Callable, NamedTuple, Optional

import numpy as np

from .core import as_matrix
from .errors import GramcholError, named_error

__all__ = ["Realization", "SPARSE_ORDER_LIMIT"]

# The largest order of a sparse A (or E) that the dense control functions
# convert to a dense array: 5000 states take 200 MB per matrix, and the
# dense solvers' time grows with the cube of the order.
SPARSE_ORDER_LIMIT = 5000


class Realization(tuple):
    """A state-space model E x' = A x + B u, y = C x + D u (x[k+1] in
    discrete time), returned by the control functions for inputs that were
    not scipy systems.

    Unpacks as ``A, B, C, D``; ``E`` is None for the standard form (E = I),
    which every reduced model has. ``dt`` is None in continuous time and
    True (or the sampling time of the system it came from) in discrete time,
    so that the model can be passed back to every control function as a
    system object.
    """

    def __new__(cls, A, B, C, D, E=None, dt=None):
        model = super().__new__(cls, (A, B, C, D))
        model.E = E
        model.dt = dt
        return model

    def __getnewargs__(self):
        return (*self, self.E, self.dt)

    def __reduce__(self):
        return (type(self), self.__getnewargs__())

    A = property(lambda self: self[0], doc="(n, n) ndarray")
    B = property(lambda self: self[1], doc="(n, m) ndarray")
    C = property(lambda self: self[2], doc="(p, n) ndarray")
    D = property(lambda self: self[3], doc="(p, m) ndarray")

    @property
    def order(self) -> int:
        """The number of states n."""
        return self[0].shape[0]

    @property
    def discrete(self) -> bool:
        return is_discrete_dt(self.dt)

    def __repr__(self) -> str:
        time = f"discrete, dt={self.dt!r}" if self.discrete else "continuous"
        form = "" if self.E is None else ", with E"
        return (f"Realization(order {self.order}, {self.B.shape[1]} inputs, "
                f"{self.C.shape[0]} outputs, {time}{form})")


class System(NamedTuple):
    """A system read by read_system: checked arrays, the domain, and how to
    return a model of the same kind as the one given."""

    A: np.ndarray
    B: Optional[np.ndarray]
    C: Optional[np.ndarray]
    D: Optional[np.ndarray]
    E: Optional[np.ndarray]
    discrete: bool
    dt: Any  # None in continuous time
    build: Callable[..., Any]
    # (M, D, K) of a second-order model M q'' + D q' + K q = ..., whose
    # first-order form A = [0 I; -K -D], E = blkdiag(I, M) are A and E.
    second_order: Any = None

    @property
    def feedthrough(self) -> np.ndarray:
        """D, or a zero one of the size and kind that C and B give."""
        return zero_d(self.B, self.C) if self.D is None else self.D

    @property
    def order(self) -> int:
        return self.A.shape[0]

    @property
    def complex_data(self) -> bool:
        return any(m is not None and m.dtype.kind == "c"
                   for m in (self.A, self.B, self.C, self.D, self.E))

    @property
    def sample_time(self) -> Optional[float]:
        """The sampling time of a discrete system that has one (a number), in
        whose units frequencies are rad/s; None otherwise (rad/sample)."""
        if not self.discrete or self.dt is True or isinstance(self.dt, (bool, np.bool_)):
            return None
        return float(self.dt)


def is_discrete_dt(dt) -> bool:
    """scipy's dt is None in continuous time; other packages use 0 (and
    python-control None for "any"); True or a sampling time is discrete."""
    return dt is not None and dt is not False and not (np.isscalar(dt) and dt == 0)


def is_system_object(x) -> bool:
    if isinstance(x, np.ndarray) or x is None:
        return False
    sparse = _sparse_module()
    if sparse is not None and sparse.issparse(x):
        return False  # before hasattr(x, "A"): a scipy.sparse matrix's A is its dense copy
    if all(hasattr(x, name) for name in ("A", "B", "C")):
        return True
    return callable(getattr(x, "to_ss", None))


def refuse(function: str, message: str) -> GramcholError:
    """The package's refusal of an argument of function, in its words."""
    return named_error("invalidArgument", f"{function}: {message}")


def _shape(m) -> str:
    return f"{m.shape[0]} x {m.shape[1]}"


def _sparse_module():
    # scipy.sparse is asked only when it has been imported: without it no
    # sparse matrix can exist.
    return sys.modules.get("scipy.sparse")


def _refuse_kind(function: str, name: str, dtype) -> GramcholError:
    return named_error("invalidType", f"{function}: {name} must be numeric, not {dtype}.")


def _check_finite(function: str, values: np.ndarray, name: str) -> None:
    # The module's own check names A, E and B together; here the matrix at
    # fault is named, before any library sees it (SLICOT's AB13DD loops on
    # non-finite data).
    if not np.all(np.isfinite(values)):
        raise refuse(function, f"{name} must not contain Inf or NaN.")


def _numeric_sparse(function: str, x, name: str) -> None:
    if x.dtype.kind not in "biufc":
        raise _refuse_kind(function, name, x.dtype)
    _check_finite(function, x.data, name)


def dense(function: str, x, name: str, square: bool = True) -> np.ndarray:
    """x as a checked 2-D array of finite numbers. A scipy.sparse x is
    converted: a square one (A, E) up to the limit, a thin one (B, C, D)
    always."""
    sparse = _sparse_module()
    if sparse is not None and sparse.issparse(x):
        _numeric_sparse(function, x, name)
        if square and max(x.shape) > SPARSE_ORDER_LIMIT:
            raise refuse(
                function, f"{name} is a scipy.sparse matrix of {x.shape[0]} x {x.shape[1]}; "
                f"the dense control functions convert sparse matrices of up to "
                f"SPARSE_ORDER_LIMIT = {SPARSE_ORDER_LIMIT} rows and columns. Convert it with "
                ".toarray() to go beyond, or take the low-rank route of the Gramian functions "
                "(route=\"low-rank\").")
        x = x.toarray()
    try:
        m = as_matrix(x, name)
    except GramcholError as error:
        raise type(error)(error.identifier, f"{function}: {error.message}") from None
    _check_finite(function, m, name)
    return m


def square_operator(function: str, x, name: str):
    """A or E of the low-rank route: a scipy.sparse matrix stays as it is
    (its stored values checked, nothing densified); anything else is read
    as :func:`dense` reads it."""
    sparse = _sparse_module()
    if sparse is not None and sparse.issparse(x):
        if len(x.shape) != 2:
            raise refuse(function, f"{name} must be a matrix; got {name} of shape {x.shape}.")
        _numeric_sparse(function, x, name)
        return x
    return dense(function, x, name)


def _builder(source, dt):
    """How a model of the kind of source is made from (A, B, C, D)."""
    signal = sys.modules.get("scipy.signal")
    if signal is not None and isinstance(source, (signal.lti, signal.dlti)):
        if dt is not None:
            return lambda A, B, C, D: signal.StateSpace(A, B, C, D, dt=dt)
        return lambda A, B, C, D: signal.StateSpace(A, B, C, D)
    return lambda A, B, C, D, E=None: Realization(A, B, C, D, E, dt)


def read_system(function: str, A, B=None, C=None, D=None, E=None, discrete=None, *,
                needs: str = "BC", gramians: bool = False, keep_sparse: bool = False) -> System:
    """The system as checked 2-D arrays with the domain.

    A is a matrix or a system object (then B, C, D and E must be None, and
    the domain comes from the object's dt). A 1-D B is one input (a column),
    a 1-D C one output (a row). needs: the matrices of B and C that must be
    there. gramians: the Gramians will be solved for, which the module does
    for real data only when there is an E. keep_sparse: A and E are operators
    of the low-rank route, and scipy.sparse ones stay sparse.
    """
    if discrete is not None and not isinstance(discrete, (bool, np.bool_)):
        raise named_error("invalidType",
                          f"{function}: discrete must be True or False; got {discrete!r}.")
    if is_system_object(A):
        if any(x is not None for x in (B, C, D, E)):
            raise refuse(function, "pass either a system object or the matrices A, B, C, D "
                         "(and E=), not both.")
        source = A
        model = source if hasattr(source, "A") else source.to_ss()
        A, B, C = model.A, model.B, model.C
        D, E = getattr(model, "D", None), getattr(model, "E", None)
        dt = getattr(model, "dt", None)
        if discrete is not None and bool(discrete) != is_discrete_dt(dt):
            raise refuse(function, f"discrete={discrete} contradicts the system's dt = {dt!r}.")
        discrete = is_discrete_dt(dt)
        dt = dt if discrete else None
    else:
        source, discrete = None, bool(discrete)
        dt = True if discrete else None
    build = _builder(source, dt)

    read_square = square_operator if keep_sparse else dense
    A = read_square(function, A, "A")
    if A.shape[0] != A.shape[1]:
        raise refuse(function, f"A must be square; got A of {_shape(A)}.")
    n = A.shape[0]
    if E is not None:
        E = read_square(function, E, "E")
        if E.shape != (n, n):
            raise refuse(function, f"E must be n x n = {n} x {n} like A; got E of {_shape(E)}.")
    if B is not None:
        B = dense(function, np.asarray(B).reshape(-1, 1) if np.ndim(B) == 1 else B, "B", False)
        if B.shape[0] != n:
            raise refuse(function, f"B must be n x m with n = {n} rows like A ({_shape(A)}); "
                         f"got B of {_shape(B)}.")
    if C is not None:
        C = dense(function, C, "C", False)
        if C.shape[1] != n:
            raise refuse(function, f"C must be p x n with n = {n} columns like A ({_shape(A)}); "
                         f"got C of {_shape(C)}.")
    for name, matrix in (("B", B), ("C", C)):
        if name in needs and matrix is None:
            raise named_error("invalidType", f"{function}: {name} is required.")
    if D is not None and B is not None and C is not None:
        D = dense(function, D, "D", False)
        expected = (C.shape[0], B.shape[1])
        if D.shape != expected:
            raise refuse(function, f"D must be p x m = {expected[0]} x {expected[1]} like C and B; "
                         f"got D of {_shape(D)}.")
    if gramians and E is not None and any(
            x is not None and x.dtype.kind == "c" for x in (A, B, C, E)):
        raise refuse(function, "a system with E must have real A, B, C and E: the Gramians of "
                     "descriptor systems are solved for real data only. For complex data, "
                     "bring the system to the standard form (E^-1 A, E^-1 B, C) first.")
    return System(A, B, C, D, E, discrete, dt, build)


def first_order_form(function: str, second_order, sparse: bool):
    """(A, E, (M, D, K)) of a second-order model (M, D, K): M q'' + D q' + K q,
    with x = (q, q'), A = [0 I; -K -D] and E = blkdiag(I, M) of order 2 m;
    D may be None (no damping). A and E are scipy.sparse matrices where
    sparse is asked for, dense arrays (of up to SPARSE_ORDER_LIMIT states)
    otherwise; M, D and K stay as read."""
    import scipy.sparse

    if not isinstance(second_order, (tuple, list)) or len(second_order) != 3:
        raise refuse(function, f"second_order must be (M, D, K); got {second_order!r}.")
    read = square_operator if sparse else dense
    M, D, K = (None if x is None else read(function, x, name)
               for x, name in zip(second_order, "MDK"))
    if M is None or K is None:
        raise refuse(function, "second_order needs M and K; D may be None.")
    m = M.shape[0]
    for name, x in (("M", M), ("D", D), ("K", K)):
        if x is not None and (x.shape[0] != x.shape[1] or x.shape[0] != m):
            raise refuse(function, f"{name} of second_order must be m x m = {m} x {m} like M; "
                         f"got {name} of {_shape(x)}.")
    identity = scipy.sparse.identity(m, format="csc")
    damping = scipy.sparse.csc_matrix((m, m)) if D is None else scipy.sparse.csc_matrix(D)
    A = scipy.sparse.bmat([[None, identity], [-scipy.sparse.csc_matrix(K), -damping]],
                          format="csc")
    E = scipy.sparse.block_diag([identity, scipy.sparse.csc_matrix(M)], format="csc")
    if not sparse:
        A, E = dense(function, A, "A"), dense(function, E, "E")
    return A, E, (M, D, K)


def read_system_argument(function, system, discrete, **options) -> System:
    """A system object, or a tuple (A, B, C[, D[, E]]), as read_system reads it."""
    if is_system_object(system):
        return read_system(function, system, discrete=discrete, **options)
    if isinstance(system, (tuple, list)) and 3 <= len(system) <= 5:
        A, B, C, D, E = (*system, None, None)[:5]
        return read_system(function, A, B, C, D, E, discrete, **options)
    raise refuse(function, "system must be a system object or a tuple (A, B, C), (A, B, C, D) "
                 "or (A, B, C, D, E).")


def zero_d(B: np.ndarray, C: np.ndarray) -> np.ndarray:
    """D = 0 of the size and kind that C and B give."""
    return np.zeros((C.shape[0], B.shape[1]), dtype=np.result_type(B, C, np.float64))
