"""Gramian factors, Hankel singular values and balanced truncation, in the
state-space terms of control engineering.

The system is E x' = A x + B u, y = C x + D u (continuous time, the
default) or E x[k+1] = A x[k] + B u[k], y[k] = C x[k] + D u[k]
(``discrete=True``), with A and E n-by-n, B n-by-m, C p-by-n and D p-by-m.
E is optional (the identity); with E, the data must be real. The Gramian
factors come from the module without forming the Gramians, so they stay
accurate where the Gramians are only semidefinite.
"""

from typing import NamedTuple, Optional, Tuple

import numpy as np
import numpy.typing as npt

from .core import as_matrix, gramchol
from .errors import PACKAGE_ARGUMENT, GramcholError, GramcholLinAlgError, GramcholValueError

__all__ = [
    "controllability_factor",
    "observability_factor",
    "hankel_singular_values",
    "balanced_truncation",
    "BalancedTruncation",
    "frequency_response",
]

_UNSTABLE = "Quellor:foundation:gramchol4"


def _H(m: np.ndarray) -> np.ndarray:
    return m.conj().T


def _shape(m: np.ndarray) -> str:
    return f"{m.shape[0]} x {m.shape[1]}"


def _refuse(function: str, message: str) -> GramcholValueError:
    return GramcholValueError(PACKAGE_ARGUMENT, f"{function}: {message}")


def _system(function: str, A, B=None, C=None, D=None, E=None):
    """The matrices as 2-D arrays, with their shapes checked against A's.

    A 1-D B is one input (a column), a 1-D C one output (a row)."""
    A = as_matrix(A, "A")
    if A.shape[0] != A.shape[1]:
        raise _refuse(function, f"A must be square; got A of {_shape(A)}.")
    n = A.shape[0]
    if E is not None:
        E = as_matrix(E, "E")
        if E.shape != (n, n):
            raise _refuse(function, f"E must be n x n = {n} x {n} like A; got E of {_shape(E)}.")
    if B is not None:
        B = as_matrix(np.asarray(B).reshape(-1, 1) if np.ndim(B) == 1 else B, "B")
        if B.shape[0] != n:
            raise _refuse(function, f"B must be n x m with n = {n} rows like A ({_shape(A)}); "
                          f"got B of {_shape(B)}.")
    if C is not None:
        C = as_matrix(C, "C")
        if C.shape[1] != n:
            raise _refuse(function, f"C must be p x n with n = {n} columns like A ({_shape(A)}); "
                          f"got C of {_shape(C)}.")
    if D is not None:
        D = as_matrix(D, "D")
        expected = (C.shape[0], B.shape[1])
        if D.shape != expected:
            raise _refuse(function, f"D must be p x m = {expected[0]} x {expected[1]} like C and B; "
                          f"got D of {_shape(D)}.")
    return A, B, C, D, E


def _solve(function: str, discrete: bool, A, E, B) -> np.ndarray:
    """The module's factor, with an unstable system reported in state-space terms."""
    try:
        return gramchol("D" if discrete else "C", A, E, B)
    except GramcholError as error:
        if error.identifier != _UNSTABLE:
            raise
        where = ("inside the unit circle" if discrete else "in the open left half-plane")
        of = "the pencil (A, E)" if E is not None else "A"
        raise GramcholLinAlgError(
            error.identifier, f"{function}: the system is not stable: every eigenvalue of {of} "
            f"must lie {where} ({error.message})") from None


def _controllability(function, A, B, E, discrete):
    # A Wc E^H + E Wc A^H + B B^H = 0 is the module's equation for (A^H, E^H, B^H).
    return _solve(function, discrete, _H(A), None if E is None else _H(E), _H(B))


def _observability(function, A, C, E, discrete):
    # A^H Wo E + E^H Wo A + C^H C = 0 is the module's own form.
    return _solve(function, discrete, A, E, C)


def controllability_factor(A: npt.ArrayLike, B: npt.ArrayLike, E: Optional[npt.ArrayLike] = None,
                           discrete: bool = False) -> np.ndarray:
    """The upper triangular factor R of the controllability Gramian Wc = R^H R.

    Wc solves

    - continuous time: A Wc E^H + E Wc A^H + B B^H = 0,
    - discrete time:   A Wc A^H - E Wc E^H + B B^H = 0,

    with E = I when E is None.

    Parameters
    ----------
    A : (n, n) array_like
    B : (n, m) array_like
        The input matrix; a 1-D B is one input.
    E : (n, n) array_like, optional
        Nonsingular; real data only.
    discrete : bool, default False
        Discrete time.

    Returns
    -------
    R : (n, n) ndarray
        Upper triangular; float64, or complex128 for complex data. The signs
        of its diagonal are not part of the result (R^H R is).

    Raises
    ------
    GramcholValueError
        Shapes that do not fit (the message gives expected and received shapes).
    GramcholLinAlgError
        An unstable system, or a nearly singular equation.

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
    A, B, _, _, E = _system("controllability_factor", A, B=B, E=E)
    return _controllability("controllability_factor", A, B, E, discrete)


def observability_factor(A: npt.ArrayLike, C: npt.ArrayLike, E: Optional[npt.ArrayLike] = None,
                         discrete: bool = False) -> np.ndarray:
    """The upper triangular factor R of the observability Gramian Wo = R^H R.

    Wo solves

    - continuous time: A^H Wo E + E^H Wo A + C^H C = 0,
    - discrete time:   A^H Wo A - E^H Wo E + C^H C = 0,

    with E = I when E is None.

    Parameters
    ----------
    A : (n, n) array_like
    C : (p, n) array_like
        The output matrix; a 1-D C is one output.
    E : (n, n) array_like, optional
        Nonsingular; real data only.
    discrete : bool, default False
        Discrete time.

    Returns
    -------
    R : (n, n) ndarray
        Upper triangular; the signs of its diagonal are not part of the result.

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
    A, _, C, _, E = _system("observability_factor", A, C=C, E=E)
    return _observability("observability_factor", A, C, E, discrete)


