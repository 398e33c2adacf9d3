"""Unstable and marginal systems, singular perturbation, several orders,
removal of named states and minimal realizations, judged by what theory
promises: the stable part's Hankel singular values and error bound, the
unstable part kept exactly, the DC gain kept, and the transfer function
kept where only hidden modes are removed."""
import numpy as np
import pytest
import scipy.linalg

import gramchol
from systems import heat_rod, spring_mass_chain

EPS = np.finfo(float).eps


def response(system, w, discrete):
    """G on the grid w of a system object or a tuple (A, B, C, D[, E])."""
    if hasattr(system, "A"):
        return gramchol.frequency_response(system, w=w)[1]
    A, B, C, D, E = (*system, None)[:5]
    return gramchol.frequency_response(A, B, C, D, E=E, w=w, discrete=discrete)[1]


def worst_gain(G):
    return np.max(np.linalg.norm(G, ord=2, axis=(1, 2)))


def dc_gain(A, B, C, D, E=None, discrete=False):
    E = np.eye(A.shape[0]) if E is None else E
    return D + C @ np.linalg.solve((E if discrete else 0 * E) - A, B)


def grid(discrete):
    # Away from w = 0, where an integrator of the full and the reduced model
    # leaves a difference of rounding size over w.
    return np.linspace(1e-2, np.pi, 3000) if discrete else np.logspace(-2, 3, 3000)


def unstable_poles(discrete, integrator):
    """Unstable blocks (real Schur form) of the domain, and an integrator."""
    if discrete:
        blocks = [[[1.3]], [[0.9, 0.6], [-0.6, 0.9]]] + ([[[1.0]]] if integrator else [])
    else:
        blocks = [[[0.5]], [[0.2, 1.0], [-1.0, 0.2]]] + ([[[0.0]]] if integrator else [])
    return scipy.linalg.block_diag(*blocks)


def mixed_system(discrete, with_e, integrator, seed=3):
    """A stable part (As, Bs, Cs) of order 16 beside an unstable one, mixed by
    a random similarity (and, with E, multiplied by a random E), so that the
    stable part's transfer function is known exactly."""
    rng = np.random.default_rng(seed)
    ns, m, p = 16, 2, 2
    As = rng.standard_normal((ns, ns)) / np.sqrt(ns)
    As = 0.7 * As / np.max(np.abs(np.linalg.eigvals(As))) if discrete else As - 2.5 * np.eye(ns)
    Bs, Cs = rng.standard_normal((ns, m)), rng.standard_normal((p, ns))
    Au = unstable_poles(discrete, integrator)
    nu = Au.shape[0]
    Bu, Cu = rng.standard_normal((nu, m)), rng.standard_normal((p, nu))
    n = ns + nu
    T = np.eye(n) + 0.3 * rng.standard_normal((n, n)) / np.sqrt(n)
    A = T @ scipy.linalg.block_diag(As, Au) @ np.linalg.inv(T)
    B = T @ np.vstack([Bs, Bu])
    C = np.linalg.solve(T.T, np.hstack([Cs, Cu]).T).T
    D = rng.standard_normal((p, m))
    E = None
    if with_e:
        E = np.eye(n) + 0.2 * rng.standard_normal((n, n)) / np.sqrt(n)
        A, B = E @ A, E @ B
    return (A, B, C, D, E), (As, Bs, Cs), Au


CASES = [(discrete, with_e, integrator) for discrete in (False, True) for with_e in (False, True)
         for integrator in (False, True)]
IDS = [f"{'D' if d else 'C'}{'-E' if e else ''}{'-integrator' if i else ''}" for d, e, i in CASES]


