"""The control functions at the edges of their data: non-finite values,
systems without states, a frequency on a pole, a boundary alpha out of its
range, non-numeric input, and the low-rank route at order 10^5, where no
dense n x n array may be made."""
import warnings

import numpy as np
import pytest
import scipy.linalg
import scipy.sparse

import gramchol

# A stable system of order 2 with E, and the way each control function takes it.
SMALL = dict(A=np.diag([-1.0, -2.0]), B=np.ones((2, 1)), C=np.ones((1, 2)), D=np.zeros((1, 1)),
             E=np.eye(2))
CALLS = {
    "controllability_factor": lambda A, B, C, D, E: gramchol.controllability_factor(A, B, E=E),
    "observability_factor": lambda A, B, C, D, E: gramchol.observability_factor(A, C, E=E),
    "hankel_singular_values": lambda A, B, C, D, E: gramchol.hankel_singular_values(
        A, B, C, E=E),
    "balanced_truncation": lambda A, B, C, D, E: gramchol.balanced_truncation(A, B, C, D, E=E),
    "minimal_realization": lambda A, B, C, D, E: gramchol.minimal_realization(A, B, C, D, E=E),
    "frequency_response": lambda A, B, C, D, E: gramchol.frequency_response(A, B, C, D, E=E),
    "peak_gain": lambda A, B, C, D, E: gramchol.peak_gain(A, B, C, D, E=E),
    "reduce_states": lambda A, B, C, D, E: gramchol.reduce_states((A, B, C, D, E), [1]),
    "error_system": lambda A, B, C, D, E: gramchol.error_system((A, B, C, D, E), (A, B, C, D)),
}
# The matrices each function reads.
READS = {"controllability_factor": "ABE", "observability_factor": "ACE",
         "hankel_singular_values": "ABCE"}
NON_FINITE = [(function, name, value) for function in CALLS
              for name in READS.get(function, "ABCDE") for value in (np.nan, np.inf)]


@pytest.mark.parametrize("function,name,value", NON_FINITE,
                         ids=[f"{f}-{n}-{v}" for f, n, v in NON_FINITE])
def test_non_finite_data_is_refused_naming_the_matrix(function, name, value):
    system = {key: m.copy() for key, m in SMALL.items()}
    system[name][0, 0] = value
    with pytest.raises(gramchol.GramcholValueError) as caught:
        CALLS[function](**system)
    assert caught.value.message == f"{function}: {name} must not contain Inf or NaN."


# Each row: what was reported, and the call that reproduces it.
REPRODUCERS = [
    # AB13DD looped for ever on NaN in B, and returned 0.0 for Inf in B.
    ("peak_gain NaN in B", "peak_gain", "B",
     lambda: gramchol.peak_gain(np.diag([-1., -2.]), [[np.nan], [1.]], [[1., 1.]])),
    ("peak_gain Inf in C", "peak_gain", "C",
     lambda: gramchol.peak_gain(np.diag([-1., -2.]), [[1.], [1.]], [[np.inf, 1.]])),
    ("NaN in C named as A, E and B", "controllability_factor", "B",
     lambda: gramchol.controllability_factor(np.diag([-1., -2.]), [[np.nan], [1.]])),
    ("numpy's message for NaN in A", "hankel_singular_values", "A",
     lambda: gramchol.hankel_singular_values(np.diag([np.nan, -2.]), [[1.], [1.]], [[1., 1.]])),
    ("NaN in a sparse A on the low-rank route", "hankel_singular_values", "A",
     lambda: gramchol.hankel_singular_values(scipy.sparse.csc_matrix(np.diag([np.nan, -2.])),
                                             [[1.], [1.]], [[1., 1.]], route="low-rank")),
]


@pytest.mark.parametrize("function,name,call", [r[1:] for r in REPRODUCERS],
                         ids=[r[0] for r in REPRODUCERS])
def test_reported_non_finite_cases(function, name, call):
    with pytest.raises(gramchol.GramcholValueError) as caught:
        call()
    assert caught.value.message == f"{function}: {name} must not contain Inf or NaN."


