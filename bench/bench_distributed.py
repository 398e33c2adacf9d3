"""Strong scaling of the distributed route (gramchol.mpi) beside the
one-machine routes, on the data of bench_ratios ("C", A = F - 1.5 I with F
random of norm about 1, p = 3).

One measurement per process run, printed as one JSON line:

    mpirun -np K python3 bench/bench_distributed.py distributed N [BLOCK]
    python3 bench/bench_distributed.py schur N THREADS
    python3 bench/bench_distributed.py sign N THREADS    (the one-machine level-3 route)

bench/bench_distributed.sh runs the whole table in one run. Each
distributed rank runs one BLAS thread (OPENBLAS_NUM_THREADS=1 in its
environment). The data is made on rank 0 from fixed seeds, so every run
solves the same problem.
"""

import json
import sys
import time

import numpy as np


def problem(n):
    rng = np.random.default_rng(1000 + n)
    A = rng.standard_normal((n, n)) / np.sqrt(n) - 1.5 * np.eye(n)
    B = np.random.default_rng(3000 + n).standard_normal((3, n))
    return A, B


def distributed(n, block):
    from mpi4py import MPI

    from gramchol.mpi import DistributedReport, gramchol_distributed

    comm = MPI.COMM_WORLD
    A, B = problem(n) if comm.Get_rank() == 0 else (None, None)
    report = DistributedReport()
    comm.Barrier()
    gramchol_distributed("C", A, None, B, block=block, report=report)
    if comm.Get_rank() == 0:
        print(json.dumps({
            "route": "distributed", "n": n, "ranks": comm.Get_size(), "block": block,
            "grid": f"{report.gridRows}x{report.gridColumns}", "seconds": report.seconds,
            "iteration_seconds": report.iterationSeconds, "steps": report.steps,
            "factor_rank": report.factorRank, "schur_fallback": bool(report.bySchurRoute),
            "residual": report.residual}), flush=True)


def one_machine_route(route, n, threads):
    import gramchol
    from threadpoolctl import threadpool_limits

    A, B = problem(n)
    keywords = {"route": route}
    with threadpool_limits(limits=threads):
        start = time.perf_counter()
        gramchol.gramchol("C", A, B=B, **keywords)
        seconds = time.perf_counter() - start
    print(json.dumps({"route": route, "n": n, "threads": threads, "seconds": seconds}),
          flush=True)


def main():
    what, n = sys.argv[1], int(sys.argv[2])
    if what == "distributed":
        distributed(n, int(sys.argv[3]) if len(sys.argv) > 3 else 64)
    elif what in ("schur", "sign"):
        one_machine_route(what, n, int(sys.argv[3]))
    else:
        raise SystemExit(f"unknown measurement {what!r}")


if __name__ == "__main__":
    main()
