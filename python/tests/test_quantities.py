"""What engineers ask for beside the factors: the Gramian itself, the H2
norm, the DC gain, reductions to a relative tolerance, and the frequency
response in the units and shapes people read; judged by theory, by dense
formulas and by SLICOT's AB13BD called directly."""
import ctypes

import numpy as np
import pytest
import scipy.linalg

import gramchol
from residual import RESIDUAL_THRESHOLD
from test_control import control_residual

EPS = np.finfo(float).eps


def random_system(discrete, with_e, with_d, seed, n=14, m=2, p=3):
    rng = np.random.default_rng(seed)
    A = rng.standard_normal((n, n)) / np.sqrt(n)
    poles = np.linalg.eigvals(A)
    A = 0.8 * A / np.abs(poles).max() if discrete else A - (poles.real.max() + 0.4) * np.eye(n)
    B, C = rng.standard_normal((n, m)), rng.standard_normal((p, n))
    D = rng.standard_normal((p, m)) if with_d else np.zeros((p, m))
    E = None
    if with_e:
        E = np.eye(n) + 0.3 * rng.standard_normal((n, n)) / np.sqrt(n)
        A, B = E @ A, E @ B
    return A, B, C, D, E


def standard_form(A, B, E):
    return (A, B) if E is None else (np.linalg.solve(E, A), np.linalg.solve(E, B))


def trace_h2(A, B, C, D, E, discrete):
    """The H2 norm by the dense trace formula on the standard form:
    trace(C Wc C^T) (+ ||D||_F^2 in discrete time), Wc from scipy."""
    A, B = standard_form(A, B, E)
    if discrete:
        W = scipy.linalg.solve_discrete_lyapunov(A, B @ B.T)
        return np.sqrt(np.trace(C @ W @ C.T) + np.sum(D**2))
    W = scipy.linalg.solve_continuous_lyapunov(A, -B @ B.T)
    return np.sqrt(np.trace(C @ W @ C.T))


def ab13bd_h2(A, B, C, D, E, discrete):
    """SLICOT's AB13BD (JOBN = 'H') on the standard form, through ctypes."""
    slicot = ctypes.CDLL("libslicot.so.0")
    function = slicot.ab13bd_
    function.restype = ctypes.c_double
    A, B = standard_form(A, B, E)
    n, m, p = A.shape[0], B.shape[1], C.shape[0]
    a, b, c, d = (np.array(x, dtype=float, order="F") for x in (A, B, C, D))
    ldwork = max(1, m * (n + m) + max(n * (n + 5), m * (m + 2), 4 * p),
                 n * (max(n, p) + 4) + min(n, p)) * 2
    work = np.zeros(ldwork)
    integer = lambda v: ctypes.byref(ctypes.c_int(v))  # noqa: E731
    nq, iwarn, info = ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
    value = function(b"D" if discrete else b"C", b"H", integer(n), integer(m), integer(p),
                     a.ctypes.data_as(ctypes.c_void_p), integer(max(1, n)),
                     b.ctypes.data_as(ctypes.c_void_p), integer(max(1, n)),
                     c.ctypes.data_as(ctypes.c_void_p), integer(max(1, p)),
                     d.ctypes.data_as(ctypes.c_void_p), integer(max(1, p)), ctypes.byref(nq),
                     ctypes.byref(ctypes.c_double(0.0)), work.ctypes.data_as(ctypes.c_void_p),
                     integer(ldwork), ctypes.byref(iwarn), ctypes.byref(info),
                     ctypes.c_size_t(1), ctypes.c_size_t(1))
    assert info.value == 0, f"AB13BD INFO = {info.value}"
    return value


H2_CASES = [(discrete, with_e, with_d) for discrete in (False, True) for with_e in (False, True)
            for with_d in ((False, True) if discrete else (False,))]


@pytest.mark.parametrize("discrete,with_e,with_d", H2_CASES,
                         ids=[f"{'D' if d else 'C'}{'-E' if e else ''}{'-D' if dd else ''}"
                              for d, e, dd in H2_CASES])
