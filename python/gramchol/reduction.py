"""Model reduction: balanced truncation and singular perturbation, the removal
of named states, and minimal realizations.

Systems that are not stable are split at a boundary ``alpha`` into a
stable part, which is reduced, and an unstable part, which is kept whole
(see :mod:`gramchol.gramians` for the systems the functions take).
"""

from typing import List, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt
import scipy.linalg

from . import _split
from ._systems import Realization, read_system_argument, refuse
from .errors import named_error
from .gramians import (EPS, Balancing, H, _singular_e, choose_route, read, rounding_floor,
                       stable_part)

__all__ = [
    "balanced_truncation",
    "BalancedTruncation",
    "reduce_states",
    "minimal_realization",
    "MinimalRealization",
]

_METHODS = ("truncate", "matchdc")


class _ReducedModel(tuple):
    """A model (A, B, C, D) in standard form that a reduction returns, first
    in a tuple of its results: a system object itself, of the domain of
    dt, and ``system`` the model as the kind of system that was reduced (a
    scipy StateSpace for a scipy system, a :class:`Realization` otherwise)."""

    A = property(lambda self: self[0], doc="(r, r) ndarray")
    B = property(lambda self: self[1], doc="(r, m) ndarray")
    C = property(lambda self: self[2], doc="(p, r) ndarray")
    D = property(lambda self: self[3], doc="(p, m) ndarray")
    E = property(lambda self: None, doc="None: the model is in standard form")

    @property
    def order(self) -> int:
        """The order r, both parts together."""
        return self.A.shape[0]

    @property
    def discrete(self) -> bool:
        return self.dt is not None

    @property
    def system(self):
        """The model as the kind of system that was reduced."""
        build = self._build or (lambda A, B, C, D: Realization(A, B, C, D, dt=self.dt))
        return build(*self[:4])


class BalancedTruncation(_ReducedModel):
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
    otherwise); the result is a system object itself.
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

    hsv = property(lambda self: self[4], doc="(ns,) ndarray: the stable part's values")

    @property
    def error_bound(self) -> float:
        """2 (hsv[k] + ... + hsv[ns-1]), k = order - unstable_order: a bound on
        the largest gain of the error G - Gr over all frequencies."""
        return float(2 * self.hsv[self.order - self.unstable_order:].sum())

    def __repr__(self) -> str:
        return (f"BalancedTruncation(order {self.order}, of it unstable {self.unstable_order}, "
                f"method {self.method!r}, error bound {self.error_bound:.3e})")


def _tolerance(function: str, name: str, value) -> Optional[float]:
    if value is None:
        return None
    if isinstance(value, bool) or not (isinstance(value, (int, float, np.integer, np.floating))
                                       and value >= 0):
        raise refuse(function, f"{name} must be a non-negative number; got {value!r}.")
    return float(value)


def _limit(hsv: np.ndarray, tol: Optional[float], rtol: Optional[float]) -> float:
    """The value a kept state's Hankel singular value must exceed: the
    rounding floor, tol, and rtol times the largest value, whichever is the
    largest of those given."""
    sigma1 = hsv[0] if hsv.size else 0.0
    return max(rounding_floor(hsv), tol or 0.0, (rtol or 0.0) * sigma1)


def _refuse_empty(function: str, hsv: np.ndarray, tol: Optional[float], how: str):
    """A tolerance that would remove every state of a part with values above
    the rounding floor is refused: it is most likely one in other units than
    hsv[0]. Asking for no state (rtol >= 1, tol = inf, or what ``how`` says)
    is not refused."""
    raise refuse(function, f"tol = {tol!r} would leave no state: the largest Hankel singular "
                 f"value is {hsv[0]:.6g}. Give a smaller tol, or rtol (relative to that value); "
                 f"{how}")


def _leaves_nothing(hsv: np.ndarray, keep: int, tol: Optional[float],
                    rtol: Optional[float]) -> bool:
    asked = (rtol is not None and rtol >= 1) or tol == np.inf
    return keep == 0 and not asked and bool(np.count_nonzero(hsv > rounding_floor(hsv)))


