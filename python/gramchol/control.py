"""Gramian factors, Hankel singular values and model reduction, in the
state-space terms of control engineering.

The system is E x' = A x + B u, y = C x + D u (continuous time, the
default) or E x[k+1] = A x[k] + B u[k], y[k] = C x[k] + D u[k]
(``discrete=True``), with A and E n-by-n, B n-by-m, C p-by-n and D p-by-m.
E is optional (the identity); with E, the Gramians are solved for real data
only. Every function takes, in place of A, a system object (scipy.signal's
StateSpace, lti or dlti, or any object with A, B, C, D and optionally E and
dt attributes); the domain then comes from its dt. scipy.sparse matrices
are converted to dense arrays up to :data:`SPARSE_ORDER_LIMIT` states.

The Gramian factors come from the module without forming the Gramians, so
they stay accurate where the Gramians are only semidefinite. Systems that
are not stable are split at a boundary ``alpha`` into a stable part, which
is reduced, and an unstable part, which is kept whole.
"""

from typing import List, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt
import scipy.linalg

from . import _split
from ._systems import (SPARSE_ORDER_LIMIT, Realization, System, is_system_object, read_system,
                       read_system_argument, refuse, zero_d)
from .low_rank import low_rank_factor
from .core import gramchol
from .errors import PACKAGE_ARGUMENT, GramcholError, GramcholLinAlgError

__all__ = [
    "controllability_factor",
    "observability_factor",
    "hankel_singular_values",
    "balanced_truncation",
    "BalancedTruncation",
    "reduce_states",
    "minimal_realization",
    "rounding_floor",
    "Realization",
    "SPARSE_ORDER_LIMIT",
]

_UNSTABLE = "Quellor:foundation:gramchol4"
_NEARLY_SINGULAR = "Quellor:foundation:SingularLyapChol"
_METHODS = ("truncate", "matchdc")
EPS = np.finfo(float).eps


def _H(m: np.ndarray) -> np.ndarray:
    return m.conj().T


def _singular_e(E: Optional[np.ndarray]) -> bool:
    if E is None or E.size == 0:
        return False
    sigma = np.linalg.svd(E, compute_uv=False)
    return not sigma[-1] > E.shape[0] * EPS * sigma[0]


def _refuse_singular_e(function: str, identifier: str) -> GramcholLinAlgError:
    return GramcholLinAlgError(identifier, f"{function}: E is singular: the pencil (A, E) has an "
                               "infinite eigenvalue. The control functions need a nonsingular E.")


def _solve(function: str, discrete: bool, A, E, B) -> np.ndarray:
    """The module's factor, with its refusals said in state-space terms."""
    try:
        return gramchol("D" if discrete else "C", A, E, B)
    except GramcholError as error:
        if error.identifier not in (_UNSTABLE, _NEARLY_SINGULAR):
            raise
        if _singular_e(E):
            raise _refuse_singular_e(function, error.identifier) from None
        where = "inside the unit circle" if discrete else "in the open left half-plane"
        of = "the pencil (A, E)" if E is not None else "A"
        raise GramcholLinAlgError(
            error.identifier, f"{function}: the system is not stable: every eigenvalue of {of} "
            f"must lie {where} ({error.message}) hankel_singular_values, balanced_truncation "
            "and minimal_realization split off the unstable part.") from None


def _controllability(function, A, B, E, discrete):
    # A Wc E^H + E Wc A^H + B B^H = 0 is the module's equation for (A^H, E^H, B^H).
    return _solve(function, discrete, _H(A), None if E is None else _H(E), _H(B))


def _observability(function, A, C, E, discrete):
    # A^H Wo E + E^H Wo A + C^H C = 0 is the module's own form.
    return _solve(function, discrete, A, E, C)


_ROUTES = ("dense", "low-rank", "auto")


