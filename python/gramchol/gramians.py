"""Gramians, their factors and the Hankel singular values, in the state-space
terms of control engineering.

The system is E x' = A x + B u, y = C x + D u (continuous time, the
default) or E x[k+1] = A x[k] + B u[k], y[k] = C x[k] + D u[k]
(``discrete=True``), with A and E n-by-n, B n-by-m, C p-by-n and D p-by-m.
E is keyword-only and optional (the identity); with E, the Gramians are
solved for real data only. Every function takes, in place of A, a system
object (scipy.signal's StateSpace, lti or dlti, or any object with A, B, C,
D and optionally E and dt attributes); the domain then comes from its dt.

The Gramian factors come either from the module (the dense route: the n x n
triangular factor, without forming the Gramian, so it stays accurate where
the Gramian is only semidefinite) or from :func:`low_rank_factor` (the
low-rank route: a k x n factor for large sparse A and E with few inputs or
outputs). The route is chosen in one place, :func:`choose_route`.
"""

from typing import NamedTuple, Optional

import numpy as np
import numpy.typing as npt
import scipy.linalg

from . import _split
from ._systems import (SPARSE_ORDER_LIMIT, System, first_order_form, read_system,
                       read_system_argument)
from .core import gramchol
from .errors import GramcholError, identifier_of, module_error, named_error
from .low_rank import low_rank_factor

__all__ = [
    "controllability_factor",
    "observability_factor",
    "gramian",
    "hankel_singular_values",
    "rounding_floor",
    "ROUTES",
]

ROUTES = ("auto", "dense", "low-rank")
EPS = np.finfo(float).eps


def H(m):
    return m.conj().T


def choose_route(function: str, route: str, A, second_order=None) -> str:
    """The Gramian route, the one place where it is chosen: "auto" is the
    low-rank route for a scipy.sparse A of more than SPARSE_ORDER_LIMIT
    states, which the dense route does not take, and for a second-order
    model of more than that many first-order states; the dense one otherwise."""
    if route not in ROUTES:
        raise named_error("invalidArgument", f"{function}: route must be one of "
                          f"{', '.join(map(repr, ROUTES))}; got {route!r}.")
    if route != "auto":
        return route
    if second_order is not None:
        M = second_order[0] if isinstance(second_order, (tuple, list)) and second_order else None
        return "low-rank" if 2 * getattr(M, "shape", (0,))[0] > SPARSE_ORDER_LIMIT else "dense"
    sparse = getattr(A, "nnz", None) is not None and hasattr(A, "tocsc")
    return "low-rank" if sparse and max(A.shape) > SPARSE_ORDER_LIMIT else "dense"


def read(function: str, A, B=None, C=None, D=None, E=None, discrete=None, *, route="dense",
         needs="BC", second_order=None) -> System:
    """The arguments of a Gramian function: on the low-rank route a sparse A
    and E stay sparse. A second-order model (M, D, K) comes in place of A
    and E, which are then its first-order form."""
    if second_order is None:
        return read_system(function, A, B, C, D, E, discrete, needs=needs, gramians=True,
                           keep_sparse=route == "low-rank")
    if A is not None or E is not None:
        raise named_error("invalidArgument", f"{function}: second_order=(M, D, K) comes in "
                          "place of A and E; pass A=None.")
    A, E, parts = first_order_form(function, second_order, route == "low-rank")
    system = read_system(function, A, B, C, D, E, discrete, needs=needs, gramians=True,
                         keep_sparse=route == "low-rank")
    return system._replace(second_order=parts)


def _singular_e(E) -> bool:
    if E is None or E.size == 0:
        return False
    sigma = np.linalg.svd(E, compute_uv=False)
    return not sigma[-1] > E.shape[0] * EPS * sigma[0]


def _dense_factor(function: str, discrete: bool, A, E, B) -> np.ndarray:
    """The module's factor for its equation (A, E, B), with its refusals in
    state-space terms."""
    try:
        return gramchol("D" if discrete else "C", A, E, B)
    except GramcholError as error:
        if error.identifier not in (identifier_of("notStable"), identifier_of("nearlySingular")):
            raise
        if _singular_e(E):
            raise _split.singular_e(function) from None
        where = "inside the unit circle" if discrete else "in the open left half-plane"
        of = "the pencil (A, E)" if E is not None else "A"
        raise module_error(error.identifier, error.message, (
            f"{function}: the system is not stable: every eigenvalue of {of} must lie {where}. "
            "hankel_singular_values, balanced_truncation and minimal_realization split off "
            "the unstable part.")) from None


