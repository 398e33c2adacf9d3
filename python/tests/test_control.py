"""Gramian factors, Hankel singular values and balanced truncation, judged
by the equations they satisfy and by independent dense routes."""
import numpy as np
import pytest
import scipy.linalg

import gramchol
from residual import RESIDUAL_THRESHOLD
from systems import heat_rod, sampled, spring_mass_chain

EPS = np.finfo(float).eps


def H(m):
    return m.conj().T


def eye_if_none(E, n):
    return np.eye(n) if E is None else E


def control_residual(kind, discrete, A, M, E, W):
    """The scaled residual of a Gramian W of the equations in state-space
    terms, in the suite's unit (a missing E counts with norm 1); M is B
    (controllability) or C (observability)."""
    normE = 1.0 if E is None else np.linalg.norm(E)
    E = eye_if_none(E, A.shape[0])
    if kind == "controllability":
        forcing = M @ H(M)
        R = (A @ W @ H(A) - E @ W @ H(E)) if discrete else (A @ W @ H(E) + E @ W @ H(A))
    else:
        forcing = H(M) @ M
        R = (H(A) @ W @ A - H(E) @ W @ E) if discrete else (H(A) @ W @ E + H(E) @ W @ A)
    norm = np.linalg.norm
    scale = (norm(A) ** 2 + normE**2) if discrete else 2 * norm(A) * normE
    return norm(R + forcing) / (EPS * (scale * norm(W) + norm(forcing)))


def complex_system(discrete):
    rng = np.random.default_rng(11)
    n = 12
    G = (rng.standard_normal((n, n)) + 1j * rng.standard_normal((n, n))) / np.sqrt(2 * n)
    A = 0.6 * G if discrete else G - 1.5 * np.eye(n)
    B = rng.standard_normal((n, 2)) + 1j * rng.standard_normal((n, 2))
    C = rng.standard_normal((3, n)) + 1j * rng.standard_normal((3, n))
    return A, B, C, None


def sampled_heat():
    A, B, C, _ = heat_rod(30)
    Ad, Bd = sampled(A, B, 1e-3)
    return Ad, Bd, C, None


SYSTEMS = {
    "chain with E": (spring_mass_chain, False),
    "chain, standard form": (lambda: spring_mass_chain(generalized=False), False),
    "heat rod": (heat_rod, False),
    "sampled heat rod": (sampled_heat, True),
    "sampled chain with E": (lambda: (*sampled(*spring_mass_chain(generalized=False)[:2], 0.1),
                                      spring_mass_chain()[2], None), True),
    "complex": (lambda: complex_system(False), False),
    "complex discrete": (lambda: complex_system(True), True),
}


def system(name):
    make, discrete = SYSTEMS[name]
    return make(), discrete


@pytest.mark.parametrize("name", SYSTEMS)
def test_factors_solve_the_gramian_equations(name):
    (A, B, C, E), discrete = system(name)
    n = A.shape[0]
    for kind, function, M in (("controllability", gramchol.controllability_factor, B),
                              ("observability", gramchol.observability_factor, C)):
        R = function(A, M, E=E, discrete=discrete)
        assert R.shape == (n, n) and R.dtype == np.result_type(A, M, np.float64)
        assert np.all(R[np.tril_indices(n, -1)] == 0)
        assert control_residual(kind, discrete, A, M, E, H(R) @ R) < RESIDUAL_THRESHOLD, kind


def test_e_given_equals_the_standard_form():
    A, B, C, E = spring_mass_chain()
    As, Bs, Cs, _ = spring_mass_chain(generalized=False)
    Wc = (lambda R: H(R) @ R)(gramchol.controllability_factor(A, B, E=E))
    Wcs = (lambda R: H(R) @ R)(gramchol.controllability_factor(As, Bs))
    assert np.linalg.norm(Wc - Wcs) <= 1e-10 * np.linalg.norm(Wcs)
    # The standard form's observability Gramian is E^H Wo E.
    Wo = (lambda R: H(R) @ R)(gramchol.observability_factor(A, C, E=E))
    Wos = (lambda R: H(R) @ R)(gramchol.observability_factor(As, Cs))
    assert np.linalg.norm(H(E) @ Wo @ E - Wos) <= 1e-10 * np.linalg.norm(Wos)
    hsv = gramchol.hankel_singular_values(A, B, C, E=E)
    hsv_standard = gramchol.hankel_singular_values(As, Bs, Cs)
    assert np.all(np.abs(hsv - hsv_standard) <= 1e-10 * hsv[0])
    # Reduced models of both forms have the same response.
    w = np.logspace(-2, 1, 50)
    _, G = gramchol.frequency_response(*gramchol.balanced_truncation(A, B, C, E=E, order=8)[:4], w=w)
    _, Gs = gramchol.frequency_response(*gramchol.balanced_truncation(As, Bs, Cs, order=8)[:4], w=w)
    assert np.max(np.abs(G - Gs)) <= 1e-8 * np.max(np.abs(Gs))