def _route(function: str, method: str, A) -> str:
    """The Gramian route: "auto" is the low-rank one for a scipy.sparse A of
    more than SPARSE_ORDER_LIMIT states, which the dense route does not take."""
    if method not in _ROUTES:
        raise refuse(function, f"method must be one of {', '.join(map(repr, _ROUTES))}; "
                     f"got {method!r}.")
    if method == "auto":
        sparse = getattr(A, "nnz", None) is not None and hasattr(A, "tocsc")
        return "low-rank" if sparse and max(A.shape) > SPARSE_ORDER_LIMIT else "dense"
    return method


def _low_rank(function, A, B, E, discrete):
    """L with X ~ L^H L for the module's equation (A, E, B), refusals in
    state-space terms."""
    try:
        L, _ = low_rank_factor("D" if discrete else "C", A, E, B)
    except GramcholError as error:
        raise type(error)(error.identifier, f"{function}: {error.message}") from None
    return L


def _low_rank_controllability(function, A, B, E, discrete):
    # The module's equation for (A^H, E^H, B^H), as on the dense route.
    return _low_rank(function, _H(A), _H(B), None if E is None else _H(E), discrete)


def _low_rank_observability(function, A, C, E, discrete):
    return _low_rank(function, A, C, E, discrete)


def controllability_factor(A: npt.ArrayLike, B: Optional[npt.ArrayLike] = None,
                           E: Optional[npt.ArrayLike] = None,
                           discrete: Optional[bool] = None, method: str = "auto") -> np.ndarray:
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
    method : {"auto", "dense", "low-rank"}, default "auto"
        The dense route (the module) returns the n x n triangular factor; the
        low-rank route (:func:`low_rank_factor`, for large sparse A and E
        with few inputs) a k x n factor L with Wc ~ L^H L, whose residual
        is certified to 1e-10 relative to ||B B^H||. "auto" takes the
        low-rank route for a scipy.sparse A of more than
        SPARSE_ORDER_LIMIT = 5000 states and the dense one otherwise.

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
    if _route(function, method, A) == "low-rank":
        system = _read(function, A, B=B, E=E, discrete=discrete, needs="B", keep_sparse=True)
        return _low_rank_controllability(function, system.A, system.B, system.E,
                                         system.discrete)
    system = _read(function, A, B=B, E=E, discrete=discrete, needs="B")
    return _controllability(function, system.A, system.B, system.E, system.discrete)


def observability_factor(A: npt.ArrayLike, C: Optional[npt.ArrayLike] = None,
                         E: Optional[npt.ArrayLike] = None,
                         discrete: Optional[bool] = None, method: str = "auto") -> np.ndarray:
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
    method : {"auto", "dense", "low-rank"}, default "auto"
        As for :func:`controllability_factor`: the low-rank route returns a
        k x n factor L with Wo ~ L^H L.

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
    if _route(function, method, A) == "low-rank":
        system = _read(function, A, C=C, E=E, discrete=discrete, needs="C", keep_sparse=True)
        return _low_rank_observability(function, system.A, system.C, system.E, system.discrete)
    system = _read(function, A, C=C, E=E, discrete=discrete, needs="C")
    return _observability(function, system.A, system.C, system.E, system.discrete)


def _read(function, A, B=None, C=None, D=None, E=None, discrete=None, needs="BC",
          keep_sparse=False) -> System:
    """The one place where the Gramian functions read their arguments; on
    the low-rank route (keep_sparse) a sparse A and E stay sparse."""
    system = read_system(function, A, B, C, D, E, discrete, gramians=True,
                         keep_sparse=keep_sparse)
    for name in needs:
        if getattr(system, name) is None:
            raise refuse(function, f"{name} is required.")
    return system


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
    return scipy.linalg.svd(product, compute_uv=False, lapack_driver="gesvd")


