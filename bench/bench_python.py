#!/usr/bin/env python3
"""The Python package's costs: the overhead of one gramchol() call on top of
the module, and the throughput of gramchol_many on every core.

    GRAMCHOL_BUILD=build PYTHONPATH=python /usr/bin/python3 bench/bench_python.py
        [--orders 10 50 200] [--workers N] [--seconds S]

"module" is the time per problem of the native loop on one thread (the
module called through the host from C++, the input values reused);
"gramchol()" the time of one Python call; "host values" the same call made
with host values filled from Python through ctypes (the route the package
took before it read the arrays in place). The batch table gives problems per second on
N workers and the ratio of the batch's time to the ideal k x module / N
(the goal is at most 1.5), for gramchol_many as it chooses (helper
processes for large batches) and for threads alone.
"""
import argparse
import os
import time

import numpy as np

import gramchol
from gramchol import batch, core
from gramchol._native import get_host


def problems(rng, k, n, p=3):
    A = 0.5 * rng.standard_normal((k, n, n)) / np.sqrt(n) - 2.0 * np.eye(n)
    B = rng.standard_normal((k, p, n))
    return A, B


def best_of(function, repeats, seconds):
    """The smallest time per call of function() over repeats runs of about seconds/repeats."""
    calls = 1
    while True:
        start = time.perf_counter()
        for _ in range(calls):
            function()
        elapsed = time.perf_counter() - start
        if elapsed > seconds / repeats / 4:
            break
        calls *= 4
    best = elapsed / calls
    for _ in range(repeats - 1):
        start = time.perf_counter()
        for _ in range(calls):
            function()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def module_time(A, B, seconds):
    """Per problem, the native loop on one thread."""
    def run():
        batch._solve_here(b"C", A, None, B, 1, keep_blas_threads=True)
    return best_of(run, 5, seconds) / len(A)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--orders", type=int, nargs="+", default=[10, 50, 200])
    parser.add_argument("--workers", type=int, default=len(os.sched_getaffinity(0)))
    parser.add_argument("--seconds", type=float, default=2.0, help="time per measurement")
    arguments = parser.parse_args()
    rng = np.random.default_rng(0)
    host = get_host()
    print(f"gramchol {gramchol.__version__}, libraries in {host.folder}")

    print("\none call, microseconds (n, p = 3):")
    print(f"{'n':>5} {'module':>9} {'gramchol()':>11} {'overhead':>9} {'host values':>12} {'overhead':>9}")
    for n in arguments.orders[:1]:
        A, B = problems(rng, 200, n)
        module = module_time(A, B, arguments.seconds)
        a, b = A[0], B[0]
        call = best_of(lambda: gramchol.gramchol("C", a, None, b), 5, arguments.seconds)
        values = best_of(lambda: core._call_with_host_values(
            host, "C", (None, a, core._NO_E, b)), 5, arguments.seconds)
        print(f"{n:5d} {module * 1e6:9.1f} {call * 1e6:11.1f} {(call - module) * 1e6:9.1f} "
              f"{values * 1e6:12.1f} {(values - module) * 1e6:9.1f}")

    print(f"\ngramchol_many on {arguments.workers} workers (p = 3):")
    print(f"{'n':>5} {'problems':>9} {'module us':>10} {'ideal/s':>10} {'problems/s':>11} "
          f"{'ratio':>6} {'threads/s':>10} {'ratio':>6}")
    for n in arguments.orders:
        A, B = problems(rng, 200, n)
        module = module_time(A, B, arguments.seconds / 2)
        k = max(arguments.workers * 100, int(arguments.seconds * arguments.workers / module))
        A, B = problems(rng, k, n)
        ideal = module * k / arguments.workers
        rates = []
        for threads_only in (False, True):
            start = time.perf_counter()
            batch._solve_here(b"C", A, None, B, arguments.workers, threads_only=threads_only)
            elapsed = time.perf_counter() - start
            rates += [k / elapsed, elapsed / ideal]
        print(f"{n:5d} {k:9d} {module * 1e6:10.1f} {k / ideal:10.0f} {rates[0]:11.0f} "
              f"{rates[1]:6.2f} {rates[2]:10.0f} {rates[3]:6.2f}")


if __name__ == "__main__":
    main()