def _empty(m=1, p=2):
    return np.zeros((0, 0)), np.zeros((0, m)), np.zeros((p, 0)), np.full((p, m), 3.0)


EMPTY = [
    ("hankel_singular_values", lambda S: gramchol.hankel_singular_values(S),
     lambda hsv: hsv.shape == (0,)),
    ("balanced_truncation", lambda S: gramchol.balanced_truncation(S),
     lambda r: r.order == 0 and r.hsv.shape == (0,) and np.array_equal(r.D, np.full((2, 1), 3.0))
     and r.error_bound == 0),
    ("minimal_realization", lambda S: gramchol.minimal_realization(S),
     lambda r: r.A.shape == (0, 0) and r.B.shape == (0, 1) and r.C.shape == (2, 0)),
    ("frequency_response", lambda S: gramchol.frequency_response(S, w=[0.0, 2.0]),
     lambda r: np.array_equal(r[1], np.full((2, 2, 1), 3.0))),
    ("frequency_response, its own grid", lambda S: gramchol.frequency_response(S),
     lambda r: r[0].size > 0 and np.all(r[1] == 3.0)),
    ("peak_gain", lambda S: gramchol.peak_gain(S),
     lambda r: r.gain == pytest.approx(np.sqrt(2) * 3.0, rel=1e-15)),
    ("controllability_factor", lambda S: gramchol.controllability_factor(S),
     lambda R: R.shape == (0, 0)),
    ("observability_factor", lambda S: gramchol.observability_factor(S),
     lambda R: R.shape == (0, 0)),
]


@pytest.mark.parametrize("dt", [None, True], ids=["C", "D"])
@pytest.mark.parametrize("call,holds", [r[1:] for r in EMPTY], ids=[r[0] for r in EMPTY])
def test_a_system_without_states_gives_empty_results(call, holds, dt):
    # LAPACK refused the empty matrices ("DGEEV parameter number 5").
    system = gramchol.Realization(np.zeros((0, 0)), np.zeros((0, 1)), np.zeros((2, 0)),
                                  np.full((2, 1), 3.0), dt=dt)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = call(system)
    assert holds(result)


@pytest.mark.parametrize("with_e", [False, True], ids=["", "E"])
def test_a_frequency_on_a_pole_gives_inf(with_e):
    # 1/s + 1/(s + 1): the pole at 0 is reached at w = 0, and the response
    # there is infinite, without a warning (it was NaN from inf - inf).
    A, B, C = np.diag([0.0, -1.0]), np.array([[1.0], [1.0]]), np.array([[1.0, -1.0]])
    E = np.diag([1.0, 2.0]) if with_e else None
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _, G = gramchol.frequency_response(A, B, C, E=E, w=[0.0, 1.0])
    assert np.all(np.isinf(G[0])) and np.all(np.isfinite(G[1]))


ALPHA = [
    # The part left of alpha = 0.5 holds the unstable pole 0.2: it was
    # reported as "the system is not stable".
    ("C, alpha beyond the axis", False, 0.5,
     "alpha must be a finite real number with alpha <= 0 in continuous time; got 0.5."),
    ("C, alpha NaN", False, np.nan,
     "alpha must be a finite real number with alpha <= 0 in continuous time; got nan."),
    ("C, alpha text", False, "0",
     "alpha must be a finite real number with alpha <= 0 in continuous time; got '0'."),
    ("D, alpha beyond the circle", True, 1.5,
     "alpha must be a real number with 0 < alpha <= 1 in discrete time; got 1.5."),
    ("D, alpha 0", True, 0.0,
     "alpha must be a real number with 0 < alpha <= 1 in discrete time; got 0.0."),
]


@pytest.mark.parametrize("function", ["hankel_singular_values", "balanced_truncation",
                                      "minimal_realization"])
@pytest.mark.parametrize("discrete,alpha,message", [r[1:] for r in ALPHA], ids=[r[0] for r in ALPHA])
def test_alpha_out_of_its_range_is_refused_first(function, discrete, alpha, message):
    A = np.diag([1.2, 0.2]) if discrete else np.diag([-1.0, 0.2])
    with pytest.raises(gramchol.GramcholValueError) as caught:
        getattr(gramchol, function)(A, np.ones((2, 1)), np.ones((1, 2)), discrete=discrete,
                                    alpha=alpha)
    assert caught.value.message == f"{function}: {message}"