@pytest.mark.parametrize("discrete,with_e,integrator", CASES, ids=IDS)
def test_the_unstable_part_is_kept_and_the_stable_part_reduced(discrete, with_e, integrator):
    system, stable, Au = mixed_system(discrete, with_e, integrator)
    A, B, C, D, E = system
    nu = Au.shape[0]
    hsv = gramchol.hankel_singular_values(A, B, C, E=E, discrete=discrete)
    # The Hankel singular values are those of the stable part alone.
    expected = gramchol.hankel_singular_values(*stable, discrete=discrete)
    assert hsv.shape == expected.shape
    assert np.all(np.abs(hsv - expected) <= 1e-9 * expected[0])

    kept = 5
    for method in ("truncate", "matchdc"):
        reduced = gramchol.balanced_truncation(A, B, C, D, E=E, order=nu + kept, discrete=discrete,
                                               method=method)
        assert reduced.order == nu + kept and reduced.unstable_order == nu
        assert np.array_equal(reduced.hsv, hsv)
        # The unstable poles are kept exactly, the reduced stable ones stay stable.
        poles = np.linalg.eigvals(reduced.A)
        size = np.abs(poles) if discrete else poles.real
        limit = 1.0 if discrete else 0.0
        assert np.count_nonzero(size < limit - 1e-6) == kept
        kept_unstable = np.sort_complex(poles[size >= limit - 1e-6])
        assert np.allclose(kept_unstable, np.sort_complex(np.linalg.eigvals(Au)), atol=1e-8)
        # G - Gr is the stable part's error: under the bound, and of the
        # size that the theory predicts.
        w = grid(discrete)
        error = worst_gain(response(system, w, discrete) - response(reduced, w, discrete))
        assert 0.5 * hsv[kept] <= error <= reduced.error_bound
        if not integrator:
            peak = gramchol.peak_gain(gramchol.error_system(system, reduced, discrete=discrete))
            assert error * (1 - 1e-9) <= peak.gain <= reduced.error_bound
        if method == "matchdc" and not integrator:
            assert np.allclose(dc_gain(*reduced[:4], discrete=discrete),
                               dc_gain(A, B, C, D, E, discrete), rtol=1e-9, atol=1e-9)


def test_matchdc_keeps_the_dc_gain_that_truncation_moves():
    A = np.diag([-1.0, -10.0, -100.0])
    B, C = np.ones((3, 1)), np.ones((1, 3))
    truncated = gramchol.balanced_truncation(A, B, C, order=1)
    matched = gramchol.balanced_truncation(A, B, C, order=1, method="matchdc")
    assert dc_gain(*truncated[:4])[0, 0] == pytest.approx(1.036, abs=1e-3)
    assert dc_gain(*matched[:4])[0, 0] == pytest.approx(1.11, rel=1e-13)
    assert matched.error_bound == truncated.error_bound


@pytest.mark.parametrize("name,make,discrete", [
    ("chain with E", lambda: spring_mass_chain(), False),
    ("heat rod", lambda: heat_rod(30), False),
    ("sampled chain", lambda: (*gramchol.models.sampled(
        gramchol.models.spring_mass_chain(8, damping=0.05), 0.5)[:3], None), True),
])
@pytest.mark.parametrize("order", [1, 4])
def test_matchdc_on_stable_systems(name, make, discrete, order):
    A, B, C, E = make()
    D = np.full((C.shape[0], B.shape[1]), 0.25)
    reduced = gramchol.balanced_truncation(A, B, C, D, E=E, order=order, discrete=discrete,
                                           method="matchdc")
    assert reduced.order == order
    assert np.allclose(dc_gain(*reduced[:4], discrete=discrete), dc_gain(A, B, C, D, E, discrete),
                       rtol=1e-9, atol=1e-12 * np.abs(dc_gain(A, B, C, D, E, discrete)).max())
    w = np.linspace(0, np.pi, 2001) if discrete else np.concatenate([[0], np.logspace(-3, 4, 2000)])
    error = worst_gain(response((A, B, C, D, E), w, discrete) - response(reduced, w, discrete))
    assert error <= reduced.error_bound