class _Balancing:
    """The square-root balancing of a stable part (A, B, C, E): the Gramian
    factors Rc and Ro, the Hankel singular values hsv of Ro E Rc^H, and, when
    a projection is asked for, its singular vectors."""

    def __init__(self, function, part, discrete):
        A, B, C, E = part
        self.part = part
        if A.shape[0] == 0:
            self.Rc = self.Ro = self.product = A
            self.hsv = np.zeros(0)
            self._vectors = (A, np.zeros(0), A)
            return
        self.Rc = _controllability(function, A, B, E, discrete)
        self.Ro = _observability(function, A, C, E, discrete)
        # With E, the Hankel singular values are those of the standard form
        # (E^-1 A, E^-1 B, C): its controllability Gramian is Wc and its
        # observability Gramian E^H Wo E = (Ro E)^H (Ro E).
        product = (self.Ro if E is None else self.Ro @ E) @ _H(self.Rc)
        self.product = product
        self.hsv = hankel_values(product)
        self._vectors = None

    def projection(self, r: int):
        """V, W with W^H E V = I that keep the r leading states balanced."""
        if self._vectors is None:
            # Divide and conquer: its singular values agree with hsv to
            # rounding of hsv[0], which is all the kept states need.
            self._vectors = np.linalg.svd(self.product)
        U, sigma, Vh = self._vectors
        scale = 1.0 / np.sqrt(sigma[:r])
        V = _H(self.Rc) @ (_H(Vh[:r]) * scale)
        W = _H(self.Ro) @ (U[:, :r] * scale)
        return V, W

    def project(self, r: int, A=None):
        """The part's (A, B, C) on the r leading balanced states; another A
        (the part's own, unshifted) may take the part's place."""
        V, W = self.projection(r)
        A0, B, C, _ = self.part
        return _H(W) @ (A0 if A is None else A) @ V, _H(W) @ B, C @ V


class _LowRankBalancing(_Balancing):
    """The square-root balancing on low-rank factors: Lc and Lo (k x n, from
    :func:`low_rank_factor`) in the places of Rc and Ro, so that the product
    Lo E Lc^H and its SVD are small; A and E may be sparse."""

    def __init__(self, function, part, discrete):
        A, B, C, E = part
        self.part = part
        self.Rc = _low_rank_controllability(function, A, B, E, discrete)
        self.Ro = _low_rank_observability(function, A, C, E, discrete)
        self.product = np.asarray((self.Ro if E is None else self.Ro @ E) @ _H(self.Rc))
        self.hsv = hankel_values(self.product)
        self._vectors = None


def _low_rank_only(function, alpha):
    if alpha is not None:
        raise refuse(function, "alpha (the split into stable and unstable parts) is for the "
                     "dense route; the low-rank route needs a stable system.")


def _alpha(function, alpha, discrete: bool) -> float:
    """The boundary of the split: the stability limit by default; another
    boundary may only lie inside the stable region (alpha <= 0, or
    0 < alpha <= 1 in discrete time), since a stable part must be stable."""
    if alpha is None:
        return _split.default_alpha(discrete)
    if discrete:
        fits = np.isscalar(alpha) and np.isreal(alpha) and 0 < alpha <= 1
        if not fits:
            raise refuse(function, f"alpha must be a real number with 0 < alpha <= 1 in "
                         f"discrete time; got {alpha!r}.")
    elif not (np.isscalar(alpha) and np.isreal(alpha) and -np.inf < alpha <= 0):
        raise refuse(function, f"alpha must be a finite real number with alpha <= 0 in "
                     f"continuous time; got {alpha!r}.")
    return float(np.real(alpha))


def _parts(function, system: System, alpha: float):
    """The stable and unstable parts of the system at the boundary alpha."""
    return _split.split(function, system.A, system.B, system.C, system.E, system.discrete, alpha)