def _low_rank_factor(function: str, discrete: bool, A, E, B, second_order=None) -> np.ndarray:
    """L with X ~ L^H L for the module's equation (A, E, B), from the
    low-rank solver (through the order-m matrices of a second-order model
    where there is one); its refusals name the function."""
    try:
        if second_order is not None:
            L, _ = low_rank_factor("D" if discrete else "C", None, None, B,
                                   second_order=second_order)
        else:
            L, _ = low_rank_factor("D" if discrete else "C", A, E, B)
    except GramcholError as error:
        raise type(error)(error.identifier, f"{function}: {error.message}") from None
    return L


def factor(function: str, kind: str, system: System, route: str) -> np.ndarray:
    """The factor R of the controllability (kind "c") or observability ("o")
    Gramian W = R^H R of the system's stable (A, B, C, E), by route."""
    A, E = system.A, system.E
    if route == "low-rank" and system.second_order is not None:
        # The second-order model's pencil, or its transpose for Wc.
        M, D, K = system.second_order
        if kind == "c":
            return _low_rank_factor(function, system.discrete, None, None, H(system.B),
                                    (M, D, K, True))
        return _low_rank_factor(function, system.discrete, None, None, system.C, (M, D, K))
    solve = _low_rank_factor if route == "low-rank" else _dense_factor
    if kind == "c":
        # A Wc E^H + E Wc A^H + B B^H = 0 is the module's equation for (A^H, E^H, B^H).
        return solve(function, system.discrete, H(A), None if E is None else H(E), H(system.B))
    # A^H Wo E + E^H Wo A + C^H C = 0 is the module's own form.
    return solve(function, system.discrete, A, E, system.C)


def controllability_factor(A: npt.ArrayLike, B: Optional[npt.ArrayLike] = None, *,
                           E: Optional[npt.ArrayLike] = None, discrete: Optional[bool] = None,
                           route: str = "auto", second_order=None) -> np.ndarray:
    """The upper triangular factor R of the controllability Gramian Wc = R^H R.

    Wc solves

    - continuous time: A Wc E^H + E Wc A^H + B B^H = 0,
    - discrete time:   A Wc A^H - E Wc E^H + B B^H = 0,

    with E = I when E is None. The system must be stable.

    Parameters
    ----------
    A : (n, n) array_like or system object
        A system object supplies B, E and the domain.
    B : (n, m) array_like
        The input matrix; a 1-D B is one input.
    E : (n, n) array_like, optional
        Nonsingular; real data only.
    discrete : bool, optional
        Discrete time; from the system object's dt, else False.
    route : {"auto", "dense", "low-rank"}, default "auto"
        The dense route (the module) returns the n x n triangular factor; the
        low-rank route (:func:`low_rank_factor`, for large sparse A and E
        with few inputs) a k x n factor L with Wc ~ L^H L, whose residual
        is certified to 1e-10 relative to ||B B^H||. "auto" takes the
        low-rank route for a scipy.sparse A of more than
        SPARSE_ORDER_LIMIT = 5000 states and the dense one otherwise.
    second_order : (M, D, K), optional
        A second-order model M q'' + D q' + K q (m x m each, sparse or
        dense; D None for no damping) in place of A and E, which must be
        None: its first-order form x = (q, q'), A = [0 I; -K -D],
        E = blkdiag(I, M), of order n = 2 m. On the low-rank route each
        shift is solved through the order-m matrix s^2 M - s D + K
        (``second_order`` of :func:`low_rank_factor`).

    Returns
    -------
    R : (n, n) ndarray, or (k, n) on the low-rank route
        Upper triangular (dense route); float64, or complex128 for complex
        data. The signs of its diagonal are not part of the result (R^H R is).

    Raises
    ------
    GramcholValueError
        Shapes that do not fit (the message gives expected and received shapes).
    GramcholLinAlgError
        An unstable system, a singular E, or a nearly singular equation.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> A = np.array([[-1.0, 1.0], [0.0, -2.0]])
    >>> B = np.array([[0.0], [1.0]])
    >>> R = gramchol.controllability_factor(A, B)
    >>> Wc = R.T @ R
    >>> bool(np.allclose(A @ Wc + Wc @ A.T, -B @ B.T))
    True
    """
    function = "controllability_factor"
    route = choose_route(function, route, A, second_order)
    system = read(function, A, B, E=E, discrete=discrete, route=route, needs="B",
                  second_order=second_order)
    return factor(function, "c", system, route)


