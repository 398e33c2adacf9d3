"""The scaled residual of a factor and the distance of two factors, with
their thresholds: the numpy mirror of support/residual.h, which defines them
for the C++ tests, the command-line tool and the benchmarks. Keep the two
alike. Both are measured in units of eps times the size of what they
compare, with Frobenius norms and no hidden factor of n."""
import os

import numpy as np

# A factor passes when its scaled residual is below this (as in
# support/residual.h).
RESIDUAL_THRESHOLD = 100.0

_EPS = np.finfo(float).eps


def scaled_residual(domain, A, E, B, U):
    """For X = U^H U, ||A^H X E + E^H X A + B^H B||_F ("C") or
    ||A^H X A - E^H X E + B^H B||_F ("D") in units of
    eps (2 ||A|| ||E|| ||X|| + ||B||^2) or eps ((||A||^2 + ||E||^2) ||X|| + ||B||^2);
    without E (E is None) the identity takes its place with ||E|| = 1.

    As in C++, B and U (and, with E, A and E against U) are first scaled by
    powers of two that bring their norms near 1: the ratio does not change,
    and X = U^H U neither underflows nor overflows for data of extreme scale."""
    A, B, U = (np.asarray(m) for m in (A, B, U))
    n = A.shape[0]
    if n == 0:
        return 0.0
    if E is not None:
        s = _reciprocal_power_of_two(max(np.linalg.norm(A), np.linalg.norm(E)))
        A, E, U = A * s, np.asarray(E) * s, U / s
    t = _reciprocal_power_of_two(max(np.linalg.norm(B), np.linalg.norm(U)))
    B, U = B * t, U * t
    X = U.conj().T @ U
    H = lambda m: m.conj().T  # noqa: E731
    if E is None:
        XE, EH, normE = X, X, 1.0
    else:
        XE, EH, normE = X @ E, H(E), np.linalg.norm(E)
    if domain == "C":
        R = H(A) @ XE + (EH @ X @ A if E is not None else X @ A) + H(B) @ B
        scale = 2 * np.linalg.norm(A) * normE
    else:
        R = H(A) @ X @ A - (EH @ XE if E is not None else X) + H(B) @ B
        scale = np.linalg.norm(A) ** 2 + normE**2
    value = _in_units_of_eps(np.linalg.norm(R), scale * np.linalg.norm(X) + np.linalg.norm(B) ** 2)
    log = os.environ.get("GRAMCHOL_RESIDUAL_LOG")
    if log:
        with open(log, "a") as f:
            f.write(f"{domain} {n} {B.shape[0]} {int(E is not None)} {value:.6g} py\n")
    return value


def solution_distance(U1, U2):
    """||U1^H U1 - U2^H U2||_F in units of eps max(||U1^H U1||_F, ||U2^H U2||_F):
    how far two factors of the same equation are apart."""
    U1, U2 = np.asarray(U1), np.asarray(U2)
    if U1.shape[0] == 0:
        return 0.0
    t = _reciprocal_power_of_two(max(np.linalg.norm(U1), np.linalg.norm(U2)))
    X1 = (U1 * t).conj().T @ (U1 * t)
    X2 = (U2 * t).conj().T @ (U2 * t)
    return _in_units_of_eps(np.linalg.norm(X1 - X2), max(np.linalg.norm(X1), np.linalg.norm(X2)))


def _in_units_of_eps(numerator, denominator):
    if np.isnan(numerator) or np.isnan(denominator):
        return float("nan")
    if numerator == 0.0:
        return 0.0
    if denominator == 0.0:
        return float("inf")
    return float(numerator / (_EPS * denominator))


def _reciprocal_power_of_two(norm):
    """The power of two nearest 1 / norm, or 1 for a zero or non-finite norm."""
    if not (norm > 0.0 and np.isfinite(norm)):
        return 1.0
    return float(np.ldexp(1.0, -np.frexp(norm)[1]))
