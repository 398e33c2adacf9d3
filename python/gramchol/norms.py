"""Norms and gains of a system: the peak gain (H-infinity norm), the H2 norm
and the DC gain (see :mod:`gramchol.gramians` for the systems the functions
take)."""

import ctypes
from typing import NamedTuple, Optional

import numpy as np
import numpy.typing as npt

from . import _native
from ._systems import read_system, refuse
from .errors import GramcholError, identifier_of, module_error, named_error
from .gramians import choose_route, factor, read
from .low_rank import is_large_sparse
from .response import _response, _triangular_form, frequency_response

__all__ = ["peak_gain", "PeakGain", "h2_norm", "dc_gain"]


class PeakGain(NamedTuple):
    """The peak gain and the frequency where it is reached."""

    gain: float
    frequency: float


def _declare(control: ctypes.CDLL) -> None:
    double = ctypes.POINTER(ctypes.c_double)
    _native.declare(control, "gramcholPeakGain", ctypes.c_int32,
                    [ctypes.c_int32] + [ctypes.c_int64] * 3 + [ctypes.c_void_p] * 5
                    + [ctypes.c_double, ctypes.c_int32, double, double,
                       ctypes.POINTER(_native.Report)])


def _realified(m: np.ndarray) -> np.ndarray:
    """[Re -Im; Im Re]: a real system whose gain at w is the larger of the
    complex system's gains at w and -w."""
    return np.block([[m.real, -m.imag], [m.imag, m.real]])


def peak_gain(A: npt.ArrayLike, B: Optional[npt.ArrayLike] = None,
              C: Optional[npt.ArrayLike] = None, D: Optional[npt.ArrayLike] = None, *,
              E: Optional[npt.ArrayLike] = None, discrete: Optional[bool] = None,
              tol: float = 1e-10) -> PeakGain:
    """The peak gain max_w ||G(j w)||_2 (max_w ||G(e^{j w dt})||_2 in discrete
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
    B, C, D : array_like
        D is zero when None.
    E : (n, n) array_like, optional
        Nonsingular.
    discrete : bool, optional
        From the system object's dt, else False.
    tol : float, default 1e-10
        The relative accuracy of the gain, 0 <= tol < 1.

    Returns
    -------
    PeakGain
        (gain, frequency); frequency in rad/s (in continuous time, and in
        discrete time for a system with a sample time dt: in [0, pi / dt]),
        in rad/sample for a discrete system without one (in [0, pi]);
        negative for a complex system whose peak is at a negative frequency;
        inf when the peak is at infinite frequency.

    Examples
    --------
    >>> import gramchol
    >>> # 1 / (s^2 + 0.2 s + 1): a resonance of height 1 / (2 0.1 sqrt(1 - 0.01))
    >>> gain, w = gramchol.peak_gain([[0.0, 1.0], [-1.0, -0.2]], [[0.0], [1.0]], [[1.0, 0.0]])
    >>> round(gain, 6), round(w, 6)
    (5.025189, 0.989949)
    """
    function = "peak_gain"
    system = read_system(function, A, B, C, D, E, discrete)
    if isinstance(tol, bool) or not (isinstance(tol, (int, float, np.integer, np.floating))
                                     and 0 <= tol < 1):
        raise refuse(function, f"tol must be a number from 0 to below 1; got {tol!r}.")
    D = system.feedthrough
    matrices = [system.A, system.E, system.B, system.C, D]
    if system.complex_data:
        matrices = [None if m is None else _realified(m.astype(complex)) for m in matrices]
    A, E, B, C, D = (None if m is None else np.asfortranarray(m, dtype=float) for m in matrices)
    n, m, p = A.shape[0], B.shape[1], C.shape[0]
    gain, frequency, report = ctypes.c_double(), ctypes.c_double(), _native.Report()
    address = lambda x: None if x is None else x.ctypes.data  # noqa: E731
    status = _native.library("libgramchol_control.so", _declare).gramcholPeakGain(
        int(system.discrete), n, m, p, address(A), address(E), address(B), address(C),
        address(D if np.any(D) else None), float(tol), 1, ctypes.byref(gain),
        ctypes.byref(frequency), ctypes.byref(report))
    if status != 0:
        identifier, message = report.text() if status == 1 else (
            identifier_of("invalidCall"), "the control library refused the call.")
        error = module_error(identifier, f"{function}: {message}")
        raise error
    w = frequency.value
    if system.complex_data and np.isfinite(w) and w > 0:
        # The peak is at w or at -w; the original system tells which.
        _, G = frequency_response(system.A, system.B, system.C, system.D, E=system.E,
                                  w=[w, -w], discrete=system.discrete)
        gains = np.linalg.norm(G, ord=2, axis=(1, 2))
        if gains[1] > gains[0]:
            w = -w
    return PeakGain(gain.value, w / system.sample_time if system.sample_time else w)