def observability_factor(A: npt.ArrayLike, C: Optional[npt.ArrayLike] = None, *,
                         E: Optional[npt.ArrayLike] = None, discrete: Optional[bool] = None,
                         route: str = "auto", second_order=None) -> np.ndarray:
    """The upper triangular factor R of the observability Gramian Wo = R^H R.

    Wo solves

    - continuous time: A^H Wo E + E^H Wo A + C^H C = 0,
    - discrete time:   A^H Wo A - E^H Wo E + C^H C = 0,

    with E = I when E is None. The system must be stable.

    Parameters
    ----------
    A : (n, n) array_like or system object
    C : (p, n) array_like
        The output matrix; a 1-D C is one output.
    E : (n, n) array_like, optional
        Nonsingular; real data only.
    discrete : bool, optional
        Discrete time; from the system object's dt, else False.
    route : {"auto", "dense", "low-rank"}, default "auto"
        As for :func:`controllability_factor`: the low-rank route returns a
        k x n factor L with Wo ~ L^H L.
    second_order : (M, D, K), optional
        A second-order model M q'' + D q' + K q (m x m each, sparse or
        dense; D None for no damping) in place of A and E, which must be
        None: its first-order form x = (q, q'), A = [0 I; -K -D],
        E = blkdiag(I, M), of order n = 2 m. On the low-rank route each
        shift is solved through the order-m matrix s^2 M - s D + K
        (``second_order`` of :func:`low_rank_factor`).

    Returns
    -------
    R : (n, n) ndarray, or (k, n) on the low-rank route
        Upper triangular (dense route); the signs of its diagonal are not
        part of the result.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> A = np.array([[-1.0, 1.0], [0.0, -2.0]])
    >>> C = np.array([[1.0, 0.0]])
    >>> R = gramchol.observability_factor(A, C)
    >>> Wo = R.T @ R
    >>> bool(np.allclose(A.T @ Wo + Wo @ A, -C.T @ C))
    True
    """
    function = "observability_factor"
    route = choose_route(function, route, A, second_order)
    system = read(function, A, C=C, E=E, discrete=discrete, route=route, needs="C",
                  second_order=second_order)
    return factor(function, "o", system, route)


def gramian(system, kind: str, *, discrete: Optional[bool] = None) -> np.ndarray:
    """The controllability (``kind="c"``) or observability (``"o"``) Gramian W
    itself, n x n, as R^H R from the factor of :func:`controllability_factor`
    or :func:`observability_factor`.

    Parameters
    ----------
    system : system object, or a tuple (A, B, C), (A, B, C, D) or (A, B, C, D, E)
        A stable system (with E: real data and E nonsingular).
    kind : {"c", "o"}
        "c": A W E^H + E W A^H + B B^H = 0 (discrete: A W A^H - E W E^H + B B^H = 0);
        "o": A^H W E + E^H W A + C^H C = 0 (discrete: A^H W A - E^H W E + C^H C = 0).
    discrete : bool, optional
        The domain of a tuple; a system object brings its own.

    Returns
    -------
    W : (n, n) ndarray
        Hermitian and positive semidefinite. For a large sparse system, whose
        W is a dense n x n array, the factor functions' low-rank route gives
        L with W ~ L^H L instead.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> A = np.diag([-1.0, -2.0]); B = np.ones((2, 1)); C = np.ones((1, 2))
    >>> Wc = gramchol.gramian((A, B, C), "c")
    >>> bool(np.allclose(A @ Wc + Wc @ A.T, -B @ B.T))
    True
    """
    function = "gramian"
    if kind not in ("c", "o"):
        raise named_error("invalidArgument",
                          f"{function}: kind must be 'c' or 'o'; got {kind!r}.")
    model = read_system_argument(function, system, discrete, needs="B" if kind == "c" else "C",
                                 gramians=True)
    R = factor(function, kind, model, "dense")
    return H(R) @ R