def _orders(function, ns: int, nu: int, hsv, order, tol, rtol) -> List[int]:
    """The stable part's orders to reduce to, one per asked order.

    States whose values are at rounding level relative to the largest
    cannot be balanced (their scaling by hsv^-1/2 is not defined in floating
    point); they are always dropped."""
    keep = int(np.count_nonzero(hsv > _limit(hsv, tol, rtol)))
    if order is None:
        if _leaves_nothing(hsv, keep, tol, rtol):
            _refuse_empty(function, hsv, tol, "order=0 asks for no state.")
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
        raise named_error("singular", f"{function}: method 'matchdc' needs the removed states' "
                          "block A22 to have no eigenvalue at the DC point (0 in continuous "
                          "time, 1 in discrete time); it has one, numerically.")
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
                        *, E: Optional[npt.ArrayLike] = None,
                        order: Union[None, int, Sequence[int]] = None,
                        tol: Optional[float] = None, rtol: Optional[float] = None,
                        discrete: Optional[bool] = None, alpha: Optional[float] = None,
                        method: str = "truncate", route: str = "auto",
                        second_order=None) -> Union[BalancedTruncation, List[BalancedTruncation]]:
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
    rtol : float, optional
        Keep the stable states whose Hankel singular value exceeds rtol
        times the largest, hsv[0]. With tol too, a state must exceed both.
    discrete : bool, optional
        From the system object's dt, else False.
    alpha : float, optional
        The stability boundary of the split; see
        :func:`hankel_singular_values`.
    method : {"truncate", "matchdc"}, default "truncate"
    route : {"auto", "dense", "low-rank"}, default "auto"
        The Gramian factors' route, as for :func:`controllability_factor`
        ("auto": low-rank for a scipy.sparse A of more than
        SPARSE_ORDER_LIMIT states). On the low-rank route the square-root
        method runs on the thin factors Lc, Lo (k x n): A and E stay sparse,
        the SVD is of the small Lo E Lc^H, and the system must be stable (no
        alpha). hsv then holds min(kc, ko) values, and the error bound
        leaves out those below about 1e-10 times the largest.
    second_order : (M, D, K), optional
        A second-order model M q'' + D q' + K q (m x m each, sparse or
        dense; D None for no damping) in place of A and E, which must be
        None: its first-order form x = (q, q'), A = [0 I; -K -D],
        E = blkdiag(I, M), of order n = 2 m. On the low-rank route each
        shift is solved through the order-m matrix s^2 M - s D + K
        (``second_order`` of :func:`low_rank_factor`).

    With neither order nor a tolerance, the model is reduced to its
    numerically minimal order. Whatever is asked, values at rounding level
    (below :func:`rounding_floor`) are dropped, so r may come out lower than
    ``order``; with both, r is the smaller of the two choices. A tolerance
    that would leave no state (tol >= hsv[0] without an order: most likely
    one in other units) is refused; ``order=0`` asks for no state.

    Returns
    -------
    BalancedTruncation, or a list of them for a list of orders
        (A, B, C, D, hsv) with ``order``, ``unstable_order``,
        ``error_bound`` and ``system``.

    Raises
    ------
    GramcholValueError
        Shapes that do not fit, or an order, tol, rtol, alpha or method out
        of range.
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
    tol, rtol = _tolerance(function, "tol", tol), _tolerance(function, "rtol", rtol)
    route = choose_route(function, route, A, second_order)
    system = read(function, A, B, C, D, E, discrete, route=route, second_order=second_order)
    split = stable_part(function, system, route, alpha)
    balancing, nu = split.balancing, split.unstable_order
    D = system.feedthrough
    hsv = balancing.hsv
    orders = _orders(function, system.order - nu, nu, hsv, order, tol, rtol)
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
        models.append(BalancedTruncation(*_join(stable, split.unstable, Dr), hsv, nu, method,
                                         system.dt, system.build))
    if isinstance(order, (list, tuple, np.ndarray)):
        return models
    return models[0]


def reduce_states(system, states: npt.ArrayLike, *, method: str = "truncate",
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
    D = model.feedthrough
    if method == "truncate":
        reduced = A[np.ix_(keep, keep)], B[keep], C[:, keep], D.copy()
    else:
        reduced = _residualize(A, B, C, D, keep, drop, model.discrete, function)
    return model.build(*reduced)


def _standard_form(function, A, B, E):
    if _singular_e(E):
        raise _split.singular_e(function)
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


class MinimalRealization(_ReducedModel):
    """A minimal model (A, B, C, D) in standard form, and where it was cut.

    Unpacks as ``A, B, C, D``. Its first ``stable_order`` states are the
    kept, balanced states of the stable part, the others those kept of the
    unstable part. ``hsv`` holds the stable part's Hankel singular values
    and ``unstable_hsv`` those of the shifted unstable part (see
    :func:`minimal_realization`); ``cut`` and ``unstable_cut`` are the
    largest value of each that was removed (0 where none was), beside
    ``hsv[stable_order - 1]``, the smallest kept. ``system`` is the model as
    the kind of system given; the result is a system object itself.
    """

    def __new__(cls, A, B, C, D, hsv, unstable_hsv, stable_order, dt=None, build=None):
        model = super().__new__(cls, (A, B, C, D))
        model.hsv, model.unstable_hsv = hsv, unstable_hsv
        model.stable_order = stable_order
        model.dt = dt
        model._build = build
        return model

    def __reduce__(self):
        return (type(self), (*self, self.hsv, self.unstable_hsv, self.stable_order, self.dt))

    @property
    def unstable_order(self) -> int:
        return self.order - self.stable_order

    @property
    def cut(self) -> float:
        """The largest Hankel singular value of the stable part that was removed."""
        return float(self.hsv[self.stable_order]) if self.hsv.size > self.stable_order else 0.0

    @property
    def unstable_cut(self) -> float:
        """The largest value of the shifted unstable part that was removed."""
        k = self.unstable_order
        return float(self.unstable_hsv[k]) if self.unstable_hsv.size > k else 0.0

    def __repr__(self) -> str:
        return (f"MinimalRealization(order {self.order}, of it unstable {self.unstable_order}, "
                f"cut at {self.cut:.3e} of hsv[0] = "
                f"{self.hsv[0] if self.hsv.size else 0.0:.3e})")


def minimal_realization(A: npt.ArrayLike, B: Optional[npt.ArrayLike] = None,
                        C: Optional[npt.ArrayLike] = None, D: Optional[npt.ArrayLike] = None,
                        *, E: Optional[npt.ArrayLike] = None, tol: Optional[float] = None,
                        rtol: Optional[float] = None, discrete: Optional[bool] = None,
                        alpha: Optional[float] = None) -> MinimalRealization:
    """The system without its uncontrollable and unobservable modes, numerically.

    The system is split at alpha (see :func:`hankel_singular_values`) into
    its stable and unstable parts, which have no modes in common. The stable
    part keeps the states whose Hankel singular value exceeds the tolerance:
    it comes back balanced, and its transfer function changes by at most
    2 (sum of the removed values). The unstable part is shifted to a stable one,
    A - beta E with beta beyond its eigenvalues (a shift moves no mode
    between controllable and uncontrollable, nor observable and
    unobservable), whose balancing projection, applied to the unshifted
    part, removes its hidden modes the same way. The transfer function is
    unchanged up to terms of the size of the removed values.

    Parameters
    ----------
    A : (n, n) array_like or system object
    B, C, D : array_like, optional
        As for :func:`balanced_truncation`; D is zero when None.
    E : (n, n) array_like, optional
    tol : float, optional
        The stable part keeps the states whose value exceeds tol.
    rtol : float, optional
        Each part keeps the states whose value exceeds rtol times its
        largest one; default sqrt(eps), about 1.5e-8, when tol is not given.
        A hidden mode is hidden only up to rounding errors of the data,
        which stiff or badly conditioned realizations raise far above the
        rounding floor n eps. The shifted unstable part, whose values scale
        with the shift, is cut by rtol alone (sqrt(eps) by default).
    discrete : bool, optional
    alpha : float, optional

    A tolerance that would remove every state of a stable part with values
    above the rounding floor (tol >= hsv[0]: most likely one in other units)
    is refused; rtol >= 1, or tol = inf, asks for that and is not refused.

    Returns
    -------
    MinimalRealization
        (A, B, C, D) in standard form, with ``hsv``, ``cut`` (the largest
        removed value), ``stable_order``, ``unstable_order`` and ``system``
        (the model as the kind of system given).

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> A = np.diag([-1.0, -2.0, 3.0]); B = np.array([[1.0], [0.0], [1.0]])
    >>> C = np.array([[1.0, 1.0, 0.0]])  # mode -2 unreachable, mode 3 unseen
    >>> minimal = gramchol.minimal_realization(A, B, C)
    >>> minimal.A.shape, minimal.cut < 1e-15 * minimal.hsv[0]
    ((1, 1), True)
    """
    function = "minimal_realization"
    tol, rtol = _tolerance(function, "tol", tol), _tolerance(function, "rtol", rtol)
    system = read(function, A, B, C, D, E, discrete)
    parts = _split.split(function, system.A, system.B, system.C, system.E, system.discrete,
                         _split.boundary_alpha(function, alpha, system.discrete))
    relative = rtol if rtol is not None else (np.sqrt(EPS) if tol is None else None)
    reduced, values, kept = [], [], []
    for part, stable in ((parts.stable, True), (parts.unstable, False)):
        if part.order == 0:
            reduced.append(part.standard_form())
            values.append(np.zeros(0))
            kept.append(0)
            continue
        shifted = part
        if not stable:
            shifted = part._replace(A=part.A - _stabilising_shift(part)
                                    * (np.eye(part.order) if part.E is None else part.E))
        # The unstable part's shifted system is solved in continuous time.
        balancing = Balancing(function, shifted, system.discrete and stable, "dense")
        hsv = balancing.hsv
        part_tol = tol if stable else None
        part_rtol = relative if stable else (np.sqrt(EPS) if rtol is None else rtol)
        k = int(np.count_nonzero(hsv > _limit(hsv, part_tol, part_rtol)))
        if stable and _leaves_nothing(hsv, k, part_tol, part_rtol):
            _refuse_empty(function, hsv, tol, "rtol=1 asks for no state.")
        reduced.append(balancing.project(k, A=part.A))
        values.append(hsv)
        kept.append(k)
    model = _join(reduced[0], reduced[1], system.feedthrough.copy())
    return MinimalRealization(*model, values[0], values[1], kept[0], system.dt, system.build)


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
