"""scipy's side of bench_ratios: solves the problems bench_ratios names and
times scipy's Lyapunov solver followed by the Cholesky factorisation.

Run by bench_ratios as a child with /usr/bin/python3 (Debian's numpy and
scipy). It reads lines "DOMAIN COMPLEX N PATH" on standard input, A and B
being raw column-major float64 files PATH.a and PATH.b (complex data as
pairs of float64, B with 3 rows), and answers each line with
"SECONDS CHOLESKY_OK": the seconds of the solve and the factorisation, timed
around those two steps alone, and 1 when the factorisation succeeded (it
fails for the semidefinite X of a B with few rows).

    "C": solve_continuous_lyapunov(A^H, -B^H B)   (A^H X + X A = -B^H B)
    "D": solve_discrete_lyapunov(A^H, B^H B)      (A^H X A - X = -B^H B)
"""
import sys
import time

import numpy as np
import scipy.linalg as sl

ROWS_OF_B = 3


def load(path, n, is_complex):
    dtype = np.complex128 if is_complex else np.float64
    a = np.fromfile(path + ".a", dtype=dtype).reshape((n, n), order="F")
    b = np.fromfile(path + ".b", dtype=dtype).reshape((ROWS_OF_B, n), order="F")
    return a, b


def solve_and_factor(domain, a, b):
    ah, q = a.conj().T, b.conj().T @ b
    start = time.perf_counter()
    if domain == "C":
        x = sl.solve_continuous_lyapunov(ah, -q)
    else:
        x = sl.solve_discrete_lyapunov(ah, q)
    ok = 1
    try:
        sl.cholesky(x, lower=False)
    except (np.linalg.LinAlgError, ValueError):
        ok = 0
    return time.perf_counter() - start, ok


def main():
    loaded_path, data = None, None
    for line in sys.stdin:
        domain, is_complex, n, path = line.split()
        if path != loaded_path:
            loaded_path, data = path, load(path, int(n), is_complex == "1")
        seconds, ok = solve_and_factor(domain, *data)
        print(seconds, ok, flush=True)


if __name__ == "__main__":
    main()