def hankel_singular_values(A: npt.ArrayLike, B: Optional[npt.ArrayLike] = None,
                           C: Optional[npt.ArrayLike] = None, E: Optional[npt.ArrayLike] = None,
                           discrete: Optional[bool] = None,
                           alpha: Optional[float] = None, method: str = "auto") -> np.ndarray:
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
    E : (n, n) array_like, optional
    discrete : bool, optional
        From the system object's dt, else False.
    alpha : float, optional
        The boundary between the stable and the unstable part: eigenvalues
        with real part (modulus, in discrete time) below alpha are stable.
        None is the stability limit, 0 (1 in discrete time). Eigenvalues
        closer to the boundary than about 1e-7 of their distance from alpha,
        or nearer to alpha than 1e-7 of the system's frequency scale, count
        as unstable: a marginal mode is computed that far off the boundary.
    method : {"auto", "dense", "low-rank"}, default "auto"
        The Gramian factors' route, as for :func:`controllability_factor`
        ("auto": low-rank for a scipy.sparse A of more than
        SPARSE_ORDER_LIMIT states). The low-rank route needs a stable system
        (no alpha) and gives the values of its factors, min(kc, ko) of
        them: those above about 1e-10 times the largest agree with the dense
        route's; the smaller ones it leaves out or only estimates.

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
    if _route(function, method, A) == "low-rank":
        _low_rank_only(function, alpha)
        system = _read(function, A, B=B, C=C, E=E, discrete=discrete, keep_sparse=True)
        part = (system.A, system.B, system.C, system.E)
        return _LowRankBalancing(function, part, system.discrete).hsv
    system = _read(function, A, B=B, C=C, E=E, discrete=discrete)
    parts = _parts(function, system, _alpha(function, alpha, system.discrete))
    return _Balancing(function, parts.stable, system.discrete).hsv


class BalancedTruncation(tuple):
    """A reduced model (A, B, C, D) and the Hankel singular values of the full
    model's stable part.

    Unpacks as ``Ar, Br, Cr, Dr, hsv``. The reduced model is in standard
    form (its E is the identity): its first ``order - unstable_order`` states
    are the reduced stable part, the last ``unstable_order`` states the
    unstable part of the full model, kept whole. With method "truncate", the
    stable part is balanced in continuous time: both its Gramians are
    diag(hsv[:r]); in discrete time that holds at the numerically minimal
    order. ``system`` is the reduced model as the kind of system that was
    reduced (a scipy StateSpace for a scipy system, a :class:`Realization`
    otherwise).
    """

    def __new__(cls, A, B, C, D, hsv, unstable_order=0, method="truncate", dt=None, build=None):
        model = super().__new__(cls, (A, B, C, D, hsv))
        model.unstable_order = unstable_order
        model.method = method
        model.dt = dt
        model._build = build
        return model

    def __reduce__(self):
        return (type(self), (*self, self.unstable_order, self.method, self.dt))

    A = property(lambda self: self[0], doc="(r, r) ndarray")
    B = property(lambda self: self[1], doc="(r, m) ndarray")
    C = property(lambda self: self[2], doc="(p, r) ndarray")
    D = property(lambda self: self[3], doc="(p, m) ndarray")
    hsv = property(lambda self: self[4], doc="(ns,) ndarray: the stable part's values")

    @property
    def order(self) -> int:
        """The reduced order r, both parts together."""
        return self.A.shape[0]

    @property
    def discrete(self) -> bool:
        return self.dt is not None

    @property
    def error_bound(self) -> float:
        """2 (hsv[k] + ... + hsv[ns-1]), k = order - unstable_order: a bound on
        the largest gain of the error G - Gr over all frequencies."""
        return float(2 * self.hsv[self.order - self.unstable_order:].sum())

    @property
    def system(self):
        """The reduced model as the kind of system that was reduced."""
        build = self._build or (lambda A, B, C, D: Realization(A, B, C, D, dt=self.dt))
        return build(*self[:4])

    def __repr__(self) -> str:
        return (f"BalancedTruncation(order {self.order}, of it unstable {self.unstable_order}, "
                f"method {self.method!r}, error bound {self.error_bound:.3e})")


