"""Nearly real pairs, a pair whose superdiagonal element is below rounding
of its block, nearly defective pencils and data near overflow: each
equation is well conditioned, and the module (through gramchol.gramchol) and
the command (gramchol DOMAIN A B, with -E) must return a factor that solves
it. Data near overflow is judged on the factor scaled down by a power of two,
which homogeneity ties to it exactly: U(s B) = s U(B)."""

import subprocess

import numpy as np
import pytest
import scipy.io

import gramchol
from gramchol._native import library_folder
from residual import RESIDUAL_THRESHOLD, scaled_residual

HUGE = 1.5 * 2.0**1023
I2 = np.eye(2)
# A pencil's pair reduced to S T^-1: its superdiagonal 4e-32 beside 0.22.
LOWER_TRIANGULAR_PAIR = [
    [-0.75942923706302989, -4.0802831561898415e-32, 0.0],
    [0.21882301742620461, -0.75942923706303, 0.0],
    [0.0, 0.0, -1.6183757133875436],
]


def double_eigenvalues():
    """A 4 x 4 symmetric A with the double eigenvalues -0.0207 and -0.0640:
    V diag(...) V^T for the reflection V = I - 2 v v^T / v^T v, v = (1, 2, 3, 4)."""
    v = np.arange(1.0, 5.0)
    V = np.eye(4) - 2.0 * np.outer(v, v) / (v @ v)
    return V @ np.diag([-0.0207, -0.0207, -0.0640, -0.0640]) @ V.T


# Graded columns of a complex B beside nearly real and nearly defective
# pairs, found by the fuzzer: the complex path's discrete recursion meets
# subnormal diagonal elements of its right-hand-side factor in rows whose
# other elements are of 1e-3.
GRADED_PAIRS = np.zeros((8, 8))
GRADED_PAIRS[0, 0] = 0.83
GRADED_PAIRS[1:3, 1:3] = [[0.65, 0.17], [-0.19, 0.29]]
GRADED_PAIRS[3, 3] = -0.252
GRADED_PAIRS[4:6, 4:6] = [[0.523, 5.68], [-1.12e-31, 0.523]]
GRADED_PAIRS[6:8, 6:8] = [[0.0827, -0.665], [1.98e-23, 0.0827]]
GRADED_PAIRS_B = np.zeros((4, 8), dtype=complex)
GRADED_PAIRS_B[:, 0] = [0.0045 + 0.0014j, 0.001 + 0.00086j, 0.0024 + 0.0063j, -0.0011 - 0.002j]
GRADED_PAIRS_B[:, 1] = [-1e-282 - 1.5e-282j, -3.7e-283 - 1.3e-282j, -9.3e-283 - 2.4e-283j,
                        -1.7e-282 - 2.5e-282j]
GRADED_PAIRS_B[:, 3] = [2e-287 + 1.1e-287j, -1.9e-288 - 4.1e-288j, -2.1e-287 - 2.2e-288j,
                        1.9e-288 - 1.1e-287j]
GRADED_PAIRS_B[:, 4] = [2.5e-300 - 3.4e-300j, -5.3e-302 + 3.9e-301j, 1.4e-300 + 3.3e-300j,
                        8.9e-301 + 1.8e-301j]

CASES = {
    "nearlyRealPairD": ("D", [[0.5, 2e-14], [-4e-15, 0.5]], None, [[0.0, 1.0]]),
    "nearlyRealPairC": ("C", [[-0.0854, 3.6e-15], [-2.4e-14, -0.0854]], None, [[0.0, 1.0]]),
    "nearlyRealPairD_withE": ("D", [[1.0, 4e-14], [-8e-15, 1.0]], 2.0 * I2, [[0.0, 1.0]]),
    "nearlyRealPairC_withE": ("C", [[-0.0854, 3.6e-15], [-2.4e-14, -0.0854]], I2, [[0.0, 1.0]]),
    "nearlyDefectiveC_withE": ("C", [[-1.0, 0.5], [-0.02, -0.8]], I2, [[1.0, 1.0]]),
    "nearlyDefectiveD_withE": ("D", [[1.4, 0.5], [-0.16, 0.3]], np.diag([2.0, 1.0]), [[1.0, 1.0]]),
    "doubleEigenvaluesC_withE": ("C", double_eigenvalues(), np.eye(4), [[1.0, -0.5, 0.25, 2.0]]),
    "hugeRightHandSideC_withE": ("C", [[-1.0, 0.5], [-0.02, -0.8]], I2, [[HUGE, HUGE]]),
    "hugeRightHandSideD_withE": ("D", [[0.5, 0.1], [0.0, 0.25]], I2, [[HUGE, HUGE]]),
    "lowerTriangularPairC": ("C", LOWER_TRIANGULAR_PAIR, None,
                             [[0.5769911687249426, 0.0, 0.8793347649870749]]),
    "lowerTriangularPairC_withE": ("C", LOWER_TRIANGULAR_PAIR, np.eye(3),
                                   [[0.5769911687249426, 0.0, 0.8793347649870749]]),
    "gradedColumnsD_complexB": ("D", GRADED_PAIRS, None, GRADED_PAIRS_B),
}


