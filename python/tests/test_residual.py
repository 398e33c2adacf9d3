"""The numpy mirror of the metrics gives the values of their definition, as
the C++ metrics do (tests/support/test_residual.cpp)."""
import numpy as np
import pytest

from residual import scaled_residual, solution_distance


# A = -I/2 ("C") or 0 ("D"), B = I: X = I. U = (1 + 2^-40) I leaves the
# residual -2^-39 I; the denominators are eps (n ||E|| + n) ("C") and
# eps (||E||^2 sqrt(n) + n) ("D"), with ||E|| = 1 without E.
@pytest.mark.parametrize("domain, n, identity_as_e, expected", [
    ("C", 4, False, 16384 / 8), ("C", 16, False, 32768 / 32), ("C", 4, True, 16384 / 12),
    ("D", 4, False, 16384 / 6), ("D", 4, True, 16384 / 12)])
def test_the_residual_counts_rounding_errors_of_the_terms(domain, n, identity_as_e, expected):
    A = (-0.5 if domain == "C" else 0.0) * np.eye(n)
    U = (1 + 2.0**-40) * np.eye(n)
    E = np.eye(n) if identity_as_e else None
    assert scaled_residual(domain, A, E, np.eye(n), U) == pytest.approx(expected, rel=1e-9)


def test_the_distance_compares_solutions_in_units_of_eps():
    one, near = np.eye(3), (1 + 2.0**-40) * np.eye(3)
    assert solution_distance(one, near) == pytest.approx(8192, abs=1e-6)
    u = np.array([[1.0, 2.0], [0.0, 0.0]])
    assert solution_distance(u, -u) == 0.0
    assert solution_distance(u, u * (1 + 1j) / np.sqrt(2)) < 4
    assert solution_distance(one * 2.0**-600, near * 2.0**-600) == solution_distance(one, near)
