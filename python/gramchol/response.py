"""Frequency response and the error system.

G(s) = C (s E - A)^-1 B + D, with s = j w in continuous time and s = exp(j w dt)
in discrete time: w in radians per sample (up to pi) for a discrete system
without a sample time (dt True), in rad/s for one with a sample time dt (up
to the Nyquist frequency pi / dt), and in rad/s in continuous time.
"""

from typing import Optional, Tuple

import numpy as np
import numpy.typing as npt
import scipy.linalg
from scipy.linalg import lapack

from ._systems import (Realization, System, is_system_object, read_system, read_system_argument,
                       refuse)
from .low_rank import is_large_sparse, large_sparse_frequency_response

__all__ = ["frequency_response", "magnitude_phase", "error_system"]


def _triangular_form(A, B, C, E):
    """S, F, Bt, Ct with G(s) = Ct (s F - S)^-1 Bt + D and S, F upper
    triangular (F None for the identity): the complex Schur form of A, or
    the generalized one of the pencil (A, E), A = Q S Z^H, E = Q F Z^H."""
    if A.shape[0] == 0:  # G = D: nothing to reduce
        return A, None, B, C
    if E is None:
        if A.dtype.kind == "c":
            S, Z = scipy.linalg.schur(A, output="complex")
        else:  # the real Schur form, made triangular: half the work of a complex one
            S, Z = scipy.linalg.rsf2csf(*scipy.linalg.schur(A, output="real"))
        return S, None, Z.conj().T @ B, C @ Z
    S, F, Q, Z = scipy.linalg.qz(A.astype(complex), E.astype(complex), output="complex")
    return S, F, Q.conj().T @ B, C @ Z


def _poles(S, F):
    d = np.diag(S)
    if F is None:
        return d
    f = np.diag(F)
    with np.errstate(divide="ignore", invalid="ignore"):
        return np.where(f != 0, d / np.where(f != 0, f, 1), np.inf)


# Points about each pole's peak, in units of its distance from the axis:
# a mode of half-width h is sampled at h / 4 about its peak.
_NEAR_POLE = np.array([-4.0, -2.0, -1.0, -0.5, -0.25, 0.0, 0.25, 0.5, 1.0, 2.0, 4.0])


