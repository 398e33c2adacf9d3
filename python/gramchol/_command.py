"""The `gramchol` and `gramchol-mpi` commands that `pip install` puts on the PATH.

Each runs the program of its name (`gramchol --help`) that the package
carries beside its native libraries, where the program finds the plug-in
next to itself; in a checkout, the build folder's. `gramchol-mpi` is started
by mpirun on every rank (`mpirun -np 4 gramchol-mpi ...`) and is there only
where the package was built with MPI and ScaLAPACK.
"""
import os
import sys

from gramchol import _native


def _run(name, missing):
    program = _native.library_folder() / name
    if not program.is_file():
        sys.exit(f"{name}: {program} not found; {missing}")
    os.execv(program, [str(program), *sys.argv[1:]])


def main():
    _run("gramchol", "build the project or set GRAMCHOL_BUILD to a build folder")


def main_mpi():
    _run("gramchol-mpi", "the package was built without MPI and ScaLAPACK "
         "(scripts/install-deps.sh --mpi, then build it again)")
