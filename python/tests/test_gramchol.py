import os
import pathlib
import subprocess
import sys
import threading

import numpy as np
import pytest
import scipy.linalg

import gramchol
from residual import AGREEMENT_THRESHOLD, RESIDUAL_THRESHOLD, scaled_residual, solution_distance


def random_matrix(rng, rows, columns, complex_):
    m = rng.standard_normal((rows, columns))
    if complex_:
        m = m + 1j * rng.standard_normal((rows, columns))
    return m


def stable(rng, domain, n, complex_):
    """Spectrum near a disk of radius 1 around -2 ("C"), or radius 0.5 ("D")."""
    m = random_matrix(rng, n, n, complex_) / np.sqrt(n * (2 if complex_ else 1))
    return m - 2.0 * np.eye(n) if domain == "C" else 0.5 * m


def scipy_solution(domain, A, B):
    """X of A^H X + X A = -B^H B or A^H X A - X = -B^H B, from scipy."""
    if domain == "C":
        return scipy.linalg.solve_continuous_lyapunov(A.conj().T, -B.conj().T @ B)
    return scipy.linalg.solve_discrete_lyapunov(A.conj().T, B.conj().T @ B)


def check_factor(domain, A, E, B, U, complex_):
    n = A.shape[0]
    assert U.shape == (n, n)
    assert U.dtype == (np.complex128 if complex_ else np.float64)
    assert np.all(U[np.tril_indices(n, -1)] == 0)
    assert scaled_residual(domain, A, E, B, U) < RESIDUAL_THRESHOLD


PROBLEMS = [("C", False), ("D", False), ("C", True), ("D", True)]
PROBLEM_IDS = ["real-C", "real-D", "complex-C", "complex-D"]


@pytest.mark.parametrize("domain,complex_", PROBLEMS, ids=PROBLEM_IDS)
def test_agrees_with_scipy_for_full_rank_b(domain, complex_):
    rng = np.random.default_rng(1)
    n, p = 12, 15
    A = stable(rng, domain, n, complex_)
    B = random_matrix(rng, p, n, complex_)
    U = gramchol.gramchol(domain, A, None, B)
    check_factor(domain, A, None, B, U, complex_)
    X = scipy_solution(domain, A, B)
    assert np.linalg.norm(U.conj().T @ U - X) <= 1e-12 * np.linalg.norm(X)


@pytest.mark.parametrize("domain", ["C", "D"])
def test_generalized_agrees_with_a_kronecker_solve(domain):
    rng = np.random.default_rng(2)
    n, p = 6, 2
    E = np.eye(n) + 0.2 * rng.standard_normal((n, n))
    A = stable(rng, domain, n, False) @ E  # the pencil's eigenvalues are A's
    B = rng.standard_normal((p, n))
    U = gramchol.gramchol(domain, A, E, B)
    check_factor(domain, A, E, B, U, False)
    # vec(A^T X E) = (E^T kron A^T) vec(X), column-major vec.
    if domain == "C":
        operator = np.kron(E.T, A.T) + np.kron(A.T, E.T)
    else:
        operator = np.kron(A.T, A.T) - np.kron(E.T, E.T)
    X = np.linalg.solve(operator, -(B.T @ B).ravel(order="F")).reshape((n, n), order="F")
    assert np.linalg.norm(U.T @ U - X) <= 1e-12 * np.linalg.norm(X)


@pytest.mark.parametrize("domain,complex_", PROBLEMS, ids=PROBLEM_IDS)
def test_low_rank_b_where_cholesky_of_the_solution_fails(domain, complex_):
    # With p = 2 and n = 200 the solution X is only semidefinite: its
    # eigenvalues decay to rounding level and some come out negative, so a
    # Cholesky factorisation of the computed X breaks down. gramchol computes
    # the factor directly, and U^H U solves the equation.
    rng = np.random.default_rng(7)
    n, p = 200, 2
    A = stable(rng, domain, n, complex_)
    B = random_matrix(rng, p, n, complex_)
    X = scipy_solution(domain, A, B)
    with pytest.raises(np.linalg.LinAlgError):
        scipy.linalg.cholesky(X)
    U = gramchol.gramchol(domain, A, None, B)
    check_factor(domain, A, None, B, U, complex_)
    assert np.linalg.norm(U.conj().T @ U - X) <= 1e-12 * np.linalg.norm(X)