def test_several_orders_come_from_one_balancing(monkeypatch):
    A, B, C, E = spring_mass_chain()
    calls = {"module": 0, "svd": 0, "vectors": 0}
    module, svd, vectors = gramchol.gramians.gramchol, scipy.linalg.svd, np.linalg.svd

    def counted_module(*arguments):
        calls["module"] += 1
        return module(*arguments)

    def counted_svd(*arguments, **options):
        calls["svd"] += 1
        return svd(*arguments, **options)

    def counted_vectors(*arguments, **options):
        calls["vectors"] += 1
        return vectors(*arguments, **options)

    monkeypatch.setattr(gramchol.gramians, "gramchol", counted_module)
    monkeypatch.setattr(scipy.linalg, "svd", counted_svd)
    monkeypatch.setattr(np.linalg, "svd", counted_vectors)
    for method in ("truncate", "matchdc"):
        calls.update(module=0, svd=0, vectors=0)
        models = gramchol.balanced_truncation(A, B, C, E=E, order=[8, 2, 5], method=method)
        # Two Gramian factors, their product's singular values, and its
        # vectors once, for all the orders.
        assert calls == {"module": 2, "svd": 1, "vectors": 1}
        assert [model.order for model in models] == [8, 2, 5]
        for model in models:
            alone = gramchol.balanced_truncation(A, B, C, E=E, order=model.order, method=method)
            for got, expected in zip(model, alone):
                assert np.array_equal(got, expected)
    assert isinstance(gramchol.balanced_truncation(A, B, C, E=E, order=(3,)), list)


def test_orders_and_methods_out_of_range_are_named():
    system, _, Au = mixed_system(False, False, False)
    A, B, C, D, _ = system
    with pytest.raises(gramchol.GramcholValueError, match=r"order must be an integer from 3 "
                       r"\(the unstable part's order\) to n = 19; got 2\."):
        gramchol.balanced_truncation(A, B, C, order=2)
    with pytest.raises(gramchol.GramcholValueError, match="method must be one of 'truncate', "
                       "'matchdc'; got 'spa'"):
        gramchol.balanced_truncation(A, B, C, method="spa")
    with pytest.raises(gramchol.GramcholValueError, match=r"alpha must be a real number with "
                       r"0 < alpha <= 1 in discrete time; got -1.0"):
        gramchol.balanced_truncation(0.5 * np.eye(19), B, C, discrete=True, alpha=-1.0)


def test_alpha_moves_the_boundary():
    A = np.diag([-0.1, -1.0, -10.0])
    B, C = np.ones((3, 1)), np.ones((1, 3))
    # The slow mode is kept whole beside the reduced fast ones.
    reduced = gramchol.balanced_truncation(A, B, C, order=2, alpha=-0.5)
    assert reduced.unstable_order == 1 and reduced.hsv.shape == (2,)
    assert np.any(np.isclose(np.linalg.eigvals(reduced.A), -0.1, rtol=1e-12))
    dtime = gramchol.hankel_singular_values(np.diag([0.95, 0.5, 0.1]), B, C, discrete=True,
                                            alpha=0.9)
    assert dtime.shape == (2,)


def test_a_rigid_body_mode_is_marginal():
    # A free chain: a double eigenvalue at 0 (a Jordan block), computed a
    # rounding error off the axis; it must not reach a Gramian.
    chain = gramchol.models.spring_mass_chain(12, walls="none", damping=0.05)
    reduced = gramchol.balanced_truncation(chain, order=8)
    assert reduced.unstable_order == 2
    assert np.all(np.abs(np.linalg.eigvals(reduced.A[-2:, -2:])) < 1e-6)
    w = np.logspace(-1, 1, 400)
    assert worst_gain(response(chain, w, False) - response(reduced, w, False)) <= reduced.error_bound


def test_reduce_states_truncates_and_residualizes_any_realization():
    system, _, _ = mixed_system(False, False, False)
    A, B, C, D, _ = system
    n = A.shape[0]
    drop = [0, 4, n - 1]
    keep = [i for i in range(n) if i not in drop]
    Ar, Br, Cr, Dr = gramchol.reduce_states((A, B, C, D), drop)
    assert np.array_equal(Ar, A[np.ix_(keep, keep)]) and np.array_equal(Br, B[keep])
    assert np.array_equal(Cr, C[:, keep]) and np.array_equal(Dr, D)
    mask = np.zeros(n, dtype=bool)
    mask[drop] = True
    assert np.array_equal(gramchol.reduce_states((A, B, C, D), mask).A, Ar)
    assert np.array_equal(gramchol.reduce_states((A, B, C, D), [0, 4, -1]).A, Ar)
    # Residualization keeps the DC gain, in both domains, of an unstable system too.
    for discrete in (False, True):
        M = 0.3 * A if discrete else A
        matched = gramchol.reduce_states((M, B, C, D), drop, method="matchdc", discrete=discrete)
        assert matched.discrete == discrete
        assert np.allclose(dc_gain(*matched, discrete=discrete), dc_gain(M, B, C, D, None, discrete),
                           rtol=1e-10)
    # With E, the states are those of the descriptor form.
    E = np.diag(np.linspace(1.0, 2.0, n))
    with_e = gramchol.reduce_states((E @ A, E @ B, C, D, E), drop, method="matchdc")
    assert np.allclose(with_e.A, gramchol.reduce_states((A, B, C, D), drop, method="matchdc").A)