def judged(domain, A, E, B, U):
    shift = 2.0**-1000 if np.max(np.abs(B)) > 1e300 else 1.0
    return scaled_residual(domain, A, E, B * shift, U * shift)


@pytest.mark.parametrize("name", sorted(CASES))
def test_the_module_solves_it(name):
    domain, A, E, B = CASES[name]
    A, B = np.array(A), np.array(B)
    U = gramchol.gramchol(domain, A, E, B)
    assert np.all(np.isfinite(U))
    assert judged(domain, A, E, B, U) < RESIDUAL_THRESHOLD


def command_factor(domain, A, E, B, folder):
    """U from the command: gramchol DOMAIN A.mtx B.mtx [-E E.mtx] -o U.mtx."""
    command = library_folder() / "gramchol"
    if not command.exists():
        pytest.skip("the command is not built")
    arguments = [str(command), domain, str(folder / "A.mtx"), str(folder / "B.mtx"),
                 "-o", str(folder / "U.mtx")]
    scipy.io.mmwrite(folder / "A.mtx", A, precision=17)
    scipy.io.mmwrite(folder / "B.mtx", B, precision=17)
    if E is not None:
        scipy.io.mmwrite(folder / "E.mtx", np.array(E), precision=17)
        arguments += ["-E", str(folder / "E.mtx")]
    finished = subprocess.run(arguments, capture_output=True, text=True)
    assert finished.returncode == 0, finished.stderr
    return np.asarray(scipy.io.mmread(folder / "U.mtx"))


@pytest.mark.parametrize("name", sorted(CASES))
def test_the_command_solves_it(name, tmp_path):
    domain, A, E, B = CASES[name]
    A, B = np.array(A), np.array(B)
    assert judged(domain, A, E, B, command_factor(domain, A, E, B, tmp_path)) < RESIDUAL_THRESHOLD


def _decimal_blocks(domain):
    """Nearly defective 2 x 2 blocks as written in a hand-made model:
    [x + d, b; -d^2 / b, x - d], a double eigenvalue x that rounding turns
    into a tiny pair or two close real ones."""
    centres = [-1.0, -0.9, -0.45, -0.1] if domain == "C" else [0.5, -0.3, 0.8, 0.05]
    return [np.array([[x + d, b], [-d * d / b, x - d]])
            for x in centres for d in (0.1, 0.2, 0.3) for b in (0.5, 2.0, -1.0)]


def _modal_pencil(domain, n, identity_e, seed):
    """A = E M with M block-diagonal, ten decimal blocks among real modes,
    and E the identity or a positive diagonal."""
    rng = np.random.default_rng(seed)
    blocks = _decimal_blocks(domain)
    M = np.zeros((n, n))
    for k in range(10):
        M[2 * k:2 * k + 2, 2 * k:2 * k + 2] = blocks[(7 * k + n) % len(blocks)]
    for j in range(20, n):
        M[j, j] = -rng.uniform(0.2, 1.5) if domain == "C" else rng.uniform(-0.9, 0.9)
    E = np.eye(n) if identity_e else np.diag(rng.uniform(0.5, 2.0, n))
    return E @ M, E, rng.standard_normal((2, n))


@pytest.mark.parametrize("domain", ["C", "D"])
@pytest.mark.parametrize("e", [None, (1.0, 1.0), (2.0, 1.0)])
def test_decimal_nearly_defective_blocks(domain, e):
    """Each block with three right-hand sides: the route with E once refused
    a third of them as nearly singular."""
    failures = []
    E = None if e is None else np.diag(e)
    for M in _decimal_blocks(domain):
        A = M if E is None else E @ M
        for B in (np.array([[1.0, 1.0]]), np.array([[1.0, 0.0]]), np.array([[0.0, 1.0]])):
            try:
                U = gramchol.gramchol(domain, A, E, B)
                residual = scaled_residual(domain, A, E, B, U)
            except gramchol.GramcholError as error:
                residual = str(error)
            if not (isinstance(residual, float) and residual < RESIDUAL_THRESHOLD):
                failures.append((M.tolist(), B.tolist(), residual))
    assert not failures


@pytest.mark.parametrize("domain", ["C", "D"])
@pytest.mark.parametrize("n", [20, 200])
@pytest.mark.parametrize("identity_e", [True, False])
def test_modal_pencils(domain, n, identity_e):
    """Nearly every such pencil was once refused."""
    A, E, B = _modal_pencil(domain, n, identity_e, 11 * n + identity_e)
    U = gramchol.gramchol(domain, A, E, B)
    assert scaled_residual(domain, A, E, B, U) < RESIDUAL_THRESHOLD


@pytest.mark.parametrize("domain", ["C", "D"])
def test_the_command_solves_a_modal_pencil(domain, tmp_path):
    A, E, B = _modal_pencil(domain, 20, False, 7)
    assert judged(domain, A, E, B, command_factor(domain, A, E, B, tmp_path)) < RESIDUAL_THRESHOLD