def h2_norm(A: npt.ArrayLike, B: Optional[npt.ArrayLike] = None,
            C: Optional[npt.ArrayLike] = None, D: Optional[npt.ArrayLike] = None, *,
            E: Optional[npt.ArrayLike] = None, discrete: Optional[bool] = None,
            route: str = "auto", second_order=None) -> float:
    """The H2 norm of a stable system, from its controllability Gramian factor.

    With Wc = R^H R (:func:`controllability_factor`),

    - continuous time: ||G||_2 = ||C R^H||_F, the root of
      (1 / 2 pi) times the integral of ||G(j w)||_F^2 over all w;
    - discrete time: ||G||_2 = sqrt(||C R^H||_F^2 + ||D||_F^2), the root of
      the sum of ||G_k||_F^2 over the impulse response G_0 = D,
      G_k = C (E^-1 A)^(k-1) E^-1 B (no factor of the sample time).

    The Gramian is never formed: the norm keeps its accuracy where Wc is
    only semidefinite.

    Parameters
    ----------
    A : (n, n) array_like or system object
    B, C, D : array_like
        D is zero when None.
    E : (n, n) array_like, optional
        Nonsingular; real data only.
    discrete : bool, optional
        From the system object's dt, else False.
    route : {"auto", "dense", "low-rank"}, default "auto"
        The Gramian factor's route, as for :func:`controllability_factor`:
        on the low-rank route, R is the k x n factor of a large sparse system.
    second_order : (M, D, K), optional
        A second-order model M q'' + D q' + K q (m x m each, sparse or
        dense; D None for no damping) in place of A and E, which must be
        None: its first-order form x = (q, q'), A = [0 I; -K -D],
        E = blkdiag(I, M), of order n = 2 m. On the low-rank route each
        shift is solved through the order-m matrix s^2 M - s D + K
        (``second_order`` of :func:`low_rank_factor`).

    Returns
    -------
    float

    Raises
    ------
    GramcholLinAlgError
        "gramchol:Infinite": the H2 norm is infinite, for a continuous-time
        system with D != 0 (G tends to D at high frequencies) or one that is
        not stable (a pole on or beyond the stability boundary; a system
        whose unstable modes are all hidden has a finite norm, which
        :func:`minimal_realization` brings out).

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> # 1 / (s + 2): (1 / 2 pi) integral of 1 / (w^2 + 4) = 1 / 4
    >>> round(gramchol.h2_norm([[-2.0]], [[1.0]], [[1.0]]), 12)
    0.5
    """
    function = "h2_norm"
    route = choose_route(function, route, A, second_order)
    system = read(function, A, B, C, D, E, discrete, route=route, second_order=second_order)
    D = system.feedthrough
    if not system.discrete and np.any(D):
        raise named_error("infinite", f"{function}: the H2 norm is infinite: in continuous time "
                          "G(j w) tends to D != 0 as w grows, so |G|^2 has no finite integral.")
    try:
        R = factor(function, "c", system, route)
    except GramcholError as error:
        if error.identifier not in (identifier_of("notStable"), identifier_of("nearlySingular")):
            raise
        where = "inside the unit circle" if system.discrete else "in the open left half-plane"
        raise named_error("infinite", f"{function}: the H2 norm is infinite: the system is not "
                          f"stable (every pole must lie {where}). If its unstable modes are all "
                          "uncontrollable or unobservable, minimal_realization removes them "
                          "first.") from None
    value = np.linalg.norm(np.asarray(system.C @ R.conj().T)) ** 2
    if system.discrete:
        value += np.linalg.norm(D) ** 2
    return float(np.sqrt(value))


def dc_gain(A: npt.ArrayLike, B: Optional[npt.ArrayLike] = None,
            C: Optional[npt.ArrayLike] = None, D: Optional[npt.ArrayLike] = None, *,
            E: Optional[npt.ArrayLike] = None, discrete: Optional[bool] = None) -> np.ndarray:
    """The DC gain G(0) = D - C A^-1 B (continuous time; with E too), or
    G(1) = D + C (E - A)^-1 B in discrete time: the steady output for a
    constant input.

    From the Schur form, as :func:`frequency_response` computes G (for a
    scipy.sparse A above SPARSE_ORDER_LIMIT states, from one sparse LU); at
    a pole at the DC point (an integrator) the gain is inf.

    Parameters
    ----------
    A : (n, n) array_like or system object
    B, C, D : array_like
        D is zero when None.
    E : (n, n) array_like, optional
    discrete : bool, optional
        From the system object's dt, else False.

    Returns
    -------
    (p, m) ndarray
        Real for real data, complex otherwise.

    Examples
    --------
    >>> import numpy as np, gramchol
    >>> gramchol.dc_gain(np.diag([-1.0, -4.0]), np.ones((2, 1)), np.ones((1, 2)))
    array([[1.25]])
    """
    if is_large_sparse(A):
        _, G = frequency_response(A, B, C, D, E=E, w=[0.0], discrete=discrete)
        complex_data = any(np.iscomplexobj(m) for m in (A, B, C, D, E) if m is not None)
        return G[0] if complex_data else G[0].real.copy()
    system = read_system("dc_gain", A, B, C, D, E, discrete)
    S, F, Bt, Ct = _triangular_form(system.A, system.B, system.C, system.E)
    point = np.array([1.0 if system.discrete else 0.0], dtype=complex)
    G = _response(S, F, Bt, Ct, system.feedthrough, point)[0]
    return G if system.complex_data else G.real.copy()
