"""Systems in the forms people have them: scipy's system objects and other
packages' state-space objects, scipy.sparse matrices, and the messages for
a singular E and for complex data with E."""
import pickle

import numpy as np
import pytest
import scipy.signal
import scipy.sparse

import gramchol
from systems import spring_mass_chain


class ForeignStateSpace:
    """A state-space object of another package: attributes A, B, C, D, E, dt
    (python-control's convention: dt = 0 in continuous time)."""

    def __init__(self, A, B, C, D, E=None, dt=0):
        self.A, self.B, self.C, self.D, self.E, self.dt = A, B, C, D, E, dt


def chain(discrete=False):
    A, B, C, _ = spring_mass_chain(generalized=False)
    D = np.zeros((1, 1))
    if discrete:
        sampled = gramchol.models.sampled(gramchol.Realization(A, B, C, D), 0.1)
        return sampled.A, sampled.B, sampled.C, D
    return A, B, C, D


@pytest.mark.parametrize("discrete", [False, True], ids=["continuous", "discrete"])
def test_a_scipy_system_round_trip(discrete):
    A, B, C, D = chain(discrete)
    system = scipy.signal.StateSpace(A, B, C, D, dt=0.1) if discrete else scipy.signal.lti(A, B, C, D)
    reduced = gramchol.balanced_truncation(system, order=6)
    by_matrices = gramchol.balanced_truncation(A, B, C, D, order=6, discrete=discrete)
    for got, expected in zip(reduced, by_matrices):
        assert np.array_equal(got, expected)
    model = reduced.system
    assert isinstance(model, scipy.signal.StateSpace)
    assert isinstance(model, scipy.signal.dlti if discrete else scipy.signal.lti)
    assert model.dt == (0.1 if discrete else None)
    assert np.array_equal(model.A, reduced.A) and np.array_equal(model.D, reduced.D)
    # The reduced model goes back in as a system, and keeps its domain.
    assert np.array_equal(gramchol.hankel_singular_values(model), gramchol.hankel_singular_values(
        reduced.A, reduced.B, reduced.C, discrete=discrete))
    again = gramchol.reduce_states(model, [5])
    assert isinstance(again, scipy.signal.StateSpace) and again.dt == model.dt
    assert again.A.shape == (5, 5)
    # The sampled system's frequencies are in rad/s, those of the discrete
    # matrices without a sample time in rad/sample.
    w, G = gramchol.frequency_response(system, w=[0.2, 1.0])
    _, H = gramchol.frequency_response(A, B, C, D, w=w * (0.1 if discrete else 1.0),
                                       discrete=discrete)
    assert np.array_equal(G, H)


def test_transfer_functions_and_foreign_objects_are_read():
    # 1 / (s^2 + 0.2 s + 1): peak 1 / (2 zeta sqrt(1 - zeta^2)) at sqrt(1 - 2 zeta^2).
    zeta = 0.1
    peak = gramchol.peak_gain(scipy.signal.TransferFunction([1.0], [1.0, 2 * zeta, 1.0]))
    assert peak.gain == pytest.approx(1 / (2 * zeta * np.sqrt(1 - zeta**2)), rel=1e-9)
    assert peak.frequency == pytest.approx(np.sqrt(1 - 2 * zeta**2), rel=1e-6)

    A, B, C, E = spring_mass_chain()
    D = np.zeros((1, 1))
    foreign = ForeignStateSpace(A, B, C, D, E)
    reduced = gramchol.balanced_truncation(foreign, order=4)
    expected = gramchol.balanced_truncation(A, B, C, D, E=E, order=4)
    assert np.array_equal(reduced.A, expected.A)
    # Other kinds come back as arrays, which are system objects themselves.
    model = reduced.system
    assert isinstance(model, gramchol.Realization) and not model.discrete
    Ar, Br, Cr, Dr = model
    assert np.array_equal(Ar, reduced.A)
    assert np.array_equal(gramchol.hankel_singular_values(model),
                          gramchol.hankel_singular_values(Ar, Br, Cr))
    assert pickle.loads(pickle.dumps(model)).dt is None
    sampled = ForeignStateSpace(*chain(True), dt=True)
    assert gramchol.balanced_truncation(sampled, order=3).system.discrete


