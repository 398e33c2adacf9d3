"""Frequency response from the Schur form, its default grid, and the peak
gain, judged by direct solves and by a dense frequency sweep refined near
its maximum."""
import numpy as np
import pytest
import scipy.linalg
import scipy.optimize

import gramchol


def direct_response(A, B, C, D, E, w, discrete):
    """G at each frequency by one dense solve: the route the Schur form avoids."""
    n = A.shape[0]
    E = np.eye(n) if E is None else E
    D = np.zeros((C.shape[0], B.shape[1])) if D is None else D
    points = np.exp(1j * w) if discrete else 1j * w
    return np.stack([C @ np.linalg.solve(s * E - A, B) + D for s in points])


def gain_at(system, w, discrete):
    A, B, C, D, E = system
    return np.linalg.norm(direct_response(A, B, C, D, E, np.array([w]), discrete)[0], ord=2)


def refined_sweep(system, discrete, negative=False):
    """The largest gain on a dense grid, refined by a bounded search about
    the five best grid points."""
    if discrete:
        w = np.linspace(-np.pi if negative else 0.0, np.pi, 6001)
    else:
        w = np.logspace(-3, 3, 6000)
        w = np.concatenate([-w[::-1], [0.0], w]) if negative else np.concatenate([[0.0], w])
    A, B, C, D, E = system
    gains = np.linalg.norm(direct_response(A, B, C, D, E, w, discrete), ord=2, axis=(1, 2))
    best, where = gains.max(), w[gains.argmax()]
    for i in np.argsort(gains)[-5:]:
        low, high = w[max(i - 1, 0)], w[min(i + 1, w.size - 1)]
        found = scipy.optimize.minimize_scalar(lambda x: -gain_at(system, x, discrete),
                                               bounds=(low, high), method="bounded",
                                               options={"xatol": 1e-12})
        if -found.fun > best:
            best, where = -found.fun, found.x
    return best, where


def random_system(discrete, with_e, with_d, kind, seed):
    rng = np.random.default_rng(seed)
    n, m, p = 12, 2, 3
    A = rng.standard_normal((n, n)) / np.sqrt(n)
    if kind == "complex":
        A = A + 1j * rng.standard_normal((n, n)) / np.sqrt(n)
    poles = np.linalg.eigvals(A)
    if kind == "unstable":  # two poles beyond the boundary, none near it
        A = 1.15 * A / np.sort(np.abs(poles))[-3] if discrete else A - np.sort(poles.real)[-3] * 0.9 * np.eye(n)
    else:
        A = 0.8 * A / np.abs(poles).max() if discrete else A - (poles.real.max() + 0.3) * np.eye(n)
    B = rng.standard_normal((n, m))
    C = rng.standard_normal((p, n)) + (1j * rng.standard_normal((p, n)) if kind == "complex" else 0)
    D = rng.standard_normal((p, m)) if with_d else None
    E = None
    if with_e:
        E = np.eye(n) + 0.3 * rng.standard_normal((n, n)) / np.sqrt(n)
        A, B = E @ A, E @ B
    return A, B, C, D, E


CASES = [(d, e, dd, kind) for d in (False, True) for e in (False, True) for dd in (False, True)
         for kind in ("stable", "unstable")] + [(d, False, True, "complex") for d in (False, True)]
IDS = [f"{'D' if d else 'C'}{'-E' if e else ''}{'-Dnonzero' if dd else ''}-{kind}"
       for d, e, dd, kind in CASES]


@pytest.mark.parametrize("discrete,with_e,with_d,kind", CASES, ids=IDS)
def test_frequency_response_agrees_with_dense_solves(discrete, with_e, with_d, kind):
    system = random_system(discrete, with_e, with_d, kind, seed=1)
    w = np.linspace(-3.0, 3.0, 41)
    A, B, C, D, E = system
    _, G = gramchol.frequency_response(A, B, C, D, E=E, w=w, discrete=discrete)
    expected = direct_response(*system, w, discrete)
    assert np.max(np.abs(G - expected)) <= 1e-11 * np.max(np.abs(expected))


