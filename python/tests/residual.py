"""The scaled residual of a factor and the distance of two factors, with
their thresholds: the numpy mirror of support/residual.h, which defines them
for the C++ tests, the command-line tool and the benchmarks. Keep the two
alike. Both are measured in units of eps times the size of what they
compare, with Frobenius norms and no hidden factor of n."""
import numpy as np

# A factor passes when its scaled residual is below this, and two factors of
# a well-conditioned problem agree when their solution distance is below
# that (as in support/residual.h).
RESIDUAL_THRESHOLD = 100.0
AGREEMENT_THRESHOLD = 1e4

_EPS = np.finfo(float).eps


def _h(m):
    return m.conj().T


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
        E = np.asarray(E)
        s = _reciprocal_power_of_two(max(_safe_norm(A), _safe_norm(E)))
        A, E, U = A * s, E * s, U / s
    t = _reciprocal_power_of_two(max(_safe_norm(B), _safe_norm(U)))
    B, U = B * t, U * t
    X = _h(U) @ U
    XE, normE = (X, 1.0) if E is None else (X @ E, np.linalg.norm(E))
    EH = (lambda m: m) if E is None else (lambda m: _h(E) @ m)  # noqa: E731
    if domain == "C":
        R = _h(A) @ XE + EH(X @ A) + _h(B) @ B
        scale = 2 * np.linalg.norm(A) * normE
    else:
        R = _h(A) @ X @ A - EH(XE) + _h(B) @ B
        scale = np.linalg.norm(A) ** 2 + normE**2
    return _in_units_of_eps(np.linalg.norm(R), scale * np.linalg.norm(X) + np.linalg.norm(B) ** 2)


def solution_distance(U1, U2):
    """||U1^H U1 - U2^H U2||_F in units of eps max(||U1^H U1||_F, ||U2^H U2||_F):
    how far two factors of the same equation are apart."""
    U1, U2 = np.asarray(U1), np.asarray(U2)
    if U1.shape[0] == 0:
        return 0.0
    t = _reciprocal_power_of_two(max(_safe_norm(U1), _safe_norm(U2)))
    X1, X2 = _h(U1 * t) @ (U1 * t), _h(U2 * t) @ (U2 * t)
    return _in_units_of_eps(np.linalg.norm(X1 - X2), max(np.linalg.norm(X1), np.linalg.norm(X2)))


def _in_units_of_eps(numerator, denominator):
    if np.isnan(numerator) or np.isnan(denominator):
        return float("nan")
    if numerator == 0.0:
        return 0.0
    if denominator == 0.0:
        return float("inf")
    return float(numerator / (_EPS * denominator))


def _safe_norm(m):
    """The Frobenius norm without underflow or overflow of the squares, as
    LAPACK's norms compute it."""
    largest = np.max(np.abs(m)) if m.size else 0.0
    if not (largest > 0.0 and np.isfinite(largest)):
        return largest
    return largest * np.linalg.norm(m / largest)


def _reciprocal_power_of_two(norm):
    """The power of two nearest 1 / norm, or 1 for a zero or non-finite norm."""
    if not (norm > 0.0 and np.isfinite(norm)):
        return 1.0
    return float(np.ldexp(1.0, -np.frexp(norm)[1]))
