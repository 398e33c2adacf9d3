"""Frequency response, the peak gain (H-infinity norm) and the error system.

G(s) = C (s E - A)^-1 B + D, with s = j w in continuous time and
s = exp(j w) in discrete time (w in radians per sample, up to pi).
"""

import ctypes
import threading
from typing import NamedTuple, Optional

import numpy as np
import numpy.typing as npt
import scipy.linalg
from scipy.linalg import lapack

from . import _native
from .low_rank import is_large_sparse, large_sparse_frequency_response
from ._systems import (Realization, is_system_object, read_system, read_system_argument, refuse,
                       zero_d)
from .errors import (PACKAGE_ARGUMENT, GramcholError, GramcholLinAlgError, GramcholMemoryError,
                     GramcholValueError)

__all__ = ["frequency_response", "peak_gain", "PeakGain", "error_system"]


def _read(function, A, B, C, D, E, discrete):
    system = read_system(function, A, B, C, D, E, discrete)
    for name in "BC":
        if getattr(system, name) is None:
            raise refuse(function, f"{name} is required.")
    D = zero_d(system.B, system.C) if system.D is None else system.D
    return system._replace(D=D)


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


def default_frequencies(poles: np.ndarray, discrete: bool, both_signs: bool) -> np.ndarray:
    """A grid that resolves every mode.

    Each underdamped pole s (log z in discrete time) resonates near w = Im s
    with a half-width of |Re s|; the grid holds points spaced a quarter of
    that width about each such peak, and beneath them a logarithmic grid of 40
    points per decade from a tenth of the smallest pole magnitude to ten
    times the largest (to pi in discrete time). Complex systems, whose
    response differs at w and -w, get negative frequencies too."""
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
                       E: Optional[npt.ArrayLike] = None,
                       frequencies: Optional[npt.ArrayLike] = None,
                       discrete: Optional[bool] = None):
    """The transfer matrix G = C (s E - A)^-1 B + D on a frequency grid.

    s = j w in continuous time, s = exp(j w) in discrete time (w in radians
    per sample, up to pi). A is reduced once to complex Schur form (the
    pencil to generalized Schur form), so that each frequency costs one
    triangular solve.

    Parameters
    ----------
    A : (n, n) array_like or system object
    B, C, D, E : array_like, optional
        D is zero when None.
    frequencies : (k,) array_like, optional
        Required for a scipy.sparse A above SPARSE_ORDER_LIMIT states, whose
        response is computed by one sparse LU of s E - A per frequency
        (see docs/low-rank.md). Without a grid, one is chosen from the poles
        so that every mode is resolved: points a quarter of each mode's
        half-width apart about its peak, over a logarithmic grid from a
        tenth of the smallest pole
        magnitude to ten times the largest (to pi in discrete time).
        Complex systems get negative frequencies too.
    discrete : bool, optional
        From the system object's dt, else False.

    Returns
    -------
    frequencies : (k,) ndarray
    G : (k, p, m) ndarray
        The complex response at each frequency.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> w, G = gramchol.frequency_response([[-1.0]], [[1.0]], [[1.0]], frequencies=[0.0, 1.0])
    >>> np.round(np.abs(G[:, 0, 0]), 4)
    array([1.    , 0.7071])
    """
    if is_large_sparse(A):
        return large_sparse_frequency_response(A, B, C, D, E, frequencies, discrete)
    system = _read("frequency_response", A, B, C, D, E, discrete)
    S, F, Bt, Ct = _triangular_form(system.A, system.B, system.C, system.E)
    if frequencies is None:
        complex_data = any(m is not None and m.dtype.kind == "c"
                           for m in (system.A, system.B, system.C, system.D, system.E))
        w = default_frequencies(_poles(S, F), system.discrete, complex_data)
    else:
        w = np.asarray(frequencies, dtype=float).reshape(-1)
    points = np.exp(1j * w) if system.discrete else 1j * w
    return w, _response(S, F, Bt, Ct, system.D, points)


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


class PeakGain(NamedTuple):
    """The peak gain and the frequency where it is reached."""

    gain: float
    frequency: float


# gramcholPeakGain's statuses beyond AB13DD's INFO (control/peak_gain.h).
_TOO_LARGE, _NO_MEMORY = 100, 101

_library = None
_library_lock = threading.Lock()


def _control_library():
    global _library
    if _library is None:
        with _library_lock:
            if _library is None:
                path = _native.library_folder() / "libgramchol_control.so"
                if not path.is_file():
                    raise OSError(f"gramchol: {path} not found; build the project "
                                  "or set GRAMCHOL_BUILD to a build folder")
                library = ctypes.CDLL(str(path))
                function = library.gramcholPeakGain
                double_p = ctypes.POINTER(ctypes.c_double)
                function.restype = ctypes.c_int
                function.argtypes = ([ctypes.c_int] + [ctypes.c_int64] * 3 + [ctypes.c_void_p] * 5
                                     + [ctypes.c_double, ctypes.c_int, double_p, double_p])
                _library = library
    return _library


def _realified(m: np.ndarray) -> np.ndarray:
    """[Re -Im; Im Re]: a real system whose gain at w is the larger of the
    complex system's gains at w and -w."""
    return np.block([[m.real, -m.imag], [m.imag, m.real]])