@pytest.mark.parametrize("states,message", [
    ([19], "states must be integers from -19 to 18; got [19]."),
    ([1.5], "states must be integers from -19 to 18; got [1.5]."),
    (np.zeros(3, dtype=bool), "a boolean mask of states must have n = 19 elements; got (3,)."),
])
def test_reduce_states_names_bad_states(states, message):
    system, _, _ = mixed_system(False, False, False)
    with pytest.raises(gramchol.GramcholValueError) as caught:
        gramchol.reduce_states(system[:4], states)
    assert caught.value.message == f"reduce_states: {message}"


def test_matchdc_refuses_a_removed_integrator():
    A = np.array([[-1.0, 1.0], [0.0, 0.0]])
    with pytest.raises(np.linalg.LinAlgError, match="no eigenvalue at the DC point"):
        gramchol.reduce_states((A, np.ones((2, 1)), np.ones((1, 2))), [1], method="matchdc")


def hidden_modes_system(discrete, with_e, seed=7):
    """A minimal system of order 6 (4 stable and 2 unstable modes) with 5
    more modes that the input cannot reach or the output cannot see,
    stable and unstable, mixed by a random similarity (and E)."""
    rng = np.random.default_rng(seed)
    poles = ([0.5, -0.3, 0.2, 0.8, 1.2, -1.4] if discrete else [-1.0, -2.0, -3.0, -5.0, 0.7, 0.3])
    hidden = ([0.1, 1.5, -0.6, 0.4, 1.1] if discrete else [-4.0, 0.9, -0.5, -7.0, 1.3])
    n0, nh = len(poles), len(hidden)
    A0 = np.diag(poles + hidden) + np.triu(0.3 * rng.standard_normal((n0 + nh,) * 2), 1)
    # Decouple so that the hidden modes stay hidden: minimal states first,
    # then unreachable (B = 0) states that the output sees, then reachable
    # ones it does not see.
    A0[:n0, n0:] = 0.0
    A0[n0:n0 + 2, n0 + 2:] = 0.0
    B0 = np.vstack([rng.standard_normal((n0, 2)), np.zeros((2, 2)),
                    rng.standard_normal((nh - 2, 2))])
    C0 = np.hstack([rng.standard_normal((2, n0)), rng.standard_normal((2, 2)),
                    np.zeros((2, nh - 2))])
    A0[n0 + 2:, :n0] = 0.3 * rng.standard_normal((nh - 2, n0))
    A0[:n0, n0:n0 + 2] = 0.3 * rng.standard_normal((n0, 2))
    n = n0 + nh
    T = np.eye(n) + 0.3 * rng.standard_normal((n, n)) / np.sqrt(n)
    A, B, C = T @ A0 @ np.linalg.inv(T), T @ B0, np.linalg.solve(T.T, C0.T).T
    D = rng.standard_normal((2, 2))
    E = None
    if with_e:
        E = np.eye(n) + 0.2 * rng.standard_normal((n, n)) / np.sqrt(n)
        A, B = E @ A, E @ B
    return (A, B, C, D, E), np.array(poles)


@pytest.mark.parametrize("discrete", [False, True], ids=["C", "D"])
@pytest.mark.parametrize("with_e", [False, True], ids=["", "E"])
def test_minimal_realization_removes_hidden_modes(discrete, with_e):
    system, poles = hidden_modes_system(discrete, with_e)
    A, B, C, D, E = system
    minimal = gramchol.minimal_realization(A, B, C, D, E=E, discrete=discrete)
    assert minimal.A.shape == (6, 6) and minimal.E is None and minimal.discrete == discrete
    assert np.allclose(np.sort_complex(np.linalg.eigvals(minimal.A)), np.sort_complex(poles),
                       atol=1e-7)
    w = np.linspace(0.01, np.pi, 500) if discrete else np.logspace(-2, 2, 500)
    G = response(system, w, discrete)
    assert worst_gain(G - response(minimal, w, discrete)) <= 1e-9 * worst_gain(G)
    # A minimal system stays whole.
    again = gramchol.minimal_realization(minimal)
    assert again.A.shape == (6, 6)