def _factors(function, A, B, C, E, discrete):
    Rc = _controllability(function, A, B, E, discrete)
    Ro = _observability(function, A, C, E, discrete)
    # With E, the Hankel singular values are those of the standard form
    # (E^-1 A, E^-1 B, C): its controllability Gramian is Wc and its
    # observability Gramian E^H Wo E = (Ro E)^H (Ro E).
    return Rc, Ro, (Ro if E is None else Ro @ E) @ _H(Rc)


def hankel_singular_values(A: npt.ArrayLike, B: npt.ArrayLike, C: npt.ArrayLike,
                           E: Optional[npt.ArrayLike] = None, discrete: bool = False) -> np.ndarray:
    """The Hankel singular values of a stable system, largest first.

    They are the singular values of Ro E Rc^H, where Rc and Ro are the
    Gramian factors of :func:`controllability_factor` and
    :func:`observability_factor` (Wc = Rc^H Rc, Wo = Ro^H Ro); that is, the
    square roots of the eigenvalues of Wc E^H Wo E, computed without forming
    that product, so that small values keep their accuracy relative to the
    largest.

    Parameters
    ----------
    A : (n, n) array_like
    B : (n, m) array_like
    C : (p, n) array_like
    E : (n, n) array_like, optional
    discrete : bool, default False

    Returns
    -------
    hsv : (n,) ndarray
        Real, non-negative, in decreasing order.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> A = np.diag([-1.0, -2.0])
    >>> hsv = gramchol.hankel_singular_values(A, [[1.0], [1.0]], [[1.0, 1.0]])
    >>> hsv.shape
    (2,)
    """
    A, B, C, _, E = _system("hankel_singular_values", A, B=B, C=C, E=E)
    _, _, product = _factors("hankel_singular_values", A, B, C, E, discrete)
    return np.linalg.svd(product, compute_uv=False)


class BalancedTruncation(NamedTuple):
    """The reduced model (A, B, C, D) and the full model's Hankel singular values.

    Unpacks as ``Ar, Br, Cr, Dr, hsv``. The reduced model is in standard form
    (its E is the identity) and stable. In continuous time it is balanced:
    both its Gramians are diag(hsv[:r]). In discrete time that holds at the
    numerically minimal order; a truncated discrete model's Gramians differ
    from diag(hsv[:r]) by terms of the size of the dropped values.
    """

    A: np.ndarray
    B: np.ndarray
    C: np.ndarray
    D: np.ndarray
    hsv: np.ndarray

    @property
    def order(self) -> int:
        """The reduced order r."""
        return self.A.shape[0]

    @property
    def error_bound(self) -> float:
        """2 (hsv[r] + ... + hsv[n-1]): a bound on the largest gain of the error
        G - Gr over all frequencies."""
        return float(2 * self.hsv[self.order:].sum())


def _reduced_order(n: int, hsv: np.ndarray, order: Optional[int], tol: Optional[float]) -> int:
    # States whose values are at rounding level relative to the largest
    # cannot be balanced (their scaling by hsv^-1/2 is not defined in
    # floating point); they are always dropped.
    floor = n * np.finfo(float).eps * (hsv[0] if n else 0.0)
    keep = int(np.count_nonzero(hsv > floor))
    if tol is not None:
        if not tol >= 0:
            raise _refuse("balanced_truncation", f"tol must be a non-negative number; got {tol!r}.")
        keep = min(keep, int(np.count_nonzero(hsv > tol)))
    if order is not None:
        if isinstance(order, bool) or not isinstance(order, (int, np.integer)) or not 0 <= order <= n:
            raise _refuse("balanced_truncation", f"order must be an integer from 0 to n = {n}; "
                          f"got {order!r}.")
        keep = min(keep, int(order))
    return keep


