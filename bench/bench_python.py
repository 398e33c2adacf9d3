#!/usr/bin/env python3
"""The Python package's costs: the overhead of one gramchol() call on top of
the module, and the throughput of gramchol_many on threads and on helper
processes, for each BLAS build installed.

    GRAMCHOL_BUILD=build PYTHONPATH=python /usr/bin/python3 bench/bench_python.py
        [--orders 10 50 200] [--workers 3 15] [--seconds S] [--blas NAME ...]

"module" is the time per problem of the native loop on one thread with one
BLAS thread (one C++ call of the module through the call layer, the input
values reused), and "gramchol()" the time of one Python call. The batch
table gives problems per second on N workers: as gramchol_many chooses
("auto"), on N helper processes alone ("helpers"), and on N threads alone
("threads"), each also as a fraction of the ideal N / module (the goal:
0.9 at 3 workers, 0.8 at 15); "started" is the number of helper processes
the helpers column started. The module time is taken again after the
batches of each order, and the ideal uses the smaller of the two.

--blas runs the batch table once for each named BLAS build, each in a
process of its own with the library folder on LD_LIBRARY_PATH: default
(the system's), openblas-serial, blis-serial and blis-pthread (BLIS with
the reference LAPACK), those of them that are installed. Threads are not
used on a BLAS that is not thread-safe (the serial OpenBLAS), so its threads
column shows one thread's rate.
--problems sets the batch's size (by default about --seconds of work).
"""
import argparse
import os
import pathlib
import resource
import subprocess
import sys
import time

import numpy as np

LIBRARY_ROOT = pathlib.Path("/usr/lib/x86_64-linux-gnu")
BLAS_BUILDS = {
    "default": [],
    "openblas-serial": [LIBRARY_ROOT / "openblas-serial"],
    "blis-serial": [LIBRARY_ROOT / "blis-serial", LIBRARY_ROOT / "lapack"],
    "blis-pthread": [LIBRARY_ROOT / "blis-pthread", LIBRARY_ROOT / "lapack"],
}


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


def processor_seconds():
    """Processor time of this process and of its reaped children so far."""
    own = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def module_time(A, B, seconds):
    """Per problem, the native loop on one thread with one BLAS thread:
    (elapsed, processor) time."""
    from gramchol import batch

    def run():
        batch._solve_here(b"C", A, None, B, 1)
    elapsed = best_of(run, 5, seconds) / len(A)
    start = processor_seconds()
    calls = 0
    while processor_seconds() - start < seconds / 4 or calls == 0:
        run()
        calls += 1
    return elapsed, (processor_seconds() - start) / (calls * len(A))


ROUTES = {"auto": {}, "helpers": {"helpers_only": True}, "threads": {"threads_only": True}}


def batch_rates(A, B, workers, repeats):
    """The best rate of repeats batches on each route, taken in turn; the
    least processor time per problem on each; and the helpers started on the
    helpers' route."""
    from gramchol import batch
    from gramchol.batch import BatchStatistics

    best = dict.fromkeys(ROUTES, 0.0)
    processor = dict.fromkeys(ROUTES, float("inf"))
    started = 0
    for _ in range(repeats):
        for route, options in ROUTES.items():
            where = BatchStatistics()
            used = processor_seconds()
            start = time.perf_counter()
            batch._solve_here(b"C", A, None, B, workers, statistics=where, **options)
            rate = len(A) / (time.perf_counter() - start)
            processor[route] = min(processor[route], (processor_seconds() - used) / len(A))
            if rate > best[route]:
                best[route] = rate
                if route == "helpers":
                    started = where.helpers
    return best, processor, started


def batch_table(arguments, blas):
    from gramchol._native import get_host

    host = get_host()
    rng = np.random.default_rng(0)
    print(f"\ngramchol_many, BLAS {blas} (thread-safe: {bool(host.calls.gramcholBlasIsThreadSafe())}), "
          f"p = 3, best of {arguments.repeats}; in parentheses the fraction of the ideal "
          "workers / module, in brackets the module's processor time per problem over the "
          "route's:")
    print(f"{'n':>5} {'workers':>7} {'problems':>9} {'module us':>10} {'ideal/s':>9} "
          f"{'auto/s':>23} {'helpers/s':>23} {'started':>7} {'threads/s':>23}")
    for n in arguments.orders:
        A, B = problems(rng, 200, n)
        module, module_processor = module_time(A, B, arguments.seconds / 2)
        rows = []
        for workers in arguments.workers:
            k = arguments.problems or max(workers * 200, int(arguments.seconds * workers / module))
            Ak, Bk = problems(rng, k, n)
            rows.append((workers, k) + batch_rates(Ak, Bk, workers, arguments.repeats))
        again, again_processor = module_time(A, B, arguments.seconds / 2)
        module, module_processor = min(module, again), min(module_processor, again_processor)
        for workers, k, rates, processor, started in rows:
            ideal = workers / module
            shown = {route: f"{rate:9.0f} ({rate / ideal:4.2f}) "
                     f"[{module_processor / processor[route]:4.2f}]"
                     for route, rate in rates.items()}
            print(f"{n:5d} {workers:7d} {k:9d} {module * 1e6:10.1f} {ideal:9.0f} "
                  f"{shown['auto']:>23} {shown['helpers']:>23} {started:7d} "
                  f"{shown['threads']:>23}", flush=True)


def one_call_table(arguments):
    import gramchol

    rng = np.random.default_rng(0)
    print(f"gramchol {gramchol.__version__}")
    print("\none call, microseconds (p = 3):")
    print(f"{'n':>5} {'module':>9} {'gramchol()':>11} {'overhead':>9}")
    for n in arguments.orders:
        A, B = problems(rng, 200, n)
        module = module_time(A, B, arguments.seconds)[0]
        a, b = A[0], B[0]
        call = best_of(lambda: gramchol.gramchol("C", a, None, b), 5, arguments.seconds)
        print(f"{n:5d} {module * 1e6:9.1f} {call * 1e6:11.1f} {(call - module) * 1e6:9.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--orders", type=int, nargs="+", default=[10, 50, 200])
    parser.add_argument("--workers", type=int, nargs="+",
                        default=sorted({min(3, len(os.sched_getaffinity(0))),
                                        len(os.sched_getaffinity(0))}))
    parser.add_argument("--seconds", type=float, default=2.0, help="time per measurement")
    parser.add_argument("--repeats", type=int, default=3, help="batches per measurement")
    parser.add_argument("--problems", type=int, help="problems per batch")
    parser.add_argument("--blas", nargs="+", choices=sorted(BLAS_BUILDS),
                        help="the BLAS builds to run the batch table on")
    parser.add_argument("--batch-only", action="store_true", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if not arguments.batch_only:
        one_call_table(arguments)
    if not arguments.blas:
        batch_table(arguments, os.environ.get("GRAMCHOL_BENCH_BLAS", "default"))
        return
    child = [a for a in sys.argv[1:] if a not in BLAS_BUILDS and a != "--blas"]
    for name in arguments.blas:
        folders = BLAS_BUILDS[name]
        if not all((folder / "libblas.so.3").exists() or (folder / "liblapack.so.3").exists()
                   for folder in folders):
            print(f"\n{name}: not installed")
            continue
        environment = dict(os.environ, GRAMCHOL_BENCH_BLAS=name)
        if folders:
            environment["LD_LIBRARY_PATH"] = ":".join(map(str, folders))
        sys.stdout.flush()
        subprocess.run([sys.executable, __file__, "--batch-only"] + child, env=environment,
                       check=True)


if __name__ == "__main__":
    main()
