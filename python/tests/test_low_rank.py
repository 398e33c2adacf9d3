"""gramchol.low_rank_factor on the generated sparse models: the certified
residual against a dense one, X = L^H L against the module's U^H U, sparse
and dense input, complex data, and the refusals."""

import numpy as np
import pytest
import scipy.sparse as sp

import gramchol
from sparse_models import heat, implicit_euler, triple_chain


def _equation_residual(A, E, B, X, discrete):
    """||A^H X E + E^H X A + B^H B||_2 / ||B^H B||_2, formed densely
    (discrete: A^H X A - E^H X E + B^H B)."""
    A = A.toarray() if sp.issparse(A) else np.asarray(A)
    n = A.shape[0]
    E = np.eye(n) if E is None else (E.toarray() if sp.issparse(E) else np.asarray(E))
    BB = B.conj().T @ B
    if discrete:
        R = A.conj().T @ X @ A - E.conj().T @ X @ E + BB
    else:
        R = A.conj().T @ X @ E + E.conj().T @ X @ A + BB
    return np.linalg.norm(R, 2) / np.linalg.norm(BB, 2)


def _cases():
    A, B, C = heat(12)
    yield "heat", A.T.tocsc(), None, B.T, False
    Ad, Bd, Ed = implicit_euler(A, B, None, 1e-3)
    yield "heatDiscrete", Ad.T.tocsc(), Ed.T.tocsc(), Bd.T, True
    A, B, C = heat(12, 200.0)
    yield "convectionDiffusion", A, None, C, False
    A, B, C, E = triple_chain(15)
    yield "tripleChain", A.T.tocsc(), E.T.tocsc(), B.T, False
    Ad, Bd, Ed = implicit_euler(A, B, E, 0.1)
    yield "tripleChainDiscrete", Ad, Ed, C, True


@pytest.mark.parametrize("name, A, E, B, discrete", list(_cases()), ids=[c[0] for c in _cases()])
def test_certified_factor_agrees_with_the_dense_path(name, A, E, B, discrete):
    L, report = gramchol.low_rank_factor("D" if discrete else "C", A, E, B)
    n = A.shape[0]
    assert L.dtype == np.float64 and L.shape == (report.rank, n)
    assert 0 < report.rank < n
    assert report.residual <= 1e-10
    assert report.iteration_residual <= 0.5e-10
    assert report.shifts == len(report.shift_values) and report.solves <= report.shifts
    assert np.all(report.shift_values.real < 0)
    X = L.T @ L
    dense = _equation_residual(A, E, B, X, discrete)
    assert dense <= 1e-10
    assert dense == pytest.approx(report.residual, abs=1e-12)
    U = gramchol.gramchol("D" if discrete else "C", A.toarray(),
                          None if E is None else E.toarray(), B)
    XU = U.T @ U
    assert np.linalg.norm(X - XU) <= 1e-8 * np.linalg.norm(XU)


def test_dense_input_gives_the_sparse_inputs_factor():
    A, B, C = heat(10, 100.0)
    L, report = gramchol.low_rank_factor("C", A, None, C)
    Ld, reportd = gramchol.low_rank_factor("C", A.toarray(), B=C)
    np.testing.assert_array_equal(L, Ld)
    assert report.shifts == reportd.shifts
    # Any scipy.sparse format, and a 1-D B as one row.
    Lc, _ = gramchol.low_rank_factor("C", sp.coo_matrix(A), None, C[0])
    np.testing.assert_array_equal(L, Lc)


def test_symmetric_pencils_use_cholesky_and_real_shifts():
    A, B, C = heat(10)
    _, report = gramchol.low_rank_factor("C", A, None, B.T)
    assert report.cholesky
    assert np.all(report.shift_values.imag == 0)
    A, B, C = heat(10, 200.0)
    _, report = gramchol.low_rank_factor("C", A, None, B.T)
    assert not report.cholesky
    assert np.any(report.shift_values.imag != 0)