def _orders(function, ns: int, nu: int, hsv, order, tol) -> List[int]:
    """The stable part's orders to reduce to, one per asked order.

    States whose values are at rounding level relative to the largest
    cannot be balanced (their scaling by hsv^-1/2 is not defined in floating
    point); they are always dropped."""
    keep = int(np.count_nonzero(hsv > rounding_floor(hsv)))
    if tol is not None:
        if not (np.isscalar(tol) and tol >= 0):
            raise refuse(function, f"tol must be a non-negative number; got {tol!r}.")
        keep = min(keep, int(np.count_nonzero(hsv > tol)))
    if order is None:
        return [keep]
    orders = order if isinstance(order, (list, tuple, np.ndarray)) else [order]
    result = []
    for r in orders:
        if isinstance(r, bool) or not isinstance(r, (int, np.integer)) or not nu <= r <= ns + nu:
            what = (f"from {nu} (the unstable part's order) to n = {ns + nu}" if nu else
                    f"from 0 to n = {ns}")
            raise refuse(function, f"order must be an integer {what}; got {r!r}.")
        result.append(min(keep, int(r) - nu))
    return result


def _residualize(A, B, C, D, keep, drop, discrete, function):
    """Removes the states drop by setting their derivative (their change, in
    discrete time) to zero: the DC gain G(0) (G(1)) stays exact.

        Ar = A11 + A12 M^-1 A21, Br = B1 + A12 M^-1 B2,
        Cr = C1 + C2 M^-1 A21,   Dr = D + C2 M^-1 B2,

    with M = -A22 (continuous time) or I - A22 (discrete time)."""
    A11, A12 = A[np.ix_(keep, keep)], A[np.ix_(keep, drop)]
    A21, A22 = A[np.ix_(drop, keep)], A[np.ix_(drop, drop)]
    M = (np.eye(len(drop)) if discrete else 0) - A22
    if len(drop) == 0:
        return A11, B[keep], C[:, keep], D.copy()
    if not np.linalg.cond(M) < 1 / EPS:
        raise GramcholLinAlgError(
            PACKAGE_ARGUMENT, f"{function}: method 'matchdc' needs the removed states' "
            "block A22 to have no eigenvalue at the DC point (0 in continuous time, 1 in "
            "discrete time); it has one, numerically.")
    X = scipy.linalg.lu_solve(scipy.linalg.lu_factor(M), np.hstack([A21, B[drop]]))
    XA, XB = X[:, :len(keep)], X[:, len(keep):]
    return A11 + A12 @ XA, B[keep] + A12 @ XB, C[:, keep] + C[:, drop] @ XA, D + C[:, drop] @ XB


def _method(function, method):
    if method not in _METHODS:
        raise refuse(function, f"method must be one of {', '.join(map(repr, _METHODS))}; "
                     f"got {method!r}.")
    return method


def _join(stable, unstable, D):
    """One model from the reduced stable part and the unstable part."""
    (As, Bs, Cs), (Au, Bu, Cu) = stable, unstable
    ks, ku = As.shape[0], Au.shape[0]
    dtype = np.result_type(As, Au)
    A = np.zeros((ks + ku, ks + ku), dtype=dtype)
    A[:ks, :ks], A[ks:, ks:] = As, Au
    return A, np.vstack([Bs, Bu]), np.hstack([Cs, Cu]), D


