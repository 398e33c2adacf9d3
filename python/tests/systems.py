"""Small systems from the field, as (A, B, C, E) with E None for the standard form."""
import numpy as np
import scipy.linalg

import gramchol


def spring_mass_chain(masses=10, generalized=True):
    """The package's chain with a free last end, masses of 1 to 1.5, light
    damping (c = 0.05 with springs k = 1, 0.02 to the ground) and E = diag(I, M)
    (or its standard form)."""
    chain = gramchol.models.spring_mass_chain(
        masses, mass=1.0 + 0.5 * np.sin(np.arange(masses)) ** 2, damping=0.05, walls="first",
        ground_damping=0.02, descriptor=generalized)
    return chain.A, chain.B, chain.C, chain.E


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
    model = gramchol.models.sampled(gramchol.Realization(A, B, np.zeros((0, n)), np.zeros((0, m))),
                                    step)
    return model.A, model.B
