"""The split of a system into its stable and unstable parts.

An ordered Schur form (real or complex; of the pencil (A, E) with E) puts
the eigenvalues left of the boundary alpha first:

    Q^H A Z = [A11 A12; 0 A22],   Q^H E Z = [E11 E12; 0 E22]   (Q = Z without E),

and one Sylvester equation removes the coupling A12 (and E12):

    A11 R - L A22 = -A12,   E11 R - L E22 = -E12   (L = R without E).

With x = Z [I R; 0 I] [x1; x2] and the equations multiplied by
[I -L; 0 I] Q^H, the system falls apart into the stable part
(A11, E11, B1 - L B2, C1) and the unstable part (A22, E22, B2, C1 R + C2),
whose transfer functions add up to the system's. Both parts stay in Schur
form, which the Gramian solvers then meet at little cost.
"""

from typing import NamedTuple, Optional

import numpy as np
import scipy.linalg
from scipy.linalg import lapack

from .errors import named_error

EPS = np.finfo(float).eps


class Part(NamedTuple):
    A: np.ndarray
    B: np.ndarray
    C: np.ndarray
    E: Optional[np.ndarray]  # upper triangular, or None for the identity

    @property
    def order(self) -> int:
        return self.A.shape[0]

    def standard_form(self):
        """(E^-1 A, E^-1 B, C): E is triangular, so this is a triangular solve."""
        if self.E is None:
            return self.A, self.B, self.C
        return triangular_solve(self.E, self.A), triangular_solve(self.E, self.B), self.C


class Split(NamedTuple):
    stable: Part
    unstable: Part
    # The eigenvalues of each part, alpha / beta for a pencil.
    stable_poles: np.ndarray
    unstable_poles: np.ndarray


# A mode closer to the boundary than about sqrt(eps) of its size is not
# told apart from it by the data; ten times that is the margin.
_MARGIN = 10 * np.sqrt(EPS)


class Boundary(NamedTuple):
    """Which eigenvalues count as stable at the boundary alpha.

    A marginal mode (an integrator, a rigid-body mode: a Jordan block on the
    boundary) is computed up to about sqrt(eps) times the system's frequency
    scale off the boundary, on either side: sqrt(eps rho) for a block
    coupled by 1 in a matrix of norm nu (the second-order form [0 I; -K -D]),
    sqrt(eps) rho for one coupled by the spectral radius rho. Such
    eigenvalues belong to the unstable part, whose states are kept whole,
    not to a Gramian that they would make enormous. So an eigenvalue is
    stable when it lies inside the boundary by more than the margin times
    its distance from alpha (continuous time) and is no closer to alpha than
    the margin times max(rho, sqrt(nu)); in discrete time, when its modulus
    is below alpha by more than the margin times max(alpha, sqrt(nu))."""

    discrete: bool
    alpha: float
    scale: float

    def stable(self, poles: np.ndarray) -> np.ndarray:
        poles = np.asarray(poles, dtype=complex)
        finite = np.isfinite(poles)
        with np.errstate(invalid="ignore"):
            if self.discrete:
                inside = np.abs(poles) < self.alpha - _MARGIN * max(self.alpha, self.scale)
            else:
                distance = poles - self.alpha
                inside = (distance.real < -_MARGIN * np.abs(distance)) & (
                    np.abs(distance) > _MARGIN * self.scale)
        return inside & finite


def boundary(poles: np.ndarray, A: np.ndarray, E: Optional[np.ndarray], discrete: bool,
             alpha: float) -> Boundary:
    """The boundary at alpha for a system with these eigenvalues."""
    n = A.shape[0]
    nu = np.linalg.norm(A)
    if E is not None:
        nu *= np.sqrt(n) / max(np.linalg.norm(E), np.finfo(float).tiny)
    finite = poles[np.isfinite(poles)]
    rho = float(np.max(np.abs(finite))) if finite.size else 0.0
    scale = np.sqrt(nu) if discrete else max(rho, np.sqrt(nu))
    return Boundary(discrete, alpha, scale)


def singular_e(function: str):
    return named_error("singular", f"{function}: E is singular: the pencil (A, E) has an "
                       "infinite eigenvalue. The control functions need a nonsingular E.")


def boundary_alpha(function: str, alpha, discrete: bool) -> float:
    """The boundary of the split, checked before anything is solved: the
    stability limit (0, or 1 in discrete time) by default; another one may
    only lie inside the stable region (alpha <= 0, or 0 < alpha <= 1),
    since the part left of it must be stable."""
    if alpha is None:
        return 1.0 if discrete else 0.0
    number = np.isscalar(alpha) and np.isreal(alpha) and not isinstance(alpha, (str, bytes))
    if discrete:
        if not (number and 0 < alpha <= 1):
            raise named_error("invalidArgument", f"{function}: alpha must be a real number with "
                              f"0 < alpha <= 1 in discrete time; got {alpha!r}.")
    elif not (number and -np.inf < alpha <= 0):
        raise named_error("invalidArgument", f"{function}: alpha must be a finite real number "
                          f"with alpha <= 0 in continuous time; got {alpha!r}.")
    return float(np.real(alpha))