@pytest.mark.parametrize("discrete,with_e,with_d,kind", CASES, ids=IDS)
def test_peak_gain_against_a_refined_sweep(discrete, with_e, with_d, kind):
    system = random_system(discrete, with_e, with_d, kind, seed=2)
    A, B, C, D, E = system
    gain, frequency = gramchol.peak_gain(A, B, C, D, E=E, discrete=discrete)
    swept, where = refined_sweep(system, discrete, negative=kind == "complex")
    # Certified: never below what a sweep finds, and no higher than the
    # gain that is actually reached at the returned frequency.
    assert swept * (1 - 1e-9) <= gain <= swept * (1 + 1e-8)
    assert gain_at(system, frequency, discrete) == pytest.approx(gain, rel=1e-8)
    if kind == "complex":
        assert np.sign(frequency) == np.sign(where)


def lightly_damped_modes(n_modes, low, high, damping, seed, m=2, p=2):
    """A modal model like those of flexible structures (a CD player's arm, a
    space station's module): modes spread over decades, each lightly
    damped, in coordinates that hide the modal structure."""
    rng = np.random.default_rng(seed)
    w = np.exp(rng.uniform(np.log(low), np.log(high), n_modes))
    blocks = [np.array([[0.0, 1.0], [-x**2, -2 * damping * x]]) for x in w]
    n = 2 * n_modes
    Q = np.linalg.qr(rng.standard_normal((n, n)))[0]
    A = Q @ scipy.linalg.block_diag(*blocks) @ Q.T
    return A, Q @ rng.standard_normal((n, m)), rng.standard_normal((p, n)) @ Q.T


@pytest.mark.parametrize("discrete", [False, True], ids=["continuous", "discrete"])
def test_the_default_grid_resolves_every_mode(discrete):
    A, B, C = lightly_damped_modes(60, 1.0, 1e4, 0.005, seed=4)
    if discrete:
        sampled = gramchol.models.sampled(gramchol.Realization(A, B, C, np.zeros((2, 2))), 1e-4)
        A, B = sampled.A, sampled.B
    w, G = gramchol.frequency_response(A, B, C, discrete=discrete)
    assert np.all(np.diff(w) > 0) and w[0] > 0
    # A point within a quarter of each mode's half-width of its peak.
    poles = np.linalg.eigvals(A)
    s = np.log(poles) if discrete else poles
    for pole in s[s.imag > 0]:
        assert np.min(np.abs(w - pole.imag)) <= 0.25 * abs(pole.real) * (1 + 1e-9)
    # So the grid's largest gain is the peak gain, to the resolution of a
    # quarter half-width.
    peak = gramchol.peak_gain(A, B, C, discrete=discrete)
    assert np.max(np.linalg.norm(G, ord=2, axis=(1, 2))) >= (1 - 0.07) * peak.gain


def test_a_complex_system_gets_negative_frequencies():
    A = np.diag([-0.01 - 2.0j, -1.0 + 0.5j])
    w, G = gramchol.frequency_response(A, np.ones((2, 1)), np.ones((1, 2)))
    assert w[0] < 0 < w[-1]
    assert abs(w[np.argmax(np.abs(G[:, 0, 0]))] + 2.0) < 0.01


def test_a_pole_on_the_boundary_gives_an_infinite_peak():
    assert gramchol.peak_gain([[0.0]], [[1.0]], [[1.0]]).gain == np.inf
    assert gramchol.peak_gain([[1.0]], [[1.0]], [[1.0]], discrete=True).gain == np.inf
    with pytest.raises(gramchol.GramcholValueError, match="tol must be a number from 0 to below 1"):
        gramchol.peak_gain([[-1.0]], [[1.0]], [[1.0]], tol=1.0)


def test_error_system_checks_its_systems():
    A = np.diag([-1.0, -2.0])
    full = (A, np.ones((2, 1)), np.ones((1, 2)))
    error = gramchol.error_system(full, full)
    assert error.A.shape == (4, 4) and np.all(error.D == 0)
    assert gramchol.peak_gain(error).gain <= 1e-15
    with pytest.raises(gramchol.GramcholValueError, match="both systems must be of one domain"):
        gramchol.error_system(gramchol.Realization(*full, np.zeros((1, 1))),
                              gramchol.Realization(*full, np.zeros((1, 1)), dt=True))
    with pytest.raises(gramchol.GramcholValueError, match="the same outputs and inputs"):
        gramchol.error_system(full, (A, np.ones((2, 2)), np.ones((1, 2))))