def balanced_truncation(A: npt.ArrayLike, B: npt.ArrayLike, C: npt.ArrayLike,
                        D: Optional[npt.ArrayLike] = None, E: Optional[npt.ArrayLike] = None,
                        order: Optional[int] = None, tol: Optional[float] = None,
                        discrete: bool = False) -> BalancedTruncation:
    """A reduced model of a stable system, by balanced truncation.

    The square-root method (Laub; Tombs and Postlethwaite) on the Gramian
    factors: with Wc = Rc^H Rc, Wo = Ro^H Ro and the singular value
    decomposition Ro E Rc^H = U diag(hsv) V^H, the r kept states are
    x = Vr z with Vr = Rc^H V[:, :r] S^-1/2 and Wr = Ro^H U[:, :r] S^-1/2,
    S = diag(hsv[:r]), and the reduced model is

        Ar = Wr^H A Vr,  Br = Wr^H B,  Cr = C Vr,  Dr = D

    (Wr^H E Vr = I, so the reduced model needs no E). Its error obeys
    max over frequencies of ||G - Gr||_2 <= 2 (hsv[r] + ... + hsv[n-1]),
    in continuous and in discrete time.

    Parameters
    ----------
    A : (n, n) array_like
    B : (n, m) array_like
    C : (p, n) array_like
    D : (p, m) array_like, optional
        Zero when None.
    E : (n, n) array_like, optional
        Nonsingular; real data only.
    order : int, optional
        The reduced order r.
    tol : float, optional
        Keep the states whose Hankel singular value exceeds tol.
    discrete : bool, default False

    With neither order nor tol, the model is reduced to its numerically
    minimal order. Whatever is asked, values at rounding level (below
    n eps hsv[0]) are dropped, so r may come out lower than ``order``; with
    both, r is the smaller of the two choices.

    Returns
    -------
    BalancedTruncation
        (A, B, C, D, hsv) with properties ``order`` and ``error_bound``.

    Raises
    ------
    GramcholLinAlgError
        An unstable system.
    GramcholValueError
        Shapes that do not fit, or an order or tol out of range.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> A = np.diag([-1.0, -10.0, -100.0])
    >>> B = np.ones((3, 1)); C = np.ones((1, 3))
    >>> reduced = gramchol.balanced_truncation(A, B, C, order=1)
    >>> reduced.A.shape, reduced.error_bound < 0.1
    ((1, 1), True)
    """
    function = "balanced_truncation"
    A, B, C, D, E = _system(function, A, B=B, C=C, D=D, E=E)
    if D is None:
        D = np.zeros((C.shape[0], B.shape[1]), dtype=np.result_type(B, C))
    n = A.shape[0]
    Rc, Ro, product = _factors(function, A, B, C, E, discrete)
    U, hsv, Vh = np.linalg.svd(product)
    r = _reduced_order(n, hsv, order, tol)
    scale = 1.0 / np.sqrt(hsv[:r])
    Vr = _H(Rc) @ (_H(Vh[:r]) * scale)
    Wr = _H(Ro) @ (U[:, :r] * scale)
    return BalancedTruncation(_H(Wr) @ A @ Vr, _H(Wr) @ B, C @ Vr, D.copy(), hsv)


def _frequency_response(A, B, C, D, E, points) -> np.ndarray:
    """G(s) = C (s E - A)^-1 B + D at each of the points, shape (k, p, m)."""
    n = A.shape[0]
    E = np.eye(n) if E is None else E
    return np.stack([C @ np.linalg.solve(s * E - A, B) + D for s in points])


def frequency_response(A: npt.ArrayLike, B: npt.ArrayLike, C: npt.ArrayLike,
                       D: Optional[npt.ArrayLike] = None, E: Optional[npt.ArrayLike] = None,
                       frequencies: Optional[npt.ArrayLike] = None,
                       discrete: bool = False) -> Tuple[np.ndarray, np.ndarray]:
    """The transfer matrix G = C (s E - A)^-1 B + D on a frequency grid.

    s = j w in continuous time, s = exp(j w) in discrete time (w in radians
    per sample, up to pi).

    Returns
    -------
    frequencies : (k,) ndarray
        The grid; without one given, 400 points spaced logarithmically.
    G : (k, p, m) ndarray
        The complex response at each frequency.
    """
    A, B, C, D, E = _system("frequency_response", A, B=B, C=C, D=D, E=E)
    if D is None:
        D = np.zeros((C.shape[0], B.shape[1]))
    if frequencies is None:
        frequencies = np.logspace(-3, np.log10(np.pi), 400) if discrete else np.logspace(-3, 3, 400)
    w = np.asarray(frequencies, dtype=float)
    points = np.exp(1j * w) if discrete else 1j * w
    if A.shape[0] > 500:
        return w, _frequency_response(A, B, C, D, E, points)
    # Many small solves: BLAS threads would only contend with each other.
    with _one_blas_thread():
        return w, _frequency_response(A, B, C, D, E, points)


def _one_blas_thread():
    try:
        from threadpoolctl import threadpool_limits
    except ImportError:
        import contextlib

        return contextlib.nullcontext()
    return threadpool_limits(1, user_api="blas")
