"""The scaled residual of a factor, as support/residual.h defines it for the
C++ tests and the command-line tool."""
import numpy as np


def scaled_residual(domain, A, E, B, U):
    """For X = U^H U, ||A^H X E + E^H X A + B^H B||_F ("C") or
    ||A^H X A - E^H X E + B^H B||_F ("D") divided by
    eps (2 ||A|| ||E|| ||X|| + ||B||^2) or eps ((||A||^2 + ||E||^2) ||X|| + ||B||^2);
    E = I when E is None."""
    A, B, U = (np.asarray(m) for m in (A, B, U))
    E = np.eye(A.shape[0]) if E is None else np.asarray(E)
    X = U.conj().T @ U
    H = lambda m: m.conj().T  # noqa: E731
    if domain == "C":
        R = H(A) @ X @ E + H(E) @ X @ A + H(B) @ B
        scale = 2 * np.linalg.norm(A) * np.linalg.norm(E)
    else:
        R = H(A) @ X @ A - H(E) @ X @ E + H(B) @ B
        scale = np.linalg.norm(A) ** 2 + np.linalg.norm(E) ** 2
    return np.linalg.norm(R) / (np.finfo(float).eps * (scale * np.linalg.norm(X) + np.linalg.norm(B) ** 2))