def test_the_h2_norm_agrees_with_the_trace_formula_and_ab13bd(discrete, with_e, with_d):
    A, B, C, D, E = random_system(discrete, with_e, with_d, seed=3)
    value = gramchol.h2_norm(A, B, C, D, E=E, discrete=discrete)
    assert value == pytest.approx(trace_h2(A, B, C, D, E, discrete), rel=1e-11)
    assert value == pytest.approx(ab13bd_h2(A, B, C, D, E, discrete), rel=1e-10)


def test_the_h2_norm_of_a_large_sparse_system_on_the_low_rank_route():
    import scipy.sparse

    n = 400
    A = scipy.sparse.diags([np.ones(n - 1), -2.5 * np.ones(n), np.ones(n - 1)], [-1, 0, 1],
                           format="csc")
    rng = np.random.default_rng(2)
    B, C = rng.standard_normal((n, 1)), rng.standard_normal((2, n))
    low = gramchol.h2_norm(A, B, C, route="low-rank")
    assert low == pytest.approx(trace_h2(A.toarray(), B, C, None, None, False), rel=1e-8)


INFINITE = [
    ("D in continuous time", lambda: gramchol.h2_norm(-np.eye(2), np.ones((2, 1)),
                                                      np.ones((1, 2)), [[0.5]]),
     "in continuous time G(j w) tends to D != 0"),
    # SLICOT's AB13BD example: stable in L2, but with an unstable pair.
    ("unstable", lambda: gramchol.h2_norm(np.diag([-1.0, 0.3]), np.ones((2, 1)),
                                          np.ones((1, 2))), "the system is not stable"),
    ("a pole on the axis", lambda: gramchol.h2_norm([[0.0]], [[1.0]], [[1.0]]),
     "the system is not stable"),
    ("a pole on the circle", lambda: gramchol.h2_norm([[1.0]], [[1.0]], [[1.0]], discrete=True),
     "every pole must lie inside the unit circle"),
]


@pytest.mark.parametrize("call,text", [c[1:] for c in INFINITE], ids=[c[0] for c in INFINITE])
def test_an_infinite_h2_norm_is_refused_in_clear_words(call, text):
    with pytest.raises(gramchol.GramcholLinAlgError) as caught:
        call()
    assert caught.value.identifier == "gramchol:Infinite"
    assert caught.value.message.startswith("h2_norm: the H2 norm is infinite")
    assert text in caught.value.message


@pytest.mark.parametrize("discrete", [False, True], ids=["C", "D"])
@pytest.mark.parametrize("with_e", [False, True], ids=["", "E"])
def test_the_dc_gain_agrees_with_a_linear_solve(discrete, with_e):
    A, B, C, D, E = random_system(discrete, with_e, True, seed=4)
    En = np.eye(A.shape[0]) if E is None else E
    expected = D + C @ np.linalg.solve((En if discrete else 0 * En) - A, B)
    gain = gramchol.dc_gain(A, B, C, D, E=E, discrete=discrete)
    assert gain.dtype == np.float64 and gain.shape == D.shape
    assert np.max(np.abs(gain - expected)) <= 1e-12 * np.max(np.abs(expected))


def test_the_dc_gain_of_a_large_sparse_model():
    import scipy.sparse
    import scipy.sparse.linalg

    n = gramchol.SPARSE_ORDER_LIMIT + 1000
    A = scipy.sparse.diags([np.ones(n - 1), -2.5 * np.ones(n), np.ones(n - 1)], [-1, 0, 1],
                           format="csc")
    rng = np.random.default_rng(3)
    B, C = rng.standard_normal((n, 2)), rng.standard_normal((1, n))
    expected = -C @ scipy.sparse.linalg.spsolve(A, B)
    gain = gramchol.dc_gain(A, B, C)
    assert gain.shape == (1, 2) and gain.dtype == np.float64
    assert np.allclose(gain, expected, rtol=1e-10, atol=0)


def test_the_dc_gain_of_an_integrator_is_infinite():
    assert np.all(np.isinf(gramchol.dc_gain(np.diag([0.0, -1.0]), np.ones((2, 1)),
                                            np.ones((1, 2)))))