def test_inputs_are_converted_as_documented():
    A = -2 * np.eye(3, dtype=np.int64) + np.triu(np.ones((3, 3), dtype=np.int32), 1)
    B = np.array([True, False, True])  # 1-D: one row
    U = gramchol.gramchol("C", A, None, B)
    assert U.dtype == np.float64
    check_factor("C", A.astype(float), None, B.astype(float).reshape(1, 3), U, False)
    # Lists, and the three ways of saying "no E".
    assert np.array_equal(U, gramchol.gramchol("C", A.tolist(), np.empty((0, 0)), [[1, 0, 1]]))
    assert np.array_equal(U, gramchol.gramchol("C", A, np.zeros((3, 0)), B))
    # Complex data with zero imaginary parts still takes the complex path.
    Uc = gramchol.gramchol("C", A.astype(np.complex64), None, B)
    assert Uc.dtype == np.complex128
    check_factor("C", A, None, B.reshape(1, 3), Uc, True)


def test_empty_b_gives_zeros():
    U = gramchol.gramchol("D", 0.5 * np.eye(4), None, np.zeros((0, 4)))
    assert U.dtype == np.float64 and np.array_equal(U, np.zeros((4, 4)))


def test_inputs_that_are_not_numbers_are_refused():
    with pytest.raises(TypeError):
        gramchol.gramchol("C", [["a"]], None, [[1.0]])
    with pytest.raises(ValueError):
        gramchol.gramchol("C", np.zeros((1, 1, 1)), None, [[1.0]])


def test_eight_threads_give_the_sequential_results():
    rng = np.random.default_rng(5)
    problems = []
    for k in range(16):
        domain = "CD"[k % 2]
        complex_ = k % 4 >= 2
        n = 30 + k
        problems.append((domain, stable(rng, domain, n, complex_), None,
                         random_matrix(rng, 3, n, complex_)))
    expected = [gramchol.gramchol(*problem) for problem in problems]

    results = {}
    failures = []
    start = threading.Barrier(8)

    def work(thread):
        start.wait()
        try:
            for repeat in range(4):
                # Every thread solves every problem, each starting elsewhere.
                for shift in range(len(problems)):
                    index = (thread + shift) % len(problems)
                    results[(thread, repeat, index)] = gramchol.gramchol(*problems[index])
        except Exception as error:  # reported below, in the main thread
            failures.append(error)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures
    assert len(results) == 8 * 4 * len(problems)
    for (thread, repeat, index), U in results.items():
        assert np.array_equal(U, expected[index]), (thread, repeat, index)


def test_missing_build_folder_is_named(tmp_path):
    package = pathlib.Path(gramchol.__file__).resolve().parents[1]
    script = "import gramchol; gramchol.gramchol('C', [[-1.0]], None, [[1.0]])"
    environment = dict(os.environ, GRAMCHOL_BUILD=str(tmp_path), PYTHONPATH=str(package))
    finished = subprocess.run([sys.executable, "-c", script], env=environment,
                              capture_output=True, text=True)
    assert finished.returncode != 0
    assert f"{tmp_path}/libtvarray.so not found" in finished.stderr


def test_a_library_no_call_needs_may_be_missing(tmp_path):
    # The host's libraries and the module alone: gramchol() works, and a
    # batch names the library it lacks.
    from gramchol import _native

    for name in ("libtvarray.so", "libtvgate.so", "gramchol.so", "libgramchol_calls.so"):
        (tmp_path / name).symlink_to(_native.library_folder() / name)
    package = pathlib.Path(gramchol.__file__).resolve().parents[1]
    script = ("import gramchol\n"
              "print(gramchol.gramchol('C', [[-1.0]], None, [[2.0]])[0, 0])\n"
              "try:\n"
              "    gramchol.gramchol_many('C', [[[-1.0]]], Bs=[[[2.0]]])\n"
              "except OSError as error:\n"
              "    print(error)\n")
    environment = dict(os.environ, GRAMCHOL_BUILD=str(tmp_path), PYTHONPATH=str(package))
    finished = subprocess.run([sys.executable, "-c", script], env=environment,
                              capture_output=True, text=True)
    assert finished.returncode == 0, finished.stderr
    factor, missing = finished.stdout.splitlines()
    assert float(factor) == pytest.approx(np.sqrt(2.0), rel=1e-15)
    assert missing == (f"gramchol: {tmp_path}/libgramchol_batch.so not found; build the project "
                       "or set GRAMCHOL_BUILD to a build folder")