def default_frequencies(poles: np.ndarray, discrete: bool, both_signs: bool,
                        count: Optional[int] = None) -> np.ndarray:
    """A grid that resolves every mode.

    Each underdamped pole s (log z in discrete time) resonates near w = Im s
    with a half-width of |Re s|; the grid holds points spaced a quarter of
    that width about each such peak, and beneath them a logarithmic grid of 40
    points per decade from a tenth of the smallest pole magnitude to ten
    times the largest (to pi in discrete time). Complex systems, whose
    response differs at w and -w, get negative frequencies too. With a
    count, that many logarithmically spaced points over the same range
    instead (half of them negative for complex systems). In rad/sample in
    discrete time."""
    with np.errstate(divide="ignore", invalid="ignore"):
        s = np.log(poles) if discrete else np.asarray(poles, dtype=complex)
    s = s[np.isfinite(s) & (np.abs(s) > 0)]
    top = np.pi if discrete else None
    if s.size:
        low, high = np.abs(s).min() / 10, np.abs(s).max() * 10
    else:
        low, high = 1e-3, 1e3
    if top is not None:
        high = top
        low = min(low, top * 1e-3)
    if count is not None:
        if not both_signs:
            return np.logspace(np.log10(low), np.log10(high), count)
        half = np.logspace(np.log10(low), np.log10(high), (count + 1) // 2)
        return np.concatenate([-half[::-1][:count // 2], half])
    decades = max(np.log10(high / low), 1.0)
    base = np.logspace(np.log10(low), np.log10(high), int(np.ceil(40 * decades)) + 1)
    # Only an underdamped pole has a peak of its own; the others shape the
    # response over decades, which the logarithmic grid covers.
    resonant = s[np.abs(s.imag) > np.abs(s.real)]
    peaks = resonant.imag if both_signs else np.abs(resonant.imag)
    near = (peaks[:, None] + np.abs(resonant.real)[:, None] * _NEAR_POLE).ravel()
    near = near[(np.abs(near) >= low) & (np.abs(near) <= high)]
    grid = np.concatenate([base, -base, near] if both_signs else [base, near])
    if not both_signs:
        grid = grid[grid > 0]
    if top is not None:
        grid = grid[np.abs(grid) <= top]
    return np.unique(grid)


def frequency_response(A: npt.ArrayLike, B: Optional[npt.ArrayLike] = None,
                       C: Optional[npt.ArrayLike] = None, D: Optional[npt.ArrayLike] = None,
                       *, E: Optional[npt.ArrayLike] = None, w: Optional[npt.ArrayLike] = None,
                       n: Optional[int] = None, discrete: Optional[bool] = None,
                       squeeze: bool = False) -> Tuple[np.ndarray, np.ndarray]:
    """The transfer matrix G = C (s E - A)^-1 B + D on a frequency grid.

    s = j w in continuous time, s = exp(j w dt) in discrete time. A is
    reduced once to complex Schur form (the pencil to generalized Schur
    form), so that each frequency costs one triangular solve. At a frequency
    on a pole the response is inf.

    Parameters
    ----------
    A : (n, n) array_like or system object
    B, C, D : array_like
        D is zero when None.
    E : (n, n) array_like, optional
        A scipy.sparse A above SPARSE_ORDER_LIMIT states (with E sparse or
        None) takes one sparse LU of s E - A per frequency instead of the
        Schur form (docs/low-rank.md); w is then required.
    w : (k,) array_like, optional
        The frequencies: rad/s in continuous time and for a discrete system
        with a sample time dt (a number: scipy's dlti, a sampled
        :class:`Realization`), rad/sample (up to pi) for one without (dt True,
        ``discrete=True``). Without w, a grid is chosen from the poles so that
        every mode is resolved: points a quarter of each mode's half-width
        apart about its peak, over a logarithmic grid from a tenth of the
        smallest pole magnitude to ten times the largest (to the Nyquist
        frequency in discrete time). Complex systems get negative
        frequencies too.
    n : int, optional
        Without w: n frequencies spaced logarithmically over that range
        instead of the chosen grid, as scipy.signal.freqresp's n.
    discrete : bool, optional
        From the system object's dt, else False.
    squeeze : bool, default False
        For a system with one input and one output, G of shape (k,).

    Returns
    -------
    w : (k,) ndarray
    G : (k, p, m) ndarray, or (k,) when squeezed
        The complex response at each frequency.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> w, G = gramchol.frequency_response([[-1.0]], [[1.0]], [[1.0]], w=[0.0, 1.0], squeeze=True)
    >>> np.round(np.abs(G), 4)
    array([1.    , 0.7071])
    """
    function = "frequency_response"
    if is_large_sparse(A):
        return large_sparse_frequency_response(A, B, C, D, E, w, n, discrete, squeeze)
    system = read_system(function, A, B, C, D, E, discrete)
    if w is not None and n is not None:
        raise refuse(function, "give either w (the frequencies) or n (how many), not both.")
    if n is not None and (isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 1):
        raise refuse(function, f"n must be a positive integer; got {n!r}.")
    if squeeze and system.feedthrough.shape != (1, 1):
        raise refuse(function, f"squeeze=True is for a system with one input and one output; "
                     f"this one has {system.B.shape[1]} inputs and {system.C.shape[0]} outputs.")
    S, F, Bt, Ct = _triangular_form(system.A, system.B, system.C, system.E)
    w = grid(system, _poles(S, F), n) if w is None else _frequencies(function, w)
    G = _response(S, F, Bt, Ct, system.feedthrough, points(system, w))
    return w, G[:, 0, 0] if squeeze else G


def _frequencies(function: str, w) -> np.ndarray:
    try:
        w = np.asarray(w, dtype=float).reshape(-1)
    except (TypeError, ValueError):
        raise refuse(function, f"w must be real frequencies; got {w!r}.") from None
    if not np.all(np.isfinite(w)):
        raise refuse(function, "w must not contain Inf or NaN.")
    return w


def grid(system: System, poles: np.ndarray, count: Optional[int] = None) -> np.ndarray:
    """The default frequencies of the system with these poles, in its units."""
    dt = system.sample_time
    w = default_frequencies(poles, system.discrete, system.complex_data, count)
    return w / dt if dt else w


def points(system: System, w: np.ndarray) -> np.ndarray:
    """s = j w, or z = exp(j w dt), at the frequencies w in the system's units."""
    if not system.discrete:
        return 1j * w
    return np.exp(1j * w * (system.sample_time or 1.0))


def magnitude_phase(G: npt.ArrayLike, unwrap: bool = True) -> Tuple[np.ndarray, np.ndarray]:
    """The magnitude in decibels, 20 log10 |G|, and the phase in degrees of a
    frequency response, as a Bode plot shows them.

    Parameters
    ----------
    G : (k, ...) array_like
        A response from :func:`frequency_response`, frequencies first.
    unwrap : bool, default True
        The phase made continuous along the frequencies (no jumps of 360
        degrees), each channel on its own.

    Returns
    -------
    magnitude : ndarray
        In dB; -inf where G is 0, inf at a pole.
    phase : ndarray
        In degrees.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> _, G = gramchol.frequency_response([[-1.0]], [[1.0]], [[1.0]], w=[1.0], squeeze=True)
    >>> magnitude, phase = gramchol.magnitude_phase(G)
    >>> np.round(magnitude, 3), np.round(phase, 3)
    (array([-3.01]), array([-45.]))
    """
    G = np.asarray(G)
    with np.errstate(divide="ignore"):
        magnitude = 20 * np.log10(np.abs(G))
    angle = np.angle(G)
    if unwrap and G.shape[0] > 1:
        angle = np.unwrap(np.where(np.isfinite(angle), angle, 0.0), axis=0)
    return magnitude, np.degrees(angle)


def _response(S, F, Bt, Ct, D, points) -> np.ndarray:
    n = S.shape[0]
    G = np.empty((len(points), Ct.shape[0], Bt.shape[1]), dtype=complex)
    if n == 0:
        G[:] = D
        return G
    Bt = np.asfortranarray(Bt, dtype=complex)
    diagonal = np.diag_indices(n)
    # Without E only the diagonal of s I - S changes from one frequency to
    # the next: the matrix is made once.
    M = np.asfortranarray(-S)
    poles = np.diag(S).copy()
    for i, s in enumerate(points):
        if F is None:
            M[diagonal] = s - poles
        else:
            M = s * F - S
        X, info = lapack.ztrtrs(M, Bt)
        # At a pole the response is infinite.
        G[i] = np.inf if info > 0 else Ct @ X + D
    return G


def error_system(full, reduced, *, discrete: Optional[bool] = None) -> Realization:
    """The system G - Gr, whose peak gain is the reduction's true error.

    Parameters
    ----------
    full, reduced : system object, or a tuple (A, B, C), (A, B, C, D) or (A, B, C, D, E)
        Two systems of the same domain with the same inputs and outputs.
    discrete : bool, optional
        The domain of systems given as tuples; a system object brings its own.

    Returns
    -------
    Realization
        A = diag(A1, A2), B = [B1; B2], C = [C1, -C2], D = D1 - D2, and E =
        diag(E1, E2) when either has one.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> A = np.diag([-1.0, -10.0, -100.0]); B = np.ones((3, 1)); C = np.ones((1, 3))
    >>> reduced = gramchol.balanced_truncation(A, B, C, order=1)
    >>> gain, _ = gramchol.peak_gain(gramchol.error_system((A, B, C), reduced))
    >>> round(gain, 6), round(reduced.error_bound, 6)  # here the bound is reached
    (0.074145, 0.074145)
    """
    function = "error_system"
    # A tuple takes its domain from discrete, or else from the other system.
    if discrete is None:
        for system in (full, reduced):
            if is_system_object(system):
                discrete = read_system_argument(function, system, None).discrete
                break
    first, second = (read_system_argument(function, system, None if is_system_object(system)
                                          else discrete) for system in (full, reduced))
    if first.discrete != second.discrete:
        raise refuse(function, "both systems must be of one domain, continuous or discrete.")
    if (first.C.shape[0], first.B.shape[1]) != (second.C.shape[0], second.B.shape[1]):
        raise refuse(function, f"both systems must have the same outputs and inputs; got "
                     f"{first.C.shape[0]} x {first.B.shape[1]} and "
                     f"{second.C.shape[0]} x {second.B.shape[1]}.")
    n1, n2 = first.A.shape[0], second.A.shape[0]
    A = scipy.linalg.block_diag(first.A, second.A)
    E = None
    if first.E is not None or second.E is not None:
        E = scipy.linalg.block_diag(np.eye(n1) if first.E is None else first.E,
                                    np.eye(n2) if second.E is None else second.E)
    D1, D2 = first.feedthrough, second.feedthrough
    return Realization(A, np.vstack([first.B, second.B]), np.hstack([first.C, -second.C]),
                       D1 - D2, E, first.dt if first.discrete else None)