def balanced_truncation(A: npt.ArrayLike, B: Optional[npt.ArrayLike] = None,
                        C: Optional[npt.ArrayLike] = None, D: Optional[npt.ArrayLike] = None,
                        E: Optional[npt.ArrayLike] = None,
                        order: Union[None, int, Sequence[int]] = None,
                        tol: Optional[float] = None, discrete: Optional[bool] = None,
                        alpha: Optional[float] = None, method: str = "truncate",
                        gramians: str = "auto") -> Union[BalancedTruncation,
                                                         List[BalancedTruncation]]:
    """A reduced model by balanced truncation or singular perturbation.

    The square-root method (Laub; Tombs and Postlethwaite) on the Gramian
    factors of the stable part: with Wc = Rc^H Rc, Wo = Ro^H Ro and the
    singular value decomposition Ro E Rc^H = U diag(hsv) V^H, the k kept
    states are x = Vk z with Vk = Rc^H V[:, :k] S^-1/2 and
    Wk = Ro^H U[:, :k] S^-1/2, S = diag(hsv[:k]), and

    - method "truncate": Ar = Wk^H A Vk, Br = Wk^H B, Cr = C Vk, Dr = D
      (Wk^H E Vk = I, so the reduced model needs no E);
    - method "matchdc": the same balanced realization at the numerically
      minimal order, with the states beyond k removed by singular
      perturbation (their derivatives set to zero; in discrete time their
      changes), so that the DC gain G(0) (G(1) in discrete time) is kept
      exactly.

    Either way, the error of the stable part obeys
    max over frequencies of ||G - Gr||_2 <= 2 (hsv[k] + ... + hsv[ns-1]),
    in continuous and in discrete time (Enns; Glover; Liu and Anderson for
    singular perturbation). A system that is not stable is split at alpha
    first (an ordered Schur form and one Sylvester equation): the unstable
    part is kept whole, so G - Gr is the stable part's error alone.

    Parameters
    ----------
    A : (n, n) array_like or system object
        A system object supplies B, C, D, E and the domain.
    B : (n, m) array_like
    C : (p, n) array_like
    D : (p, m) array_like, optional
        Zero when None.
    E : (n, n) array_like, optional
        Nonsingular; real data only.
    order : int or sequence of int, optional
        The reduced order r, counting the unstable part's states; a list of
        orders gives one model for each, from one pair of Gramian factors
        and one SVD.
    tol : float, optional
        Keep the stable states whose Hankel singular value exceeds tol.
    discrete : bool, optional
        From the system object's dt, else False.
    alpha : float, optional
        The stability boundary of the split; see
        :func:`hankel_singular_values`.
    method : {"truncate", "matchdc"}, default "truncate"
    gramians : {"auto", "dense", "low-rank"}, default "auto"
        The Gramian factors' route, as ``method`` of
        :func:`controllability_factor` ("auto": low-rank for a scipy.sparse
        A of more than SPARSE_ORDER_LIMIT states). On the low-rank route the
        square-root method runs on the thin factors Lc, Lo (k x n): A and E
        stay sparse, the SVD is of the small Lo E Lc^H, and the system must
        be stable (no alpha). hsv then holds min(kc, ko) values, and the
        error bound leaves out those below about 1e-10 times the largest.

    With neither order nor tol, the model is reduced to its numerically
    minimal order. Whatever is asked, values at rounding level (below
    :func:`rounding_floor`) are dropped, so r may come out lower than
    ``order``; with both, r is the smaller of the two choices.

    Returns
    -------
    BalancedTruncation, or a list of them for a list of orders
        (A, B, C, D, hsv) with ``order``, ``unstable_order``,
        ``error_bound`` and ``system``.

    Raises
    ------
    GramcholValueError
        Shapes that do not fit, or an order, tol, alpha or method out of range.
    GramcholLinAlgError
        A singular E, or a nearly singular Gramian equation.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> A = np.diag([-1.0, -10.0, -100.0])
    >>> B = np.ones((3, 1)); C = np.ones((1, 3))
    >>> reduced = gramchol.balanced_truncation(A, B, C, order=1)
    >>> reduced.A.shape, reduced.error_bound < 0.1
    ((1, 1), True)
    >>> matched = gramchol.balanced_truncation(A, B, C, order=1, method="matchdc")
    >>> dc = matched.D - matched.C @ np.linalg.solve(matched.A, matched.B)  # G(0) = 1.11
    >>> round(float(dc[0, 0]), 12)
    1.11
    """
    function = "balanced_truncation"
    method = _method(function, method)
    if _route(function, gramians, A) == "low-rank":
        _low_rank_only(function, alpha)
        system = _read(function, A, B=B, C=C, D=D, E=E, discrete=discrete, keep_sparse=True)
        part = (system.A, system.B, system.C, system.E)
        balancing = _LowRankBalancing(function, part, system.discrete)
        ns, nu = system.A.shape[0], 0
        dtype = np.result_type(system.B, system.C)
        unstable = (np.zeros((0, 0), dtype), np.zeros((0, system.B.shape[1]), dtype),
                    np.zeros((system.C.shape[0], 0), dtype))
    else:
        system = _read(function, A, B=B, C=C, D=D, E=E, discrete=discrete)
        parts = _parts(function, system, _alpha(function, alpha, system.discrete))
        balancing = _Balancing(function, parts.stable, system.discrete)
        ns, nu = parts.stable.order, parts.unstable.order
        unstable = parts.unstable.standard_form()
    D = zero_d(system.B, system.C) if system.D is None else system.D
    hsv = balancing.hsv
    orders = _orders(function, ns, nu, hsv, order, tol)
    if method == "matchdc":
        k = int(np.count_nonzero(hsv > rounding_floor(hsv)))
        balanced = balancing.project(k)
    models = []
    for r in orders:
        if method == "truncate":
            stable, Dr = balancing.project(r), D.copy()
        else:
            Ab, Bb, Cb = balanced
            Ar, Br, Cr, Dr = _residualize(Ab, Bb, Cb, D, np.arange(r), np.arange(r, k),
                                          system.discrete, function)
            stable = (Ar, Br, Cr)
        models.append(BalancedTruncation(*_join(stable, unstable, Dr), hsv, nu, method,
                                         system.dt, system.build))
    if isinstance(order, (list, tuple, np.ndarray)):
        return models
    return models[0]