def dense_hankel_singular_values(A, B, C, E, discrete):
    """The route the factors avoid: solve for both Gramians, then eig(Wc Wo)."""
    if E is not None:
        A, B = np.linalg.solve(E, A), np.linalg.solve(E, B)
    if discrete:
        Wc = scipy.linalg.solve_discrete_lyapunov(A, B @ H(B))
        Wo = scipy.linalg.solve_discrete_lyapunov(H(A), H(C) @ C)
    else:
        Wc = scipy.linalg.solve_continuous_lyapunov(A, -B @ H(B))
        Wo = scipy.linalg.solve_continuous_lyapunov(H(A), -H(C) @ C)
    return np.sort(np.sqrt(np.abs(np.linalg.eigvals(Wc @ Wo))))[::-1]


@pytest.mark.parametrize("name", SYSTEMS)
def test_hankel_singular_values_agree_with_the_dense_route(name):
    (A, B, C, E), discrete = system(name)
    hsv = gramchol.hankel_singular_values(A, B, C, E=E, discrete=discrete)
    assert hsv.dtype == np.float64 and np.all(np.diff(hsv) <= 0) and hsv[-1] >= 0
    dense = dense_hankel_singular_values(A, B, C, E, discrete)
    # The dense route is accurate only for values well above eps * hsv[0]
    # times the Gramians' condition; compare where it can be trusted.
    trusted = dense > 1e-6 * dense[0]
    assert np.count_nonzero(trusted) >= 3
    assert np.all(np.abs(hsv[trusted] - dense[trusted]) <= 1e-8 * hsv[0] + 1e-6 * dense[trusted])


def test_small_values_stay_real_and_decay_where_the_dense_route_fails():
    A, B, C, _ = heat_rod(40)
    hsv = gramchol.hankel_singular_values(A, B[:, :1], C[:1])
    # The values of a heat rod fall by many orders of magnitude; the
    # factors give them all, positive, decreasing, far below eps * hsv[0].
    assert np.all(hsv > 0) and np.all(np.diff(hsv) < 0)
    assert hsv[-1] < 1e-20 * hsv[0]
    Wc = scipy.linalg.solve_continuous_lyapunov(A, -B[:, :1] @ B[:, :1].T)
    Wo = scipy.linalg.solve_continuous_lyapunov(A.T, -C[:1].T @ C[:1])
    eig = np.linalg.eigvals(Wc @ Wo)
    assert np.any(np.abs(eig.imag) > 0) or np.any(eig.real < 0)  # what the factors avoid


def reduced_gramian_error(reduced, discrete):
    """||W - diag(hsv[:r])|| / hsv[0] for both Gramians of the reduced model."""
    Ar, Br, Cr, _, hsv = reduced
    if discrete:
        Wc = scipy.linalg.solve_discrete_lyapunov(Ar, Br @ H(Br))
        Wo = scipy.linalg.solve_discrete_lyapunov(H(Ar), H(Cr) @ Cr)
    else:
        Wc = scipy.linalg.solve_continuous_lyapunov(Ar, -Br @ H(Br))
        Wo = scipy.linalg.solve_continuous_lyapunov(H(Ar), -H(Cr) @ Cr)
    S = np.diag(hsv[:reduced.order])
    return max(np.linalg.norm(Wc - S), np.linalg.norm(Wo - S)) / hsv[0]


def worst_gain(A, B, C, D, E, discrete, w):
    _, G = gramchol.frequency_response(A, B, C, D, E=E, w=w, discrete=discrete)
    return np.max(np.linalg.norm(G, ord=2, axis=(1, 2)))


@pytest.mark.parametrize("name", SYSTEMS)
@pytest.mark.parametrize("order", [2, 6])
def test_balanced_truncation(name, order):
    (A, B, C, E), discrete = system(name)
    D = np.full((C.shape[0], B.shape[1]), 0.25)
    reduced = gramchol.balanced_truncation(A, B, C, D, E=E, order=order, discrete=discrete)
    Ar, Br, Cr, Dr, hsv = reduced
    assert (Ar.shape, Br.shape, Cr.shape) == ((order, order), (order, B.shape[1]), (C.shape[0], order))
    assert np.array_equal(Dr, D)
    assert np.all(np.abs(hsv - gramchol.hankel_singular_values(A, B, C, E=E, discrete=discrete)) <= 1e-12 * hsv[0])
    # Balanced: both Gramians of the reduced model are diag(hsv[:r]) in
    # continuous time. In discrete time the truncated states couple into the
    # kept ones' Gramians (by A12 S2 A12^H), so there the realisation is
    # balanced at the numerically minimal order, where what is dropped is at
    # rounding level.
    balanced = gramchol.balanced_truncation(A, B, C, D, E=E, discrete=True) if discrete else reduced
    assert reduced_gramian_error(balanced, discrete) < 1e-9
    # The error on a dense frequency grid stays under the bound.
    assert reduced.error_bound == pytest.approx(2 * hsv[order:].sum())
    w = np.linspace(0, np.pi, 2001) if discrete else np.concatenate([[0], np.logspace(-3, 4, 2000)])
    error = worst_gain(np.block([[A, np.zeros((A.shape[0], order))], [np.zeros((order, A.shape[0])), Ar]]),
                       np.vstack([B, Br]), np.hstack([C, -Cr]), np.zeros_like(D),
                       None if E is None else scipy.linalg.block_diag(E, np.eye(order)), discrete, w)
    assert error <= reduced.error_bound
    assert error >= 0.5 * hsv[order]  # the grid finds an error of the size the theory predicts