def test_minimal_realization_of_a_stiff_system():
    # Two fast modes (1e5 and 3e5 rad/s) beside the slow ones: the hidden
    # modes show at 1e-12 of the largest value, the fast ones at 1e-7.
    (A, B, C, D, _), poles = hidden_modes_system(False, False)
    rng = np.random.default_rng(3)
    n = A.shape[0]
    A = scipy.linalg.block_diag(A, np.diag([-1e5, -3e5]))
    B, C = np.vstack([B, rng.standard_normal((2, 2))]), np.hstack([C, rng.standard_normal((2, 2))])
    T = np.eye(n + 2) + 0.3 * rng.standard_normal((n + 2, n + 2)) / np.sqrt(n)
    A, B, C = T @ A @ np.linalg.inv(T), T @ B, np.linalg.solve(T.T, C.T).T
    minimal = gramchol.minimal_realization(A, B, C, D)
    expected = np.sort_complex(np.concatenate([poles, [-1e5, -3e5]]))
    assert np.allclose(np.sort_complex(np.linalg.eigvals(minimal.A)), expected, rtol=1e-6)


def test_slow_light_modes_of_a_stiff_model_stay_stable():
    # Second-order form [0 1; -w^2 -2 zeta w] for modes from 20 to 1e5 rad/s
    # (||A|| ~ 1e10), rotated: the slowest modes (real parts -0.04) lie far
    # inside the margin's reach of sqrt(eps) ||A|| but are plainly stable.
    rng = np.random.default_rng(8)
    w = np.exp(np.linspace(np.log(20.0), np.log(1e5), 30))
    A = scipy.linalg.block_diag(*[np.array([[0.0, 1.0], [-x**2, -0.004 * x]]) for x in w])
    Q = np.linalg.qr(rng.standard_normal((60, 60)))[0]
    A, B, C = Q @ A @ Q.T, Q @ rng.standard_normal((60, 1)), rng.standard_normal((1, 60)) @ Q.T
    reduced = gramchol.balanced_truncation(A, B, C, order=10)
    assert reduced.unstable_order == 0 and reduced.hsv.size == 60


def test_a_complex_unstable_system():
    rng = np.random.default_rng(9)
    ns = 10
    As = rng.standard_normal((ns, ns)) + 1j * rng.standard_normal((ns, ns))
    As = As / np.sqrt(2 * ns) - 2.0 * np.eye(ns)
    Au = np.array([[0.3 + 1.0j, 1.0], [0.0, 0.5 - 2.0j]])
    Bs, Bu = rng.standard_normal((ns, 2)), rng.standard_normal((2, 2))
    Cs, Cu = rng.standard_normal((1, ns)) + 1j, rng.standard_normal((1, 2))
    T = np.eye(ns + 2) + 0.3 * rng.standard_normal((ns + 2, ns + 2)) / np.sqrt(ns)
    A = T @ scipy.linalg.block_diag(As, Au) @ np.linalg.inv(T)
    B = T @ np.vstack([Bs, Bu])
    C = np.linalg.solve(T.T, np.hstack([Cs, Cu]).T).T
    hsv = gramchol.hankel_singular_values(A, B, C)
    expected = gramchol.hankel_singular_values(As, Bs, Cs)
    assert np.all(np.abs(hsv - expected) <= 1e-9 * expected[0])
    reduced = gramchol.balanced_truncation(A, B, C, order=6)
    assert reduced.unstable_order == 2
    poles = np.linalg.eigvals(reduced.A)
    assert np.allclose(np.sort_complex(poles[poles.real > 0]), np.sort_complex(np.diag(Au)))
    w = np.concatenate([-np.logspace(3, -2, 400), np.logspace(-2, 3, 400)])
    error = worst_gain(response((A, B, C, np.zeros((1, 2))), w, False) - response(reduced, w, False))
    assert 0.5 * hsv[4] <= error <= reduced.error_bound