@pytest.mark.parametrize("kind", ["c", "o"])
@pytest.mark.parametrize("discrete", [False, True], ids=["C", "D"])
@pytest.mark.parametrize("with_e", [False, True], ids=["", "E"])
def test_the_gramian_solves_its_equation(kind, discrete, with_e):
    A, B, C, D, E = random_system(discrete, with_e, False, seed=5)
    W = gramchol.gramian((A, B, C, D, E), kind, discrete=discrete)
    assert np.allclose(W, W.T, rtol=0, atol=1e-14 * np.linalg.norm(W))
    assert np.min(np.linalg.eigvalsh((W + W.T) / 2)) >= -1e-13 * np.linalg.norm(W)
    name, M = ("controllability", B) if kind == "c" else ("observability", C)
    assert control_residual(name, discrete, A, M, E, W) < RESIDUAL_THRESHOLD
    with pytest.raises(gramchol.GramcholValueError, match="kind must be 'c' or 'o'"):
        gramchol.gramian((A, B, C), "x")


def test_a_relative_tolerance_is_relative_to_the_largest_value():
    # A model whose largest Hankel singular value is 1e6 (as the CD player's
    # 1.2e6): an absolute tol of 1e-3 keeps nearly every state, rtol=1e-3
    # the states above 1e3.
    A, B, C, D, E = random_system(False, False, False, seed=6, n=30, m=1, p=1)
    B = 1e3 * B
    C = 1e3 * C / np.linalg.norm(C)
    hsv = gramchol.hankel_singular_values(A, B, C)
    reduced = gramchol.balanced_truncation(A, B, C, rtol=1e-3)
    assert reduced.order == np.count_nonzero(hsv > 1e-3 * hsv[0]) < A.shape[0]
    assert gramchol.balanced_truncation(A, B, C, tol=1e-3 * hsv[0]).order == reduced.order
    both = gramchol.balanced_truncation(A, B, C, tol=1e-2 * hsv[0], rtol=1e-3)
    assert both.order == np.count_nonzero(hsv > 1e-2 * hsv[0])
    minimal = gramchol.minimal_realization(A, B, C, rtol=1e-3)
    assert minimal.order == reduced.order
    # Where it cut: the largest removed value, below the tolerance, and the
    # smallest kept one above it.
    assert minimal.cut == hsv[minimal.order]
    assert minimal.cut <= 1e-3 * hsv[0] < minimal.hsv[minimal.order - 1]


def test_a_tolerance_that_would_leave_no_state_is_refused_unless_asked_for():
    A, B, C, D, E = random_system(False, False, True, seed=7)
    hsv = gramchol.hankel_singular_values(A, B, C)
    for function in (gramchol.minimal_realization, gramchol.balanced_truncation):
        with pytest.raises(gramchol.GramcholValueError, match="would leave no state: the "
                           "largest Hankel singular value is"):
            function(A, B, C, D, tol=2 * hsv[0])
    # Asked for: rtol = 1 (or tol = inf), or order=0 in a truncation.
    assert gramchol.minimal_realization(A, B, C, D, rtol=1.0).order == 0
    assert gramchol.minimal_realization(A, B, C, D, tol=np.inf).order == 0
    assert gramchol.balanced_truncation(A, B, C, D, tol=2 * hsv[0], order=0).order == 0
    # A system with no state to keep is minimal at order 0 without being asked.
    assert gramchol.minimal_realization(A, np.zeros_like(B), C, D).order == 0


@pytest.mark.parametrize("function", ["balanced_truncation", "minimal_realization"])
@pytest.mark.parametrize("name,value", [("rtol", -1.0), ("rtol", "big"), ("tol", np.nan)])
def test_tolerances_out_of_range_are_named(function, name, value):
    A, B, C, D, E = random_system(False, False, False, seed=8)
    with pytest.raises(gramchol.GramcholValueError) as caught:
        getattr(gramchol, function)(A, B, C, **{name: value})
    assert caught.value.message == f"{function}: {name} must be a non-negative number; " \
                                   f"got {value!r}."


