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
    L, report = gramchol.low_rank_factor(A, B, E=E, discrete=discrete)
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
    L, report = gramchol.low_rank_factor(A, C)
    Ld, reportd = gramchol.low_rank_factor(A.toarray(), C)
    np.testing.assert_array_equal(L, Ld)
    assert report.shifts == reportd.shifts
    # Any scipy.sparse format, and a 1-D B as one row.
    Lc, _ = gramchol.low_rank_factor(sp.coo_matrix(A), C[0])
    np.testing.assert_array_equal(L, Lc)


def test_symmetric_pencils_use_cholesky_and_real_shifts():
    A, B, C = heat(10)
    _, report = gramchol.low_rank_factor(A, B.T)
    assert report.cholesky
    assert np.all(report.shift_values.imag == 0)
    A, B, C = heat(10, 200.0)
    _, report = gramchol.low_rank_factor(A, B.T)
    assert not report.cholesky
    assert np.any(report.shift_values.imag != 0)


def test_complex_data_gives_a_complex_certified_factor():
    A, B, C = heat(10)
    n = A.shape[0]
    A = (A + 1j * sp.diags(300 * np.sin(0.37 * np.arange(n)))).tocsc()
    Bc = (1 + 2j) * B.T
    L, report = gramchol.low_rank_factor(A, Bc)
    assert L.dtype == np.complex128
    X = L.conj().T @ L
    assert _equation_residual(A, None, Bc, X, False) <= 1e-10
    U = gramchol.gramchol("C", A.toarray(), None, Bc)
    XU = U.conj().T @ U
    assert np.linalg.norm(X - XU) <= 1e-8 * np.linalg.norm(XU)
    # With a complex E, which the dense path does not take.
    E = sp.diags(1 + 0.2j * np.cos(np.arange(n))).tocsc()
    L, report = gramchol.low_rank_factor(A, Bc, E=E)
    assert _equation_residual(A, E, Bc, L.conj().T @ L, False) <= 1e-10


def test_zero_b_gives_the_empty_factor():
    A, B, C = heat(5)
    L, report = gramchol.low_rank_factor(A, np.zeros((2, A.shape[0])))
    assert L.shape == (0, A.shape[0]) and report.rank == 0 and report.residual == 0.0


@pytest.mark.parametrize("change, error, text", [
    (lambda A, B: (-A, B, {}), gramchol.GramcholLinAlgError, "not stable"),
    (lambda A, B: (A, B[:, :-1], {}), gramchol.GramcholValueError, "columns like A"),
    (lambda A, B: (A[:, :-1], B, {}), gramchol.GramcholValueError, "square"),
    (lambda A, B: (A, B * np.nan, {}), gramchol.GramcholValueError, "Inf or NaN"),
    (lambda A, B: (A, B, {"tol": 0.0}), gramchol.GramcholValueError, "tolerance"),
    (lambda A, B: (A, B, {"max_rank": 5}), gramchol.GramcholLinAlgError, "rank limit"),
    (lambda A, B: (A, B, {"E": sp.identity(3)}), gramchol.GramcholValueError, "E must be"),
    (lambda A, B: (A, B, {"max_rank": 2.5}), gramchol.GramcholValueError, "max_rank"),
], ids=["unstable", "bColumns", "aNotSquare", "nan", "tolerance", "rankLimit", "eShape",
        "maxRankType"])
def test_refusals(change, error, text):
    A, B, C = heat(6)
    A, B, options = change(A, B.T)
    with pytest.raises(error, match=text) as raised:
        gramchol.low_rank_factor(A, B, **options)
    assert raised.value.identifier.startswith("gramchol:")