def test_order_selection():
    A, B, C, E = spring_mass_chain()
    n = A.shape[0]
    hsv = gramchol.hankel_singular_values(A, B, C, E=E)
    tol = hsv[5] * 1.0001
    assert gramchol.balanced_truncation(A, B, C, E=E, tol=tol).order == 5
    assert gramchol.balanced_truncation(A, B, C, E=E, tol=tol, order=3).order == 3
    assert gramchol.balanced_truncation(A, B, C, E=E, order=0).A.shape == (0, 0)
    # A state that the input cannot reach is dropped without being asked.
    A2 = scipy.linalg.block_diag(A, [[-1.0]])
    E2 = scipy.linalg.block_diag(E, [[1.0]])
    B2 = np.vstack([B, [[0.0]]])
    C2 = np.hstack([C, [[1.0]]])
    full = gramchol.balanced_truncation(A2, B2, C2, E=E2)
    assert full.order == n and full.hsv[-1] <= (n + 1) * 1e-15 * full.hsv[0]
    assert gramchol.balanced_truncation(A2, B2, C2, E=E2, order=n + 1).order == n


SIX = -np.eye(6) + np.eye(6, k=1)
SHAPE_ERRORS = [
    ("A not square", dict(A=np.ones((6, 5))), "A must be square; got A of 6 x 5."),
    ("B rows", dict(B=np.ones((2, 6))), "B must be n x m with n = 6 rows like A (6 x 6); got B of 2 x 6."),
    ("C columns", dict(C=np.ones((6, 2))), "C must be p x n with n = 6 columns like A (6 x 6); got C of 6 x 2."),
    ("D shape", dict(D=np.ones((2, 1))), "D must be p x m = 1 x 2 like C and B; got D of 2 x 1."),
    ("E shape", dict(E=np.eye(5)), "E must be n x n = 6 x 6 like A; got E of 5 x 5."),
    ("order too large", dict(order=7), "order must be an integer from 0 to n = 6; got 7."),
    ("order not an integer", dict(order=2.5), "order must be an integer from 0 to n = 6; got 2.5."),
    ("negative tol", dict(tol=-1.0), "tol must be a non-negative number; got -1.0."),
]


@pytest.mark.parametrize("change,message", [c[1:] for c in SHAPE_ERRORS], ids=[c[0] for c in SHAPE_ERRORS])
def test_shapes_that_do_not_fit_are_named(change, message):
    arguments = dict(A=SIX, B=np.ones((6, 2)), C=np.ones((1, 6)), D=None, E=None, order=None, tol=None)
    arguments.update(change)
    with pytest.raises(ValueError) as caught:
        gramchol.balanced_truncation(**arguments)
    assert isinstance(caught.value, gramchol.GramcholValueError)
    assert caught.value.message == f"balanced_truncation: {message}"


def test_control_style_inputs_are_accepted():
    # A 6 x 2 B with a 6 x 6 A, and 1-D B and C as one input and one output.
    R = gramchol.controllability_factor(SIX, np.ones((6, 2)))
    assert R.shape == (6, 6)
    one = gramchol.controllability_factor(SIX, np.ones(6))
    assert np.allclose(H(one) @ one, H(R) @ R / 2)
    assert gramchol.hankel_singular_values(SIX, np.ones(6), np.ones(6)).shape == (6,)


@pytest.mark.parametrize("function,arguments", [
    (gramchol.controllability_factor, (np.eye(2), np.ones((2, 1)))),
    (gramchol.observability_factor, (np.eye(2), np.ones((1, 2)))),
])
@pytest.mark.parametrize("discrete", [False, True])
def test_the_gramians_of_an_unstable_system_are_refused(function, arguments, discrete):
    A = 1.5 * arguments[0] if discrete else arguments[0]
    with pytest.raises(np.linalg.LinAlgError) as caught:
        function(A, *arguments[1:], discrete=discrete)
    where = "inside the unit circle" if discrete else "in the open left half-plane"
    # The module's error as it stands, with the refusal in state-space terms beside it.
    assert caught.value.message == "A or (A,E) must have stable eigenvalues."
    assert caught.value.identifier == "Quellor:foundation:gramchol4"
    assert caught.value.detail.startswith(
        f"{function.__name__}: the system is not stable: every eigenvalue of A must lie {where}")