def rounding_floor(hsv: npt.ArrayLike) -> float:
    """n eps hsv[0] for n values: Hankel singular values below it are rounding
    errors of the largest, not properties of the system."""
    hsv = np.asarray(hsv, dtype=float)
    return float(hsv.size * EPS * hsv[0]) if hsv.size else 0.0


def hankel_values(product: np.ndarray) -> np.ndarray:
    """The singular values of Ro E Rc^H: the one computation of the Hankel
    singular values. QR iteration on the bidiagonal form without vectors
    (gesvd, which runs dqds) keeps the small values of graded products,
    which divide and conquer with vectors (gesdd) raises to the rounding
    floor."""
    if product.size == 0:
        return np.zeros(0)
    return scipy.linalg.svd(product, compute_uv=False, lapack_driver="gesvd")


class Balancing:
    """The square-root balancing of a stable part (A, B, C, E): the Gramian
    factors Rc and Ro (n x n on the dense route, k x n on the low-rank one,
    where A and E may be sparse), the Hankel singular values hsv of
    Ro E Rc^H, and, when a projection is asked for, its singular vectors."""

    def __init__(self, function: str, part, discrete: bool, route: str,
                 second_order=None) -> None:
        A, B, C, E = part
        self.part = part
        if A.shape[0] == 0:
            self.Rc = self.Ro = np.zeros((0, 0))
        else:
            system = System(A, B, C, None, E, discrete, None, None, second_order)
            self.Rc = factor(function, "c", system, route)
            self.Ro = factor(function, "o", system, route)
        # With E, the Hankel singular values are those of the standard form
        # (E^-1 A, E^-1 B, C): its controllability Gramian is Wc and its
        # observability Gramian E^H Wo E = (Ro E)^H (Ro E).
        self.product = np.asarray((self.Ro if E is None else self.Ro @ E) @ H(self.Rc))
        self.hsv = hankel_values(self.product)
        self._vectors = None

    def projection(self, r: int):
        """V, W with W^H E V = I that keep the r leading states balanced."""
        if self._vectors is None:
            # Divide and conquer: its singular values agree with hsv to
            # rounding of hsv[0], which is all the kept states need.
            self._vectors = (np.linalg.svd(self.product) if self.product.size else
                             (np.zeros((self.product.shape[0], 0)), np.zeros(0),
                              np.zeros((0, self.product.shape[1]))))
        U, sigma, Vh = self._vectors
        scale = 1.0 / np.sqrt(sigma[:r])
        V = H(self.Rc) @ (H(Vh[:r]) * scale)
        W = H(self.Ro) @ (U[:, :r] * scale)
        return V, W

    def project(self, r: int, A=None):
        """The part's (A, B, C) on the r leading balanced states; another A
        (the part's own, unshifted) may take the part's place."""
        V, W = self.projection(r)
        A0, B, C, _ = self.part
        return np.asarray(H(W) @ (A0 if A is None else A) @ V), H(W) @ B, C @ V


class StablePart(NamedTuple):
    """The balancing of a system's stable part and its unstable part, kept
    whole in standard form."""

    balancing: Balancing
    unstable: tuple  # (Au, Bu, Cu)
    unstable_order: int