def _text_sparse():
    M = scipy.sparse.csc_matrix(-np.eye(2))
    M.data = np.array(["a", "b"])
    return M


@pytest.mark.parametrize("route", ["dense", "low-rank"])
@pytest.mark.parametrize("make", [lambda: np.array([["a", "b"], ["c", "d"]]), _text_sparse],
                         ids=["dense", "sparse"])
def test_non_numeric_input_is_one_type_error(make, route):
    with pytest.raises(gramchol.GramcholTypeError) as caught:
        gramchol.hankel_singular_values(make(), np.ones((2, 1)), np.ones((1, 2)), route=route)
    assert caught.value.message == "hankel_singular_values: A must be numeric, not <U1."


# The low-rank route at order 10^5: a dense n x n array there takes 80 GB.
N = 100_000


def _chain(n):
    return scipy.sparse.diags([np.ones(n - 1), -2.5 * np.ones(n), np.ones(n - 1)], [-1, 0, 1],
                              format="csc")


def low_rank_residual(A, M, L, kind):
    """||A W + W A^H + M M^H||_2 / ||M M^H||_2 with W = L^H L (controllability)
    or the observability equation with M = C^H, from a QR factorization of
    the tall factor [A^H L^H, L^H, M]: never an n x n array."""
    Lh = L.conj().T
    AL = (A if kind == "c" else A.conj().T) @ Lh
    k, m = Lh.shape[1], M.shape[1]
    Q, R = np.linalg.qr(np.hstack([AL, Lh, M]))
    middle = np.zeros((2 * k + m, 2 * k + m))
    middle[:k, k:2 * k] = middle[k:2 * k, :k] = np.eye(k)
    middle[2 * k:, 2 * k:] = np.eye(m)
    return np.linalg.norm(R @ middle @ R.conj().T, 2) / np.linalg.norm(M, 2) ** 2


def test_the_gramian_factors_at_order_1e5():
    rng = np.random.default_rng(4)
    A = _chain(N)
    B, C = rng.standard_normal((N, 1)), rng.standard_normal((1, N))
    Lc = gramchol.controllability_factor(A, B)
    Lo = gramchol.observability_factor(A, C)
    assert Lc.shape[1] == Lo.shape[1] == N and Lc.shape[0] < 100 and Lo.shape[0] < 100
    assert low_rank_residual(A, B, Lc, "c") < 1e-9
    assert low_rank_residual(A, C.T, Lo, "o") < 1e-9


def test_the_reductions_at_order_1e5():
    # A small system of order 12 inside one of order 10^5 whose other
    # states B and C do not touch: its transfer function, and so its
    # Hankel singular values and reduced models, are those of the small one.
    rng = np.random.default_rng(5)
    small = 12
    As = rng.standard_normal((small, small)) / np.sqrt(small) - 2.0 * np.eye(small)
    Bs, Cs = rng.standard_normal((small, 2)), rng.standard_normal((2, small))
    A = scipy.sparse.block_diag([scipy.sparse.csc_matrix(As), _chain(N - small)], format="csc")
    B = np.vstack([Bs, np.zeros((N - small, 2))])
    C = np.hstack([Cs, np.zeros((2, N - small))])
    expected = gramchol.hankel_singular_values(As, Bs, Cs)
    hsv = gramchol.hankel_singular_values(A, B, C)
    trusted = expected > 1e-8 * expected[0]
    assert np.all(np.abs(hsv[:np.count_nonzero(trusted)] - expected[trusted])
                  <= 1e-8 * expected[0])
    reduced = gramchol.balanced_truncation(A, B, C, order=4)
    assert reduced.order == 4
    w = np.concatenate([[0.0], np.logspace(-2, 2, 200)])
    _, G = gramchol.frequency_response(As, Bs, Cs, w=w)
    _, Gr = gramchol.frequency_response(reduced.system, w=w)
    error = np.max(np.linalg.norm(G - Gr, ord=2, axis=(1, 2)))
    bound = 2 * expected[4:].sum()
    assert 0.5 * expected[4] <= error <= bound * (1 + 1e-6)