def test_complex_data_gives_a_complex_certified_factor():
    A, B, C = heat(10)
    n = A.shape[0]
    A = (A + 1j * sp.diags(300 * np.sin(0.37 * np.arange(n)))).tocsc()
    Bc = (1 + 2j) * B.T
    L, report = gramchol.low_rank_factor("C", A, None, Bc)
    assert L.dtype == np.complex128
    X = L.conj().T @ L
    assert _equation_residual(A, None, Bc, X, False) <= 1e-10
    U = gramchol.gramchol("C", A.toarray(), None, Bc)
    XU = U.conj().T @ U
    assert np.linalg.norm(X - XU) <= 1e-8 * np.linalg.norm(XU)
    # With a complex E, which the dense path does not take.
    E = sp.diags(1 + 0.2j * np.cos(np.arange(n))).tocsc()
    L, report = gramchol.low_rank_factor("C", A, E, Bc)
    assert _equation_residual(A, E, Bc, L.conj().T @ L, False) <= 1e-10


def test_zero_b_gives_the_empty_factor():
    A, B, C = heat(5)
    L, report = gramchol.low_rank_factor("C", A, None, np.zeros((2, A.shape[0])))
    assert L.shape == (0, A.shape[0]) and report.rank == 0 and report.residual == 0.0


def _unreached_unstable_state():
    """The heat model with one more state, decoupled at the eigenvalue +1,
    which B does not reach."""
    A, B, C = heat(6)
    A = sp.block_diag([A, sp.identity(1)]).tocsc()
    return A, np.hstack([B.T, np.zeros((B.shape[1], 1))])


def _heat_b(factor):
    A, B, C = heat(8)
    return "C", A, None, factor * B.T


@pytest.mark.parametrize("problem", [
    # ||B^H B|| underflows: once an empty factor with residual 0.
    lambda: ("C", -sp.identity(2, format="csc"), None, np.array([[1e-165, 1e-165]])),
    # Once refused with a meaningless certificate, and as having no usable shift.
    lambda: _heat_b(1e-160),
    lambda: _heat_b(1e154),
    # A zero matrix without stored entries: X = B^H B.
    lambda: ("D", sp.csc_matrix((50, 50)), None, np.ones((1, 50))),
], ids=["tinyB", "heatTinyB", "heatHugeB", "zeroADiscrete"])
def test_extreme_and_empty_data_give_certified_factors(problem):
    domain, A, E, B = problem()
    L, report = gramchol.low_rank_factor(domain, A, E, B, tol=1e-10)
    assert report.rank > 0 and report.residual <= 1e-10
    # The residual of 2^-k L for 2^-k B, formed densely without underflow.
    k = np.frexp(np.max(np.abs(B)))[1]
    assert _equation_residual(A, E, np.ldexp(B, -k), np.ldexp(L, -k).T @ np.ldexp(L, -k),
                              domain == "D") <= 1e-10


