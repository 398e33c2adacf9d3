"""Sparse models for the low-rank tests, as tests/support/sparse_models.cpp
builds them: E x' = A x + B u, y = C x, with scipy.sparse matrices."""

import numpy as np
import scipy.sparse as sp


def heat(N, gamma=0.0):
    """The heat equation on an N x N grid (five-point stencil), with
    convection by the rotating flow gamma (y - 1/2, 1/2 - x) when gamma is not
    0; three boundary inputs, the mean as output. Returns A, B, C."""
    h = 1.0 / (N + 1)
    d = 1.0 / h**2
    x = np.arange(1, N + 1) * h
    X, Y = np.meshgrid(x, x)  # X[iy, ix] = x[ix]; state index ix + N iy
    cx = (gamma * (Y - 0.5)).ravel() / (2 * h)
    cy = (gamma * (0.5 - X)).ravel() / (2 * h)
    n = N * N
    k = np.arange(n)
    ix, iy = k % N, k // N
    rows, cols, vals = [k], [k], [np.full(n, -4 * d)]
    for shift, ok, c, sign in ((-1, ix > 0, cx, 1), (1, ix < N - 1, cx, -1),
                               (-N, iy > 0, cy, 1), (N, iy < N - 1, cy, -1)):
        rows.append(k[ok])
        cols.append(k[ok] + shift)
        vals.append(d + sign * c[ok])
    A = sp.csc_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                      shape=(n, n))
    B = np.zeros((n, 3))
    i = np.arange(N)
    B[N * i, 0] = d
    B[i, 1] = d
    B[N - 1 + N * i, 2] = d
    C = np.full((1, n), 1.0 / n)
    return A, B, C


def triple_chain(length):
    """Three chains of masses and springs joined at a common mass, in first
    order form with E = diag(I, M). Returns A, B, C, E."""
    masses, stiffness = (1.0, 2.0, 3.0), (10.0, 20.0, 1.0)
    m = 3 * length + 1
    K = sp.lil_matrix((m, m))

    def spring(i, j, s):
        K[i, i] += s
        if j >= 0:
            K[j, j] += s
            K[i, j] -= s
            K[j, i] -= s

    mass = np.full(m, 10.0)
    for chain in range(3):
        for j in range(length):
            i = chain * length + j
            mass[i] = masses[chain]
            spring(i, -1 if j == 0 else i - 1, stiffness[chain])
        spring(chain * length + length - 1, m - 1, stiffness[chain])
    spring(m - 1, -1, 50.0)
    K = K.tocsc()
    M = sp.diags(mass)
    D = (0.1 * M + 0.1 * K).tolil()
    for chain in range(3):
        D[chain * length, chain * length] += 5.0
    I = sp.identity(m)
    A = sp.bmat([[None, I], [-K, -D.tocsc()]], format="csc")
    E = sp.bmat([[I, None], [None, M]], format="csc")
    B = np.zeros((2 * m, 1))
    B[m:, 0] = 1.0
    C = np.zeros((1, 2 * m))
    C[0, :m] = 1.0 / m
    return A, B, C, E


def implicit_euler(A, B, E, tau):
    """The discrete model (E, E - tau A, tau B) of E x' = A x + B u:
    (E - tau A) x[k+1] = E x[k] + tau B u[k]. Returns A_d, B_d, E_d."""
    E = sp.identity(A.shape[0], format="csc") if E is None else E
    return E.tocsc(), tau * B, (E - tau * A).tocsc()