def second_order_chain(m=40):
    """A damped chain M q'' + D q' + K q = f: a force on the first mass, the
    last one's position measured; (M, D, K) sparse, and B, C of the
    first-order form x = (q, q')."""
    T = scipy.sparse.diags([-np.ones(m - 1), 2 * np.ones(m), -np.ones(m - 1)], [-1, 0, 1],
                           format="csc")
    M = scipy.sparse.diags(1.0 + 0.5 * np.sin(np.arange(m)) ** 2, format="csc")
    K, D = T, 0.05 * T + 0.01 * scipy.sparse.identity(m, format="csc")
    B = np.zeros((2 * m, 1))
    B[m, 0] = 1.0
    C = np.zeros((1, 2 * m))
    C[0, m - 1] = 1.0
    return (M, D, K), B, C


@pytest.mark.parametrize("route", ["dense", "low-rank"])
def test_a_second_order_model_is_its_first_order_form(route):
    # Dense: the first-order form itself. Low-rank: the same factors as the
    # first-order sparse route (a shifted matrix of order 2 m per shift
    # there, of order m here), and within the low-rank route's accuracy of
    # the dense values (its residual 1e-10 times the lightly damped chain's
    # conditioning).
    (M, D, K), B, C = second_order_chain()
    m = M.shape[0]
    A = scipy.sparse.bmat([[None, scipy.sparse.identity(m)], [-K, -D]], format="csc")
    E = scipy.sparse.block_diag([scipy.sparse.identity(m), M], format="csc")
    first_order = (A, E) if route == "low-rank" else (A.toarray(), E.toarray())
    close = 1e-9
    dense = gramchol.hankel_singular_values(A.toarray(), B, C, E=E.toarray())
    expected = gramchol.hankel_singular_values(first_order[0], B, C, E=first_order[1],
                                               route=route)
    hsv = gramchol.hankel_singular_values(None, B, C, second_order=(M, D, K), route=route)
    k = min(hsv.size, expected.size)
    assert k >= np.count_nonzero(dense > 1e-8 * dense[0])
    assert np.all(np.abs(hsv[:k] - expected[:k]) <= close * expected[0])
    assert np.all(np.abs(hsv[:k] - dense[:k]) <= 1e-7 * dense[0])
    Rc = gramchol.controllability_factor(first_order[0], B, E=first_order[1], route=route)
    Lc = gramchol.controllability_factor(None, B, second_order=(M, D, K), route=route)
    W = Rc.T @ Rc
    assert np.linalg.norm(Lc.T @ Lc - W) <= close * np.linalg.norm(W)
    h2 = gramchol.h2_norm(first_order[0], B, C, E=first_order[1], route=route)
    assert gramchol.h2_norm(None, B, C, second_order=(M, D, K), route=route) == pytest.approx(
        h2, rel=close)
    reduced = gramchol.balanced_truncation(None, B, C, second_order=(M, D, K), order=8,
                                           route=route)
    w = np.logspace(-2, 1, 300)
    _, G = gramchol.frequency_response(A.toarray(), B, C, E=E.toarray(), w=w)
    _, Gr = gramchol.frequency_response(reduced, w=w)
    error = np.max(np.abs(G - Gr))
    assert 0.5 * dense[8] <= error <= 2 * dense[8:].sum() * (1 + 1e-6)


def test_second_order_refusals():
    (M, D, K), B, C = second_order_chain(5)
    with pytest.raises(gramchol.GramcholValueError, match="comes in place of A and E"):
        gramchol.hankel_singular_values(np.eye(10), B, C, second_order=(M, D, K))
    with pytest.raises(gramchol.GramcholValueError, match="K of second_order must be m x m"):
        gramchol.hankel_singular_values(None, B, C, second_order=(M, D, K[:4, :4]))