@pytest.mark.parametrize("call, error, text", [
    (lambda A, B: gramchol.low_rank_factor("C", -A, None, B), gramchol.GramcholLinAlgError,
     "not stable"),
    (lambda A, B: gramchol.low_rank_factor("C", A, None, B[:, :-1]), gramchol.GramcholValueError,
     "columns like A"),
    (lambda A, B: gramchol.low_rank_factor("C", A[:, :-1], None, B), gramchol.GramcholValueError,
     "square"),
    (lambda A, B: gramchol.low_rank_factor("C", A, None, B * np.nan),
     gramchol.GramcholValueError, "Inf or NaN"),
    (lambda A, B: gramchol.low_rank_factor("C", A, None, B, tol=0.0),
     gramchol.GramcholValueError, "tolerance"),
    (lambda A, B: gramchol.low_rank_factor("C", A, None, B, max_rank=5),
     gramchol.GramcholLinAlgError, "rank limit"),
    (lambda A, B: gramchol.low_rank_factor("C", A, sp.identity(3), B),
     gramchol.GramcholValueError, "E must be"),
    (lambda A, B: gramchol.low_rank_factor("C", A, None, B, max_rank=2.5),
     gramchol.GramcholValueError, "max_rank"),
    (lambda A, B: gramchol.low_rank_factor("C", A, None, None), gramchol.GramcholValueError,
     "B is required"),
    # Once wrapped in ctypes and reported as "must not be negative".
    (lambda A, B: gramchol.low_rank_factor("C", A, None, B, max_rank=2**63),
     gramchol.GramcholValueError, "too large"),
    (lambda A, B: gramchol.low_rank_factor("C", A, None, B, max_rank=2**62),
     gramchol.GramcholValueError, "too large"),
    # 0 is no rank limit, as --max-rank 0 is refused by the command.
    (lambda A, B: gramchol.low_rank_factor("C", A, None, B, max_rank=0),
     gramchol.GramcholValueError, "positive"),
    # A domain that is not "C" or "D": the module's own errors.
    (lambda A, B: gramchol.low_rank_factor("X", A, None, B), gramchol.GramcholValueError,
     "Domain must be"),
    (lambda A, B: gramchol.low_rank_factor(True, A, None, B), gramchol.GramcholTypeError,
     "must be a character"),
    # A = 0 in "C": B^H B = 0 has no solution.
    (lambda A, B: gramchol.low_rank_factor("C", sp.csc_matrix(A.shape), None, B),
     gramchol.GramcholLinAlgError, "singular"),
    (lambda A, B: gramchol.low_rank_factor("C", A, sp.csc_matrix(A.shape), B),
     gramchol.GramcholLinAlgError, "E is zero: the equation is singular"),
    (lambda A, B: gramchol.low_rank_factor("C", _unreached_unstable_state()[0], None,
                                           _unreached_unstable_state()[1]),
     gramchol.GramcholLinAlgError, "B does not reach"),
    (lambda A, B: gramchol.low_rank_factor("C", A, None, B, progress=3),
     gramchol.GramcholValueError, "progress must be"),
    (lambda A, B: gramchol.low_rank_factor("C", A, None, B, threads=0),
     gramchol.GramcholValueError, "threads must be"),
    (lambda A, B: gramchol.low_rank_factor("C", A, None, B, memory_budget=-1),
     gramchol.GramcholValueError, "memory_budget must be"),
    (lambda A, B: gramchol.low_rank_factor("C", A, None, B, second_order=(A, A, A)),
     gramchol.GramcholValueError, "A and E must be None"),
    (lambda A, B: gramchol.low_rank_factor("C", None, None, B, second_order=(A, A)),
     gramchol.GramcholValueError, "second_order must be"),
    (lambda A, B: gramchol.low_rank_factor("C", None, None, B, second_order=(A, A, A)),
     gramchol.GramcholValueError, "columns like A"),
], ids=["unstable", "bColumns", "aNotSquare", "nan", "tolerance", "rankLimit", "eShape",
        "maxRankType", "noB", "maxRank2To63", "maxRank2To62", "maxRankZero", "domainText",
        "domainBool", "zeroA", "zeroE", "unreachedUnstableState", "progressType", "threads",
        "memoryBudget", "secondOrderWithA", "secondOrderTuple", "secondOrderB"])
def test_refusals(call, error, text):
    A, B, C = heat(6)
    with pytest.raises(error, match=text) as raised:
        call(A, B.T)
    assert raised.value.identifier.startswith("gramchol:") or \
        raised.value.identifier.startswith("quellor:")


def _chain(m):
    """A damped mass-spring chain: M, D, K of order m and its first-order A, E."""
    M = sp.diags(1.0 + np.arange(m) / m).tocsc()
    K = sp.diags([-np.ones(m - 1), 2 * np.ones(m), -np.ones(m - 1)], [-1, 0, 1]).tocsc()
    D = (0.2 * M + 0.2 * K).tocsc()
    A = sp.bmat([[None, sp.identity(m)], [-K, -D]]).tocsc()
    E = sp.block_diag([sp.identity(m), M]).tocsc()
    return M, D, K, A, E