def reduce_states(system, states: npt.ArrayLike, method: str = "truncate",
                  discrete: Optional[bool] = None):
    """The system with the named states removed.

    Parameters
    ----------
    system : system object, or a tuple (A, B, C), (A, B, C, D) or (A, B, C, D, E)
        Any realization; it need not be stable or balanced. With E, the
        states are those of E x' = A x + B u, and the model is brought to
        the standard form (E^-1 A, E^-1 B, C) first.
    states : int, sequence of int, or boolean mask of length n
        The states to remove (indices from 0, negative ones from the end).
    method : {"truncate", "matchdc"}, default "truncate"
        "truncate" deletes the states; "matchdc" sets their derivatives
        (their changes, in discrete time) to zero and so keeps the DC gain
        G(0) (G(1)); the removed states' block A22 must then have no
        eigenvalue at 0 (at 1).
    discrete : bool, optional
        From the system object's dt, else False.

    Returns
    -------
    The reduced model as the kind of system given: a scipy StateSpace for a
    scipy system, a :class:`Realization` (A, B, C, D) otherwise.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> A = np.diag([-1.0, -100.0]); B = np.ones((2, 1)); C = np.ones((1, 2))
    >>> Ar, Br, Cr, Dr = gramchol.reduce_states((A, B, C), [1], method="matchdc")
    >>> float(Dr[0, 0] - Cr[0, 0] * Br[0, 0] / Ar[0, 0])  # G(0) = 1 + 1/100
    1.01
    """
    function = "reduce_states"
    model = read_system_argument(function, system, discrete)
    method = _method(function, method)
    A, B, C = model.A, model.B, model.C
    if model.E is not None:
        A, B = _standard_form(function, A, B, model.E)
    n = A.shape[0]
    drop = _state_indices(function, states, n)
    keep = np.setdiff1d(np.arange(n), drop)
    D = zero_d(B, C) if model.D is None else model.D
    if method == "truncate":
        reduced = A[np.ix_(keep, keep)], B[keep], C[:, keep], D.copy()
    else:
        reduced = _residualize(A, B, C, D, keep, drop, model.discrete, function)
    return model.build(*reduced)


def _standard_form(function, A, B, E):
    if _singular_e(E):
        raise _refuse_singular_e(function, PACKAGE_ARGUMENT)
    lu = scipy.linalg.lu_factor(E)
    return scipy.linalg.lu_solve(lu, A), scipy.linalg.lu_solve(lu, B)