def _schur(A: np.ndarray):
    """The Schur form T = Z^H A Z unordered, with the eigenvalues LAPACK computed."""
    real = A.dtype.kind != "c"
    gees = lapack.dgees if real else lapack.zgees
    select = (lambda re, im: False) if real else (lambda w: False)
    lwork = int(gees(select, A, lwork=-1)[-2][0].real)
    result = gees(select, A, lwork=max(lwork, 1))
    info = result[-1]
    if info != 0:
        raise named_error("notConverged", f"the Schur form did not converge (INFO = {info}).")
    if real:
        T, _, wr, wi, Z = result[:5]
        return T, Z, wr + 1j * wi
    T, _, w, Z = result[:4]
    return T, Z, w


def split(function: str, A, B, C, E, discrete: bool, alpha: float) -> Split:
    """The stable and unstable parts of (A, B, C, E) at the boundary alpha.

    A system whose eigenvalues are all stable is its own stable part, in
    its own coordinates: a rotation into Schur coordinates would spread
    rounding errors of B and C over every state and raise the smallest
    Hankel singular values to the rounding floor."""
    n = A.shape[0]
    poles = _eigenvalues(function, A, E) if n else np.zeros(0, dtype=complex)
    limit = boundary(poles, A, E, discrete, alpha) if n else None
    select = limit.stable(poles) if n else np.zeros(0, dtype=bool)
    if np.all(select):
        empty = Part(A[:0, :0], B[:0], C[:, :0], None if E is None else E[:0, :0])
        return Split(Part(A, B, C, E), empty, poles, poles[:0])
    if E is None:
        T, Z, poles = _schur(A)
        select = limit.stable(poles)
        k = int(np.count_nonzero(select))
        if 0 < k < n:
            trsen = lapack.dtrsen if T.dtype.kind != "c" else lapack.ztrsen
            result = trsen(select.astype(np.int32), T, Z, job="N")
            T, Z, info = result[0], result[1], result[-1]
            if info != 0:
                raise named_error("notConverged", f"{function}: the stable and unstable "
                                  f"eigenvalues are too close to be separated (INFO = {info}).")
        Q, S, F = Z, T, None
        stable_poles, unstable_poles = poles[select], poles[~select]
    else:
        AA, EE, alpha_, beta, Q, Z = scipy.linalg.ordqz(
            A, E, output="real",
            sort=lambda a, b: _pencil_stable(a, b, limit))
        # The selected eigenvalues come first.
        poles = alpha_ / beta
        k = int(np.count_nonzero(limit.stable(poles)))
        S, F = AA, EE
        stable_poles, unstable_poles = poles[:k], poles[k:]
    Bt, Ct = Q.conj().T @ B, C @ Z
    A11, A12, A22 = S[:k, :k], S[:k, k:], S[k:, k:]
    if F is None:
        R = _sylvester(A11, A22, -A12)
        L = R
        E11 = E22 = None
    else:
        E11, E12, E22 = F[:k, :k], F[:k, k:], F[k:, k:]
        # With E11 and E22 triangular, E11^-1 A11 and E22^-1 A22 keep the
        # block structure of A11 and A22, so one quasi-triangular Sylvester
        # equation gives R: a R - R b = E11^-1 (E12 b - A12).
        b = triangular_solve(E22, A22)
        a = triangular_solve(E11, A11)
        R = _sylvester(a, b, triangular_solve(E11, E12 @ b - A12))
        # L E22 = E11 R + E12.
        L = triangular_solve(E22, (E11 @ R + E12).T, trans="T").T
    stable = Part(A11, Bt[:k] - L @ Bt[k:], Ct[:, :k], E11)
    unstable = Part(A22, Bt[k:], Ct[:, :k] @ R + Ct[:, k:], E22)
    return Split(stable, unstable, stable_poles, unstable_poles)


def _eigenvalues(function: str, A, E) -> np.ndarray:
    """The eigenvalues of A, or of the pencil (A, E), which must have none at infinity."""
    if E is None:
        return scipy.linalg.eigvals(A)
    alpha, beta = scipy.linalg.eigvals(A, E, homogeneous_eigvals=True)
    _refuse_infinite(function, beta, E)
    return alpha / beta


def triangular_solve(T: np.ndarray, X: np.ndarray, trans: str = "N") -> np.ndarray:
    """T^-1 X (T^-T X) for upper triangular T; empty blocks pass through."""
    if T.size == 0 or X.size == 0:
        return np.zeros(X.shape, dtype=np.result_type(T, X))
    return scipy.linalg.solve_triangular(T, X, trans=trans)


def _pencil_stable(a, b, limit: Boundary):
    with np.errstate(divide="ignore", invalid="ignore"):
        poles = np.where(b != 0, a / np.where(b != 0, b, 1), np.inf)
    return limit.stable(poles)


def _refuse_infinite(function: str, beta: np.ndarray, E: np.ndarray) -> None:
    n = E.shape[0]
    if np.any(np.abs(beta) <= n * EPS * np.linalg.norm(E)):
        raise singular_e(function)


def _sylvester(a: np.ndarray, b: np.ndarray, c: np.ndarray) -> np.ndarray:
    """R with a R - R b = c, for upper (quasi-)triangular a and b."""
    if a.size == 0 or b.size == 0:
        return np.zeros((a.shape[0], b.shape[0]), dtype=np.result_type(a, b, c))
    trsyl = lapack.ztrsyl if np.result_type(a, b, c).kind == "c" else lapack.dtrsyl
    R, scale, info = trsyl(a, b, c, isgn=-1)
    if info < 0:
        raise ValueError(f"?trsyl refused argument {-info}")
    # info = 1: a and b have close eigenvalues; the solution is that of a
    # slightly perturbed equation, which the margin between the parts keeps
    # well away from the boundary.
    return R / scale