@pytest.mark.parametrize("transposed", [False, True], ids=["observability", "controllability"])
def test_second_order_route_agrees_with_the_first_order_route(transposed):
    m = 60
    M, D, K, A, E = _chain(m)
    B = np.zeros((1, 2 * m))
    B[0, m if transposed else m - 1] = 1.0  # a force on the first mass, or the last position
    first, _ = gramchol.low_rank_factor("C", A.T.tocsc() if transposed else A,
                                        E.T.tocsc() if transposed else E, B)
    second, report = gramchol.low_rank_factor("C", None, None, B,
                                              second_order=(M, D, K, transposed))
    assert second.shape[1] == 2 * m and report.residual <= 1e-10
    Af, Ef = (A.T, E.T) if transposed else (A, E)
    X = second.T @ second
    assert _equation_residual(Af, Ef, B, X, False) <= 1e-10
    Xf = first.T @ first
    assert np.linalg.norm(X - Xf) <= 1e-7 * np.linalg.norm(Xf)
    # D = None is no damping: refused, as the undamped chain is not stable.
    with pytest.raises(gramchol.GramcholLinAlgError):
        gramchol.low_rank_factor("C", None, None, B, second_order=(M, None, K))


def test_threads_give_the_factor_of_one_thread_bit_for_bit():
    A, B, C = heat(12, 200.0)
    L1, r1 = gramchol.low_rank_factor("C", A, None, C, threads=1)
    for threads, budget in ((4, None), (3, 1.0)):
        L, r = gramchol.low_rank_factor("C", A, None, C, threads=threads, memory_budget=budget)
        np.testing.assert_array_equal(L, L1)
        assert r.threads == threads and r1.threads == 1
        assert r.concurrent_factorizations == (1 if budget else min(threads, 8))


def test_progress_reports_every_step_and_can_stop_the_call(capsys):
    A, B, C = heat(10, 200.0)
    steps = []
    L, report = gramchol.low_rank_factor("C", A, None, C, progress=steps.append)
    assert [s.shifts for s in steps][-1] == report.shifts and steps[-1].solves == report.solves
    assert all(s.tolerance == 1e-10 for s in steps)
    assert np.all(np.diff([s.seconds for s in steps]) >= 0)
    assert steps[-1].residual == report.iteration_residual

    class Enough(Exception):
        pass

    def stop(step):
        if step.solves == 3:
            raise Enough()

    with pytest.raises(Enough):
        gramchol.low_rank_factor("C", A, None, C, progress=stop)
    # True: nothing for a call under a second, as the command.
    gramchol.low_rank_factor("C", A, None, C, progress=True)
    assert capsys.readouterr().err == ""


def test_progress_line_names_the_tolerance_and_the_elapsed_time():
    from gramchol.low_rank import format_step
    line = format_step(gramchol.LowRankStep(12, 8, 3.1e-5, 1e-10, 2.3))
    assert line == ("gramchol: 12 shifts, 8 solves, relative residual 3.10e-05 (tolerance 1e-10), "
                    "2.3 s")


# ---- the control functions on the low-rank route ---------------------------

def test_gramian_factors_agree_with_the_dense_route():
    A, B, C, E = triple_chain(12)
    for function, matrix in ((gramchol.controllability_factor, B),
                             (gramchol.observability_factor, C)):
        L = function(A, matrix, E=E, route="low-rank")
        R = function(A.toarray(), matrix, E=E.toarray(), route="dense")
        assert L.shape[0] < L.shape[1] == A.shape[0]
        W, Wd = L.T @ L, R.T @ R
        assert np.linalg.norm(W - Wd) <= 1e-8 * np.linalg.norm(Wd)


def test_hankel_singular_values_agree_above_the_tolerance():
    for A, B, C, E, discrete in ((*heat(12, 200.0), None, False), (*triple_chain(12), False)):
        low = gramchol.hankel_singular_values(A, B, C, E=E, discrete=discrete, route="low-rank")
        dense = gramchol.hankel_singular_values(A.toarray(), B, C,
                                                E=None if E is None else E.toarray(),
                                                discrete=discrete, route="dense")
        kept = dense > 1e-10 * dense[0]
        assert low.size >= np.count_nonzero(kept)
        np.testing.assert_allclose(low[:np.count_nonzero(kept)], dense[kept], rtol=1e-4,
                                   atol=1e-10 * dense[0])


