"""gramchol.mpi.gramchol_distributed under mpirun: the factor against the
one-machine gramchol() on a 1 x 3 grid, with E and in discrete time, and
unstable data and a refused argument raised alike on every rank."""

import json
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

from gramchol._native import library_folder

HERE = pathlib.Path(__file__).resolve().parent
MPIRUN = shutil.which("mpirun")

pytestmark = pytest.mark.skipif(
    MPIRUN is None or not (library_folder() / "libgramchol_mpi.so").is_file()
    or subprocess.run([sys.executable, "-c", "import mpi4py"]).returncode != 0,
    reason="needs mpirun, mpi4py and a build with MPI and ScaLAPACK")

# Run on every rank: each case's outcome, as rank 0 and every other rank saw it.
SCRIPT = r'''
import json, sys
import numpy as np
from mpi4py import MPI
import gramchol
from gramchol.mpi import DistributedReport, gramchol_distributed
sys.path.insert(0, sys.argv[1])
from residual import scaled_residual, solution_distance

comm = MPI.COMM_WORLD
rng = np.random.default_rng(7)
n = 70
A = rng.standard_normal((n, n)) / np.sqrt(n) - 1.5 * np.eye(n)
Ad = 0.6 * rng.standard_normal((n, n)) / np.sqrt(n)
E = np.eye(n) + 0.2 * rng.standard_normal((n, n)) / np.sqrt(n)
B = rng.standard_normal((2, n))
unstable = A + 2.0 * np.eye(n)
cases = {"C": ("C", A, None, B), "C with E": ("C", A, E, B), "D": ("D", Ad, None, B),
         "D with E": ("D", Ad, E, B), "unstable": ("C", unstable, None, B),
         "no B": ("C", A, None, None)}
results = {}
for name, (domain, a, e, b) in cases.items():
    report = DistributedReport()
    mine = (a, e, b) if comm.rank == 0 else (None, None, None)
    try:
        U = gramchol_distributed(domain, *mine, comm=comm, block=16, report=report)
    except gramchol.GramcholError as error:
        results[name] = {"error": error.identifier}
        continue
    result = {"schur": bool(report.bySchurRoute), "grid": [report.gridRows, report.gridColumns]}
    if comm.rank == 0:
        one_machine = gramchol.gramchol(domain, a, e, b, route="schur")
        result.update(residual=scaled_residual(domain, a, e, b, U),
                      distance=solution_distance(U, one_machine),
                      triangular=bool(np.all(np.tril(U, -1) == 0)),
                      diagonal=bool(np.all(np.diag(U) >= 0)))
    else:
        result["none"] = U is None
    results[name] = result
everything = comm.gather(results, root=0)
if comm.rank == 0:
    print(json.dumps(everything))
'''


def test_distributed_factor_on_every_rank(tmp_path):
    script = tmp_path / "distributed.py"
    script.write_text(SCRIPT)
    environment = dict(os.environ, OPENBLAS_NUM_THREADS="1",
                       PYTHONPATH=os.pathsep.join([str(HERE.parent), str(HERE)]),
                       GRAMCHOL_BUILD=str(library_folder()))
    run = subprocess.run([MPIRUN, "--allow-run-as-root", "--oversubscribe", "-np", "3",
                          sys.executable, str(script), str(HERE)],
                         capture_output=True, text=True, env=environment, timeout=300)
    assert run.returncode == 0, run.stderr
    ranks = json.loads(run.stdout.strip().splitlines()[-1])
    assert len(ranks) == 3
    root, others = ranks[0], ranks[1:]
    for name in ("C", "C with E", "D", "D with E"):
        result = root[name]
        assert not result["schur"], name
        assert result["grid"] == [1, 3]
        assert result["residual"] < 100, name
        assert result["distance"] < 1e4, name
        assert result["triangular"] and result["diagonal"], name
        for other in others:
            assert other[name]["none"] and not other[name]["schur"], name
    for rank in ranks:
        assert rank["unstable"] == {"error": "Quellor:foundation:gramchol4"}
        assert rank["no B"] == {"error": "gramchol:InvalidType"}