def peak_gain(A: npt.ArrayLike, B: Optional[npt.ArrayLike] = None,
              C: Optional[npt.ArrayLike] = None, D: Optional[npt.ArrayLike] = None,
              E: Optional[npt.ArrayLike] = None, discrete: Optional[bool] = None,
              tol: float = 1e-10) -> PeakGain:
    """The peak gain max_w ||G(j w)||_2 (max_w ||G(e^{j w})||_2 in discrete
    time) and the frequency w where it is reached.

    For a stable system this is the H-infinity norm; for one that is not, it
    is the L-infinity norm (the peak of the frequency response), and it is
    infinite when a pole lies on the imaginary axis (the unit circle). The
    method is certified, not sampled: SLICOT's AB13DD, the two-step
    algorithm of Bruinsma and Steinbuch (1990), which finds every frequency
    where the gain crosses a level from the imaginary eigenvalues of a
    Hamiltonian matrix (pencil) and raises the level until it is within tol
    of the peak. Complex systems are solved in the real form
    [Re -Im; Im Re], whose gain at w is the larger of the gains at w and -w.

    Parameters
    ----------
    A : (n, n) array_like or system object
    B, C, D, E : array_like, optional
        D is zero when None; E must be nonsingular.
    discrete : bool, optional
        From the system object's dt, else False.
    tol : float, default 1e-10
        The relative accuracy of the gain, 0 <= tol < 1.

    Returns
    -------
    PeakGain
        (gain, frequency); frequency in radians per unit time (per sample in
        discrete time, in [0, pi]; negative for a complex system whose peak
        is at a negative frequency); inf when the peak is at infinite
        frequency.

    Examples
    --------
    >>> import gramchol
    >>> # 1 / (s^2 + 0.2 s + 1): a resonance of height 1 / (2 0.1 sqrt(1 - 0.01))
    >>> gain, w = gramchol.peak_gain([[0.0, 1.0], [-1.0, -0.2]], [[0.0], [1.0]], [[1.0, 0.0]])
    >>> round(gain, 6), round(w, 6)
    (5.025189, 0.989949)
    """
    function = "peak_gain"
    system = _read(function, A, B, C, D, E, discrete)
    if not (np.isscalar(tol) and 0 <= tol < 1):
        raise refuse(function, f"tol must be a number from 0 to below 1; got {tol!r}.")
    matrices = [system.A, system.E, system.B, system.C, system.D]
    complex_data = any(m is not None and m.dtype.kind == "c" for m in matrices)
    if complex_data:
        matrices = [None if m is None else _realified(m.astype(complex)) for m in matrices]
    A, E, B, C, D = (None if m is None else np.asfortranarray(m, dtype=float) for m in matrices)
    n, m, p = A.shape[0], B.shape[1], C.shape[0]
    gain, frequency = ctypes.c_double(), ctypes.c_double()
    address = lambda x: None if x is None else x.ctypes.data  # noqa: E731
    status = _control_library().gramcholPeakGain(
        int(system.discrete), n, m, p, address(A), address(E), address(B), address(C),
        address(D if np.any(D) else None), float(tol), 1, ctypes.byref(gain),
        ctypes.byref(frequency))
    if status != 0:
        raise _peak_gain_error(status)
    w = frequency.value
    if complex_data and np.isfinite(w) and w > 0:
        # The peak is at w or at -w; the original system tells which.
        _, G = frequency_response(system.A, system.B, system.C, system.D, system.E,
                                  frequencies=[w, -w], discrete=system.discrete)
        gains = np.linalg.norm(G, ord=2, axis=(1, 2))
        if gains[1] > gains[0]:
            w = -w
    return PeakGain(gain.value, w)


def _peak_gain_error(status: int) -> GramcholError:
    prefix = "peak_gain: "
    if status == 1:
        return GramcholLinAlgError(PACKAGE_ARGUMENT, prefix + "E is singular: the pencil (A, E) "
                                   "has an infinite eigenvalue. The peak gain needs a nonsingular E.")
    if status == 4:
        return GramcholLinAlgError(PACKAGE_ARGUMENT, prefix + "AB13DD did not reach the tolerance "
                                   "in its 30 iterations; try a larger tol.")
    if status in (2, 3):
        what = "QR or QZ algorithm" if status == 2 else "SVD"
        return GramcholLinAlgError(PACKAGE_ARGUMENT, prefix + f"AB13DD's {what} did not converge.")
    if status == _TOO_LARGE:
        return GramcholValueError(PACKAGE_ARGUMENT, prefix + "the system is too large for the "
                                  "libraries' 32-bit workspace sizes.")
    if status == _NO_MEMORY:
        return GramcholMemoryError("tv:OutOfMemory", prefix + "cannot allocate AB13DD's workspace.")
    return GramcholError("quellor:UnexpectedFailure", prefix + f"AB13DD returned INFO = {status}.")


def error_system(full, reduced, discrete: Optional[bool] = None) -> Realization:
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
    D1 = zero_d(first.B, first.C) if first.D is None else first.D
    D2 = zero_d(second.B, second.C) if second.D is None else second.D
    return Realization(A, np.vstack([first.B, second.B]), np.hstack([first.C, -second.C]),
                       D1 - D2, E, first.dt if first.discrete else None)
