"""Small systems from the field, as (A, B, C, E) with E None for the standard form."""
import numpy as np
import scipy.linalg


def spring_mass_chain(masses=10, damping=0.05, generalized=True):
    """A chain of masses joined by springs (the first also to a wall) with
    light damping; force on the first mass, position of the last measured.
    State (positions, velocities); generalized form E = diag(I, M),
    A = [[0, I], [-K, -Cd]], so that E is not the identity."""
    N = masses
    M = np.diag(1.0 + 0.5 * np.sin(np.arange(N)) ** 2)
    K = 2 * np.eye(N) - np.eye(N, k=1) - np.eye(N, k=-1)
    K[-1, -1] = 1.0
    Cd = damping * K + 0.02 * np.eye(N)
    Z, I = np.zeros((N, N)), np.eye(N)
    A = np.block([[Z, I], [-K, -Cd]])
    E = scipy.linalg.block_diag(I, M)
    B = np.zeros((2 * N, 1))
    B[N, 0] = 1.0
    C = np.zeros((1, 2 * N))
    C[0, N - 1] = 1.0
    if generalized:
        return A, B, C, E
    return np.linalg.solve(E, A), np.linalg.solve(E, B), C, None


def heat_rod(cells=40):
    """The heat equation on a rod by finite differences: heat flux into the
    left end, temperature read at the right end and at the middle."""
    N = cells
    h2 = (N + 1.0) ** 2
    A = h2 * (np.eye(N, k=1) + np.eye(N, k=-1) - 2 * np.eye(N))
    B = np.zeros((N, 1))
    B[0, 0] = h2
    C = np.zeros((2, N))
    C[0, -1] = 1.0
    C[1, N // 2] = 1.0
    return A, B, C, None


def sampled(A, B, step):
    """The zero-order-hold discretisation (Ad, Bd) of x' = A x + B u."""
    n, m = B.shape
    block = scipy.linalg.expm(step * np.block([[A, B], [np.zeros((m, n + m))]]))
    return block[:n, :n], block[:n, n:]