def stable_part(function: str, system: System, route: str, alpha) -> StablePart:
    """The system split at alpha, its stable part balanced by route. The
    low-rank route needs a stable system: there is no split of a sparse one."""
    if route == "low-rank":
        if alpha is not None:
            raise named_error("invalidArgument", f"{function}: alpha (the split into stable and "
                              "unstable parts) is for the dense route; the low-rank route needs "
                              "a stable system.")
        part = (system.A, system.B, system.C, system.E)
        dtype = np.result_type(system.B, system.C)
        empty = (np.zeros((0, 0), dtype), np.zeros((0, system.B.shape[1]), dtype),
                 np.zeros((system.C.shape[0], 0), dtype))
        return StablePart(Balancing(function, part, system.discrete, route, system.second_order),
                          empty, 0)
    parts = _split.split(function, system.A, system.B, system.C, system.E, system.discrete,
                         _split.boundary_alpha(function, alpha, system.discrete))
    return StablePart(Balancing(function, parts.stable, system.discrete, route),
                      parts.unstable.standard_form(), parts.unstable.order)


def hankel_singular_values(A: npt.ArrayLike, B: Optional[npt.ArrayLike] = None,
                           C: Optional[npt.ArrayLike] = None, D: Optional[npt.ArrayLike] = None,
                           *, E: Optional[npt.ArrayLike] = None, discrete: Optional[bool] = None,
                           alpha: Optional[float] = None, route: str = "auto",
                           second_order=None) -> np.ndarray:
    """The Hankel singular values of the stable part of a system, largest first.

    They are the singular values of Ro E Rc^H, where Rc and Ro are the
    Gramian factors of the stable part (Wc = Rc^H Rc, Wo = Ro^H Ro); that
    is, the square roots of the eigenvalues of Wc E^H Wo E, computed without
    forming that product, so that small values keep their accuracy relative
    to the largest where the data allow it. Values below about n eps hsv[0]
    (:func:`rounding_floor`) are at the rounding level of the largest: a
    perturbation of the data by rounding errors can move them by that much,
    so they say no more than that the state is negligible.
    :func:`balanced_truncation` reports exactly these values.

    Parameters
    ----------
    A : (n, n) array_like or system object
    B : (n, m) array_like
    C : (p, n) array_like
    D : (p, m) array_like, optional
        Accepted so that (A, B, C, D) can be passed as it is; the values do
        not depend on it.
    E : (n, n) array_like, optional
    discrete : bool, optional
        From the system object's dt, else False.
    alpha : float, optional
        The boundary between the stable and the unstable part: eigenvalues
        with real part (modulus, in discrete time) below alpha are stable;
        alpha <= 0 (0 < alpha <= 1 in discrete time). None is the stability
        limit, 0 (1 in discrete time). Eigenvalues closer to the boundary
        than about 1e-7 of their distance from alpha, or nearer to alpha
        than 1e-7 of the system's frequency scale, count as unstable: a
        marginal mode is computed that far off the boundary.
    route : {"auto", "dense", "low-rank"}, default "auto"
        The Gramian factors' route, as for :func:`controllability_factor`
        ("auto": low-rank for a scipy.sparse A of more than
        SPARSE_ORDER_LIMIT states). The low-rank route needs a stable system
        (no alpha) and gives the values of its factors, min(kc, ko) of
        them, which agree with the dense route's to about the factors'
        certified residual (1e-10) times the conditioning of the Gramian
        equations: within 1e-8 of the largest on a lightly damped chain of
        order 80 (python/tests/test_control_edges.py). Values below that it
        leaves out or only estimates.
    second_order : (M, D, K), optional
        A second-order model M q'' + D q' + K q (m x m each, sparse or
        dense; D None for no damping) in place of A and E, which must be
        None: its first-order form x = (q, q'), A = [0 I; -K -D],
        E = blkdiag(I, M), of order n = 2 m. On the low-rank route each
        shift is solved through the order-m matrix s^2 M - s D + K
        (``second_order`` of :func:`low_rank_factor`).

    Returns
    -------
    hsv : (ns,) ndarray
        Real, non-negative, in decreasing order; ns is the order of the
        stable part (n for a stable system), or min(kc, ko) on the low-rank
        route.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> A = np.diag([-1.0, -2.0])
    >>> hsv = gramchol.hankel_singular_values(A, [[1.0], [1.0]], [[1.0, 1.0]])
    >>> hsv.shape
    (2,)
    """
    function = "hankel_singular_values"
    route = choose_route(function, route, A, second_order)
    system = read(function, A, B, C, D, E, discrete, route=route, second_order=second_order)
    return stable_part(function, system, route, alpha).balancing.hsv
