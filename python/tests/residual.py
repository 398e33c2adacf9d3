"""The scaled residual of a factor and its threshold: the numpy mirror of
support/residual.h, which defines both for the C++ tests, the command-line
tool and the benchmarks. Keep the two alike."""
import numpy as np

# A factor passes when its scaled residual is below this (as in
# support/residual.h).
RESIDUAL_THRESHOLD = 10.0


def scaled_residual(domain, A, E, B, U):
    """For X = U^H U, ||A^H X E + E^H X A + B^H B||_F ("C") or
    ||A^H X A - E^H X E + B^H B||_F ("D") divided by
    n eps (2 ||A|| ||E|| ||X|| + ||B||^2) or n eps ((||A||^2 + ||E||^2) ||X|| + ||B||^2);
    E = I when E is None. Normalised by n eps as in LAPACK's tests, so that a
    backward stable solver leaves a value of order 1 at every order.

    As in C++, B and U (and, with E, A and E against U) are first scaled by
    powers of two that bring their norms near 1: the ratio does not change,
    and X = U^H U neither underflows nor overflows for data of extreme scale."""
    A, B, U = (np.asarray(m) for m in (A, B, U))
    n = A.shape[0]
    if n == 0:
        return 0.0
    if E is None:
        E = np.eye(n)
    else:
        s = _reciprocal_power_of_two(max(np.linalg.norm(A), np.linalg.norm(E)))
        A, E, U = A * s, np.asarray(E) * s, U / s
    t = _reciprocal_power_of_two(max(np.linalg.norm(B), np.linalg.norm(U)))
    B, U = B * t, U * t
    X = U.conj().T @ U
    H = lambda m: m.conj().T  # noqa: E731
    if domain == "C":
        R = H(A) @ X @ E + H(E) @ X @ A + H(B) @ B
        scale = 2 * np.linalg.norm(A) * np.linalg.norm(E)
    else:
        R = H(A) @ X @ A - H(E) @ X @ E + H(B) @ B
        scale = np.linalg.norm(A) ** 2 + np.linalg.norm(E) ** 2
    eps = np.finfo(float).eps
    return np.linalg.norm(R) / (n * eps * (scale * np.linalg.norm(X) + np.linalg.norm(B) ** 2))


def _reciprocal_power_of_two(norm):
    """The power of two nearest 1 / norm, or 1 for a zero or non-finite norm."""
    if not (norm > 0.0 and np.isfinite(norm)):
        return 1.0
    return float(np.ldexp(1.0, -np.frexp(norm)[1]))