def test_balanced_truncation_from_low_rank_factors():
    A, B, C = heat(14, 100.0)
    low = gramchol.balanced_truncation(A, B, C, tol=1e-6, route="low-rank")
    dense = gramchol.balanced_truncation(A.toarray(), B, C, tol=1e-6, route="dense")
    assert low.order == dense.order
    assert low.error_bound == pytest.approx(dense.error_bound, rel=1e-3)
    # The reduced model's error against the full one, on a frequency grid,
    # within the bound.
    w = np.logspace(-1, 5, 60)
    _, G = gramchol.frequency_response(A.toarray(), B, C, w=w)
    _, Gr = gramchol.frequency_response(low.A, low.B, low.C, low.D, w=w)
    assert np.max(np.linalg.norm(G - Gr, 2, axis=(1, 2))) <= 1.01 * low.error_bound + 1e-12
    matched = gramchol.balanced_truncation(A, B, C, order=3, method="matchdc",
                                           route="low-rank")
    assert matched.order == 3


def test_auto_takes_the_low_rank_route_for_large_sparse_input():
    A, B, C = heat(75)  # n = 5625 > SPARSE_ORDER_LIMIT
    assert A.shape[0] > gramchol.SPARSE_ORDER_LIMIT
    L = gramchol.observability_factor(A, C)
    assert L.shape[1] == A.shape[0] and L.shape[0] < 200
    small_A, small_B, small_C = heat(8)
    R = gramchol.observability_factor(small_A, small_C)
    assert R.shape == (64, 64)


@pytest.mark.parametrize("call, text", [
    (lambda A, B, C: gramchol.controllability_factor(A, B, route="fast"), "route must be"),
    (lambda A, B, C: gramchol.hankel_singular_values(A, B, C, alpha=0.0, route="low-rank"),
     "alpha"),
    (lambda A, B, C: gramchol.observability_factor(A, C[:, :-1], route="low-rank"), "C must be"),
    (lambda A, B, C: gramchol.controllability_factor(-A, B, route="low-rank"), "not stable"),
], ids=["route", "alpha", "shape", "unstable"])
def test_low_rank_route_refusals(call, text):
    A, B, C = heat(6)
    with pytest.raises(gramchol.GramcholError, match=text):
        call(A, B, C)


def test_sparse_response_agrees_with_a_dense_solve():
    from gramchol.low_rank import sparse_response
    A, B, C, E = triple_chain(6)
    points = np.array([0.0, 0.3j, 2.0j, -0.1 + 5j, np.exp(0.4j)])
    G = sparse_response(A, E, B, C, points, threads=2)
    for s, Gs in zip(points, G):
        expected = C @ np.linalg.solve(s * E.toarray() - A.toarray(), B)
        np.testing.assert_allclose(Gs, expected, rtol=1e-10, atol=1e-12 * np.abs(expected).max())
    # Without E, complex data, and at a pole: inf.
    A2 = sp.diags([-1.0 + 1j, -2.0]).tocsc()
    G2 = sparse_response(A2, None, np.ones((2, 1)), np.ones((1, 2)), [-1.0 + 1j, 1j])
    assert np.all(np.isinf(G2[0]))
    assert G2[1, 0, 0] == pytest.approx(1 / (1j + 1 - 1j) + 1 / (1j + 2.0))


def test_frequency_response_of_a_sparse_model_above_the_dense_limit():
    import scipy.sparse.linalg as spla
    n = gramchol.SPARSE_ORDER_LIMIT + 1
    A = sp.diags([np.ones(n - 1), -2.05 * np.ones(n), 0.9 * np.ones(n - 1)], [-1, 0, 1]).tocsc()
    E = sp.diags(1.0 + np.arange(n) / n).tocsc()
    B = np.zeros((n, 2)); B[0, 0] = 1.0; B[n // 2, 1] = 1.0
    C = np.ones((1, n)) / n
    D = np.array([[0.5, 0.0]])
    w = np.array([0.0, 0.01, 1.0, 30.0])
    w_out, G = gramchol.frequency_response(A, B, C, D, E=E, w=w)
    np.testing.assert_array_equal(w_out, w)
    assert G.shape == (4, 1, 2)
    for s, Gs in zip(1j * w, G):
        # SuperLU (scipy) as the independent route.
        expected = C @ spla.spsolve((s * E - A).tocsc(), B.astype(complex)) + D
        np.testing.assert_allclose(Gs, expected, rtol=1e-9)
    with pytest.raises(gramchol.GramcholValueError, match="needs the frequencies"):
        gramchol.frequency_response(A, B, C)
