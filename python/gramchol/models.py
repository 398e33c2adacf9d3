"""Models from the field, for examples, tests and benchmarks.

The spring-mass chain's defaults are those of the command's built-in
examples ``gramchol --example spring-chain`` (and ``spring-chain-sampled``,
its zero-order-hold sampling with step 0.5).
"""

from typing import Union

import numpy as np
import numpy.typing as npt
import scipy.linalg

from ._systems import Realization

__all__ = ["spring_mass_chain", "sampled"]


def spring_mass_chain(masses: int = 4, mass: Union[float, npt.ArrayLike] = 1.0,
                      stiffness: float = 1.0, damping: float = 0.2, walls: str = "both",
                      ground_damping: float = 0.0, ground_stiffness: float = 0.0,
                      descriptor: bool = False) -> Realization:
    """A chain of masses joined by springs and dampers in parallel.

    Neighbouring masses are joined by a spring k and a damper c; with
    ``walls="both"`` the end masses are tied to walls the same way, with
    ``"first"`` only the first one is (the last end is free), and with
    ``"none"`` neither is: the chain then has a rigid-body mode (a double
    eigenvalue at 0), a marginally stable system. ``ground_damping`` and
    ``ground_stiffness`` add a damper and a spring from each mass to the
    ground; a negative ground stiffness (a destabilising pull, such as that of
    a magnet) makes the modes it outweighs unstable. A force on the first
    mass is the input, the position of the last mass the output.

    With x = (positions, velocities), K = k T + ground_stiffness I,
    Dc = c T + ground_damping I
    (T the spring pattern: tridiag(-1, 2, -1), with 1 at a free end):

    - standard form: x' = A x + B u, A = [0 I; -M^-1 K  -M^-1 Dc], B = [0; M^-1 e1];
    - ``descriptor=True``: E x' = A x + B u, E = diag(I, M), A = [0 I; -K  -Dc], B = [0; e1].

    Parameters
    ----------
    masses : int, default 4
    mass : float or (masses,) array_like, default 1.0
    stiffness, damping : float, default 1.0 and 0.2
    walls : {"both", "first", "none"}, default "both"
    ground_damping, ground_stiffness : float, default 0.0
    descriptor : bool, default False

    Returns
    -------
    Realization
        (A, B, C, D) of order 2 masses, with ``E`` set for the descriptor form.

    Examples
    --------
    >>> import gramchol
    >>> chain = gramchol.models.spring_mass_chain(100, descriptor=True)
    >>> chain.order, chain.E is not None
    (200, True)
    """
    N = int(masses)
    if walls not in ("both", "first", "none"):
        raise ValueError(f"walls must be 'both', 'first' or 'none'; got {walls!r}")
    m = np.broadcast_to(np.asarray(mass, dtype=float), (N,)).copy()
    T = 2 * np.eye(N) - np.eye(N, k=1) - np.eye(N, k=-1)
    if walls != "both":
        T[-1, -1] -= 1
    if walls == "none":
        T[0, 0] -= 1
    K = stiffness * T + ground_stiffness * np.eye(N)
    Dc = damping * T + ground_damping * np.eye(N)
    Z, I = np.zeros((N, N)), np.eye(N)
    B = np.zeros((2 * N, 1))
    C = np.zeros((1, 2 * N))
    C[0, N - 1] = 1.0
    D = np.zeros((1, 1))
    if descriptor:
        A = np.block([[Z, I], [-K, -Dc]])
        B[N, 0] = 1.0
        return Realization(A, B, C, D, E=scipy.linalg.block_diag(I, np.diag(m)))
    # As the command forms it: -(k t) / m, row by row.
    A = np.block([[Z, I], [-K / m[:, None], -Dc / m[:, None]]])
    B[N, 0] = 1.0 / m[0]
    return Realization(A, B, C, D)


def sampled(model, step: float) -> Realization:
    """The zero-order-hold sampling of a continuous-time model in standard
    form: x[k+1] = Ad x[k] + Bd u[k] with [Ad Bd; 0 I] = exp([A B; 0 0] step).
    The result's dt is the step, so that frequencies are in rad/s.

    >>> import gramchol
    >>> discrete = gramchol.models.sampled(gramchol.models.spring_mass_chain(4), 0.5)
    >>> discrete.dt, discrete.discrete
    (0.5, True)
    """
    A, B, C, D = model
    n, m = B.shape
    block = scipy.linalg.expm(step * np.block([[A, B], [np.zeros((m, n + m))]]))
    return Realization(block[:n, :n], block[:n, n:], C, D, dt=step)