def test_e_is_keyword_only():
    # hankel_singular_values(A, B, C, D) took D as E: the values changed.
    A, B, C, D, E = random_system(False, False, True, seed=9, m=2, p=2)
    D = np.diag([2.0, 3.0])
    assert np.array_equal(gramchol.hankel_singular_values(A, B, C, D),
                          gramchol.hankel_singular_values(A, B, C))
    for function in (gramchol.hankel_singular_values, gramchol.balanced_truncation,
                     gramchol.peak_gain, gramchol.frequency_response, gramchol.h2_norm,
                     gramchol.dc_gain, gramchol.minimal_realization):
        with pytest.raises(TypeError):
            function(A, B, C, D, np.eye(A.shape[0]))


def sampled_model(step=0.05):
    chain = gramchol.models.spring_mass_chain(6, damping=0.1)
    return gramchol.models.sampled(chain, step), step


def test_a_sampled_system_speaks_rad_per_second():
    model, dt = sampled_model()
    per_sample = gramchol.Realization(*model, dt=True)
    w, G = gramchol.frequency_response(model)
    # Its own grid reaches the Nyquist frequency pi / dt.
    assert w[-1] == pytest.approx(np.pi / dt) and w[0] > 0
    _, H = gramchol.frequency_response(per_sample, w=w * dt)
    assert np.array_equal(G, H)
    peak, per = gramchol.peak_gain(model), gramchol.peak_gain(per_sample)
    assert peak.gain == per.gain and peak.frequency == pytest.approx(per.frequency / dt)
    # G at z = exp(j w dt), by a dense solve.
    Ad, Bd, Cd, Dd = model
    for k in range(0, w.size, 97):
        z = np.exp(1j * w[k] * dt)
        direct = Cd @ np.linalg.solve(z * np.eye(Ad.shape[0]) - Ad, Bd) + Dd
        assert np.allclose(G[k], direct, rtol=1e-9, atol=1e-12 * np.abs(direct).max())


def test_frequency_response_keywords():
    A, B, C = np.array([[-1.0]]), np.array([[1.0]]), np.array([[2.0]])
    w, G = gramchol.frequency_response(A, B, C, n=25)
    assert w.size == 25 and np.all(np.diff(np.log(w)) == pytest.approx(np.diff(np.log(w))[0]))
    w, G = gramchol.frequency_response(A, B, C, w=[0.0, 1.0], squeeze=True)
    assert G.shape == (2,) and G[0] == pytest.approx(2.0)
    with pytest.raises(gramchol.GramcholValueError, match="either w .* or n"):
        gramchol.frequency_response(A, B, C, w=[1.0], n=3)
    with pytest.raises(gramchol.GramcholValueError, match="squeeze=True is for a system with "
                       "one input and one output; this one has 2 inputs"):
        gramchol.frequency_response(A, np.ones((1, 2)), C, squeeze=True)


def test_magnitude_and_phase_as_a_bode_plot_reads_them():
    # 10 / (s + 1)^3: 20 dB at w = 0, phase -270 degrees at high frequency
    # (unwrapped past -180), -3 x 45 degrees and 20 dB - 3 x 3.01 dB at w = 1.
    A = np.array([[-1.0, 1.0, 0.0], [0.0, -1.0, 1.0], [0.0, 0.0, -1.0]])
    B, C = np.array([[0.0], [0.0], [10.0]]), np.array([[1.0, 0.0, 0.0]])
    w, G = gramchol.frequency_response(A, B, C, w=np.concatenate([[0.0, 1.0],
                                                                  np.logspace(0, 3, 50)]))
    magnitude, phase = gramchol.magnitude_phase(G)
    assert magnitude.shape == phase.shape == G.shape
    assert magnitude[0, 0, 0] == pytest.approx(20.0)
    assert magnitude[1, 0, 0] == pytest.approx(20.0 - 30 * np.log10(2.0))
    assert phase[1, 0, 0] == pytest.approx(-135.0)
    assert phase[-1, 0, 0] == pytest.approx(-270.0, abs=0.2)