def _state_indices(function, states, n) -> np.ndarray:
    s = np.asarray(states)
    if s.dtype == bool:
        if s.shape != (n,):
            raise refuse(function, f"a boolean mask of states must have n = {n} elements; "
                         f"got {s.shape}.")
        return np.flatnonzero(s)
    s = s.reshape(-1)
    if s.size and (s.dtype.kind not in "iu" or np.any(s < -n) or np.any(s >= n)):
        raise refuse(function, f"states must be integers from {-n} to {n - 1}; got {states!r}.")
    return np.unique(np.where(s < 0, s + n, s).astype(int))


def minimal_realization(A: npt.ArrayLike, B: Optional[npt.ArrayLike] = None,
                        C: Optional[npt.ArrayLike] = None, D: Optional[npt.ArrayLike] = None,
                        E: Optional[npt.ArrayLike] = None, tol: Optional[float] = None,
                        discrete: Optional[bool] = None, alpha: Optional[float] = None):
    """The system without its uncontrollable and unobservable modes, numerically.

    The system is split at alpha (see :func:`hankel_singular_values`) into
    its stable and unstable parts, which have no modes in common. The stable
    part keeps the states whose Hankel singular value exceeds tol hsv[0]: it
    comes back balanced, and its transfer function changes by at most
    2 (sum of the removed values). The unstable part is shifted to a stable one,
    A - beta E with beta beyond its eigenvalues (a shift moves no mode
    between controllable and uncontrollable, nor observable and
    unobservable), whose balancing projection, applied to the unshifted
    part, removes its hidden modes the same way. The transfer function is
    unchanged up to terms of the size of the removed values.

    Parameters
    ----------
    A : (n, n) array_like or system object
    B, C, D, E : array_like, optional
        As for :func:`balanced_truncation`; D is zero when None.
    tol : float, optional
        Relative to the largest Hankel singular value of each part; default
        sqrt(eps), about 1.5e-8. A hidden mode is hidden only up to rounding
        errors of the data, which stiff or badly conditioned realizations
        raise far above the rounding floor n eps.
    discrete : bool, optional
    alpha : float, optional

    Returns
    -------
    The minimal model in standard form, as the kind of system given.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> A = np.diag([-1.0, -2.0, 3.0]); B = np.array([[1.0], [0.0], [1.0]])
    >>> C = np.array([[1.0, 1.0, 0.0]])  # mode -2 unreachable, mode 3 unseen
    >>> gramchol.minimal_realization(A, B, C).A.shape
    (1, 1)
    """
    function = "minimal_realization"
    system = _read(function, A, B=B, C=C, D=D, E=E, discrete=discrete)
    if tol is not None and not (np.isscalar(tol) and tol >= 0):
        raise refuse(function, f"tol must be a non-negative number; got {tol!r}.")
    D = zero_d(system.B, system.C) if system.D is None else system.D
    parts = _parts(function, system, _alpha(function, alpha, system.discrete))
    reduced = []
    for part, discrete_part in ((parts.stable, system.discrete), (parts.unstable, False)):
        if part.order == 0:
            reduced.append(part.standard_form())
            continue
        shifted = part
        if part is parts.unstable:
            shifted = part._replace(A=part.A - _stabilising_shift(part)
                                    * (np.eye(part.order) if part.E is None else part.E))
        balancing = _Balancing(function, shifted, discrete_part)
        hsv = balancing.hsv
        relative = np.sqrt(EPS) if tol is None else tol
        limit = max(rounding_floor(hsv), relative * (hsv[0] if hsv.size else 0.0))
        k = int(np.count_nonzero(hsv > limit))
        reduced.append(balancing.project(k, A=part.A))
    return system.build(*_join(reduced[0], reduced[1], D.copy()))


def _stabilising_shift(part) -> float:
    """beta that moves the part's poles into the open left half-plane by
    about their own size: the norm of the part's standard form (or 1 for a
    zero one). A shift far beyond that would leave the Gramians with the
    higher Krylov directions scaled down by (|lambda| / beta)^k, and hidden
    modes could no longer be told from reachable ones."""
    A = part.standard_form()[0]
    poles = np.linalg.eigvals(A)
    scale = max(np.max(np.abs(poles)), np.linalg.norm(A)) or 1.0
    return float(np.max(poles.real) + scale)