def test_system_objects_and_matrices_do_not_mix():
    A, B, C, D = chain()
    system = scipy.signal.lti(A, B, C, D)
    with pytest.raises(gramchol.GramcholValueError, match=r"pass either a system object or the "
                       r"matrices A, B, C, D \(and E=\), not both"):
        gramchol.hankel_singular_values(system, B)
    with pytest.raises(gramchol.GramcholValueError, match="discrete=True contradicts the "
                       "system's dt = None"):
        gramchol.hankel_singular_values(system, discrete=True)
    with pytest.raises(gramchol.GramcholValueError, match="hankel_singular_values: C is required"):
        gramchol.hankel_singular_values(A, B)


def test_sparse_matrices_are_converted():
    A, B, C, E = spring_mass_chain()
    sparse = [scipy.sparse.csr_matrix(m) for m in (A, B, C, E)]
    reduced = gramchol.balanced_truncation(*sparse[:3], E=sparse[3], order=5)
    expected = gramchol.balanced_truncation(A, B, C, E=E, order=5)
    assert np.array_equal(reduced.A, expected.A)
    assert np.array_equal(gramchol.controllability_factor(sparse[0], sparse[1], E=sparse[3]),
                          gramchol.controllability_factor(A, B, E=E))
    _, G = gramchol.frequency_response(sparse[0], sparse[1], sparse[2], E=sparse[3],
                                       w=[1.0])
    _, H = gramchol.frequency_response(A, B, C, E=E, w=[1.0])
    assert np.array_equal(G, H)


def test_a_sparse_matrix_above_the_limit_is_refused_with_the_limit_named():
    n = gramchol.SPARSE_ORDER_LIMIT + 1
    A = -scipy.sparse.identity(n, format="csr")
    B = scipy.sparse.csr_matrix(np.ones((n, 1)))
    with pytest.raises(gramchol.GramcholValueError) as caught:
        gramchol.hankel_singular_values(A, B, B.T, route="dense")
    message = caught.value.message
    assert 'route="low-rank"' in message
    assert message.startswith(f"hankel_singular_values: A is a scipy.sparse matrix of {n} x {n}")
    assert f"SPARSE_ORDER_LIMIT = {n - 1}" in message


@pytest.mark.parametrize("function", ["controllability_factor", "hankel_singular_values",
                                      "balanced_truncation", "minimal_realization", "peak_gain"])
def test_a_singular_e_is_named(function):
    A = np.diag([-1.0, -2.0, -3.0])
    E = np.diag([1.0, 1.0, 0.0])
    B, C = np.ones((3, 1)), np.ones((1, 3))
    arguments = (A, B) if function == "controllability_factor" else (A, B, C)
    with pytest.raises(np.linalg.LinAlgError) as caught:
        getattr(gramchol, function)(*arguments, E=E)
    assert caught.value.message.startswith(f"{function}: E is singular")


@pytest.mark.parametrize("function", ["controllability_factor", "observability_factor",
                                      "hankel_singular_values", "balanced_truncation"])
def test_complex_data_with_e_is_refused_in_own_words(function):
    A = np.diag([-1.0, -2.0]) + 0.5j * np.eye(2)
    M = np.ones((2, 2))
    arguments = (A, M) if function.endswith("factor") else (A, M, M)
    with pytest.raises(ValueError) as caught:
        getattr(gramchol, function)(*arguments, E=np.eye(2))
    assert caught.value.message == (
        f"{function}: a system with E must have real A, B, C and E: the Gramians of descriptor "
        "systems are solved for real data only. For complex data, bring the system to the "
        "standard form (E^-1 A, E^-1 B, C) first.")