def test_a_library_loaded_as_another_needs_it_is_declared_when_first_called():
    # The batch library loads the call layer before the call layer's own
    # caller declares its functions' types; a call made after that must
    # still get them (an undeclared pointer result reads as an int).
    script = ("from gramchol import _native\n"
              "_native.library('libgramchol_batch.so')\n"
              "print(len(_native.error_table()))\n")
    package = pathlib.Path(gramchol.__file__).resolve().parents[1]
    environment = dict(os.environ, PYTHONPATH=str(package))
    finished = subprocess.run([sys.executable, "-c", script], env=environment,
                              capture_output=True, text=True)
    assert finished.returncode == 0, finished.stderr
    assert int(finished.stdout) > 0


def unaligned(m):
    """A copy of m whose data starts one byte past an aligned address."""
    copy = np.frombuffer(b"\0" + m.tobytes(), dtype=m.dtype, offset=1).reshape(m.shape)
    assert not copy.flags.aligned
    return copy


def reversed_strides(m):
    """m as a view with negative strides."""
    return m[::-1, ::-1].copy()[::-1, ::-1]


LAYOUTS = [("unaligned", unaligned), ("column-major", np.asfortranarray),
           ("negative strides", reversed_strides), ("every other column", lambda m: np.repeat(m, 2, 1)[:, ::2])]


@pytest.mark.parametrize("layout", [c[1] for c in LAYOUTS], ids=[c[0] for c in LAYOUTS])
@pytest.mark.parametrize("complex_", [False, True], ids=["real", "complex"])
def test_any_layout_gives_the_same_factor(layout, complex_):
    rng = np.random.default_rng(9)
    A, B = stable(rng, "D", 6, complex_), random_matrix(rng, 2, 6, complex_)
    expected = gramchol.gramchol("D", A, None, B)
    U = gramchol.gramchol("D", layout(A), None, layout(B))
    assert np.array_equal(U, expected)
    Us = gramchol.gramchol_many("D", [layout(A)] * 3, Bs=[layout(B)] * 3)
    assert all(np.array_equal(V, expected) for V in Us)


def test_factors_carry_no_negative_zeros():
    # Small complex problems, for which the module leaves -0.0 in some
    # imaginary parts of the diagonal: they come back as +0.0.
    rng = np.random.default_rng(0)
    factors = []
    for t in range(40):
        n = 1 + t % 4
        A = random_matrix(rng, n, n, True) - (1 + 2 * n) * np.eye(n)
        B = random_matrix(rng, 1 + t % 2, n, True)
        factors.append(gramchol.gramchol("C", A, None, B))
        factors += gramchol.gramchol_many("C", [A], Bs=[B])
    zeros = np.concatenate([np.concatenate([U.real.ravel(), U.imag.ravel()]) for U in factors])
    assert not np.any((zeros == 0) & np.signbit(zeros))


@pytest.mark.parametrize("domain,complex_,with_e", [
    ("C", False, False), ("C", False, True), ("C", True, False),
    ("D", False, False), ("D", False, True), ("D", True, False)])
def test_every_route_gives_a_factor_of_the_same_solution(domain, complex_, with_e):
    rng = np.random.default_rng(71)
    n = 40
    A = stable(rng, domain, n, complex_)
    E = np.eye(n) + 0.2 * rng.standard_normal((n, n)) / np.sqrt(n) if with_e else None
    if with_e:
        A = A @ E  # the pencil has the spectrum of the stable A
    B = random_matrix(rng, 2, n, complex_)
    factors = {route: gramchol.gramchol(domain, A, E, B, route=route)
               for route in ("schur", "sign", "auto")}
    for U in factors.values():
        check_factor(domain, A, E, B, U, complex_)
    assert solution_distance(factors["sign"], factors["schur"]) < AGREEMENT_THRESHOLD


def test_the_level3_route_hands_over_to_the_module_and_its_errors():
    A = np.diag([-1.0, 0.5, -2.0])  # unstable
    with pytest.raises(gramchol.GramcholLinAlgError, match="stable eigenvalues"):
        gramchol.gramchol("C", A, B=np.ones((1, 3)), route="sign")
    with pytest.raises(ValueError, match="route must be 'auto', 'schur' or 'sign'"):
        gramchol.gramchol("C", -np.eye(2), B=np.ones((1, 2)), route="fast")
