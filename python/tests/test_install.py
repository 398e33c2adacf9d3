"""pip install . from the checkout, offline, into a fresh virtual environment
with Debian's numpy: the installed package carries its native libraries and
works from outside the checkout with no environment variable, and so does a
copy of it."""
import json
import os
import pathlib
import shutil
import subprocess

import numpy as np

from gramchol import _native
from residual import RESIDUAL_THRESHOLD, scaled_residual

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Solves the README's example (alone and twice in one batch) and a refused
# call; prints where the package and its libraries are, U, and the refusal.
SCRIPT = """
import json
import gramchol
from gramchol import _native
A = [[-2.0, 0.0, 0.5], [1.0, -3.0, 0.0], [0.0, 1.0, -1.0]]
B = [[1.0, 0.0, 2.0]]
U = gramchol.gramchol("C", A, None, B)
many = gramchol.gramchol_many("C", [A, A], Bs=[B, B])
assert all((factor == U).all() for factor in many)
try:
    gramchol.gramchol("D", A, None, B)
    refusal = None
except gramchol.GramcholError as error:
    refusal = error.identifier
# A batch large enough for the batch library's helper processes.
import numpy as np
Us = gramchol.gramchol_many("C", np.stack([A] * 300), Bs=np.stack([B] * 300), workers=2)
print(json.dumps({"package": gramchol.__file__, "libraries": str(_native.library_folder()),
                  "U": U.tolist(), "refusal": refusal,
                  "batch": bool(all((V == U).all() for V in Us))}))
"""

A = np.array([[-2.0, 0.0, 0.5], [1.0, -3.0, 0.0], [0.0, 1.0, -1.0]])
B = np.array([[1.0, 0.0, 2.0]])


def environment():
    """The caller's environment without the variables that point into the
    checkout."""
    return {name: value for name, value in os.environ.items()
            if name not in ("GRAMCHOL_BUILD", "PYTHONPATH")}


def run_example(python, folder, extra=None):
    finished = subprocess.run([str(python), "-c", SCRIPT], cwd=folder,
                              env=dict(environment(), **(extra or {})),
                              capture_output=True, text=True)
    assert finished.returncode == 0, finished.stderr
    return json.loads(finished.stdout)


def expect_solved(result, inside):
    assert pathlib.Path(result["package"]).is_relative_to(inside)
    assert pathlib.Path(result["libraries"]) == pathlib.Path(result["package"]).parent / "_libs"
    U = np.array(result["U"])
    assert np.array_equal(U, np.triu(U))
    assert scaled_residual("C", A, None, B, U) < RESIDUAL_THRESHOLD
    assert result["refusal"] == "Quellor:foundation:gramchol4"
    assert result["batch"]


def expect_command_solves(bin_folder, folder):
    """The `gramchol` command found on the PATH in bin_folder solves the
    README's example from Matrix Market files, and exits 1 on the refused one."""
    import scipy.io

    scipy.io.mmwrite(folder / "A.mtx", A)
    scipy.io.mmwrite(folder / "B.mtx", B)
    env = dict(environment(), PATH=f"{bin_folder}{os.pathsep}{os.environ.get('PATH', '')}")
    assert shutil.which("gramchol", path=env["PATH"]) == str(bin_folder / "gramchol")
    solved = subprocess.run(["gramchol", "C", "A.mtx", "B.mtx", "-o", "U.mtx"], cwd=folder,
                            env=env, capture_output=True, text=True)
    assert solved.returncode == 0, solved.stderr
    U = scipy.io.mmread(folder / "U.mtx")
    assert np.array_equal(U, np.triu(U))
    assert scaled_residual("C", A, None, B, U) < RESIDUAL_THRESHOLD
    refused = subprocess.run(["gramchol", "D", "A.mtx", "B.mtx"], cwd=folder, env=env,
                             capture_output=True, text=True)
    assert refused.returncode == 1
    assert "Quellor:foundation:gramchol4" in refused.stderr


def has_distributed_route():
    """Whether the build has MPI (and so the package its distributed route),
    and mpirun and mpi4py are there to run it."""
    return ((_native.library_folder() / "libgramchol_mpi.so").is_file()
            and shutil.which("mpirun") is not None
            and subprocess.run(["/usr/bin/python3", "-c", "import mpi4py"]).returncode == 0)


DISTRIBUTED_SCRIPT = """
import json
import numpy as np
from mpi4py import MPI
import gramchol, gramchol.mpi
A = [[-2.0, 0.0, 0.5], [1.0, -3.0, 0.0], [0.0, 1.0, -1.0]]
B = [[1.0, 0.0, 2.0]]
mine = (A, B) if MPI.COMM_WORLD.rank == 0 else (None, None)
U = gramchol.mpi.gramchol_distributed("C", mine[0], None, mine[1])
if MPI.COMM_WORLD.rank == 0:
    print(json.dumps({"library": gramchol.mpi._native()._name, "U": U.tolist()}))
"""


def expect_distributed_route(bin_folder, package, folder):
    """The package carries the distributed route: on two ranks of mpirun, the
    `gramchol-mpi` command on the PATH solves the README's example from the
    files that expect_command_solves wrote, and gramchol.mpi does with the
    package's library."""
    import scipy.io

    for name in ("libgramchol_mpi.so", "gramchol-mpi"):
        assert (package / "_libs" / name).is_file(), name
    env = dict(environment(), PATH=f"{bin_folder}{os.pathsep}{os.environ.get('PATH', '')}",
               OPENBLAS_NUM_THREADS="1")
    mpirun = ["mpirun", "--allow-run-as-root", "--oversubscribe", "-np", "2"]
    solved = subprocess.run(mpirun + ["gramchol-mpi", "C", "A.mtx", "B.mtx", "-o", "Ud.mtx"],
                            cwd=folder, env=env, capture_output=True, text=True, timeout=300)
    assert solved.returncode == 0, solved.stderr
    U = scipy.io.mmread(folder / "Ud.mtx")
    assert np.array_equal(U, np.triu(U))
    assert scaled_residual("C", A, None, B, U) < RESIDUAL_THRESHOLD
    called = subprocess.run(mpirun + [str(bin_folder / "python"), "-c", DISTRIBUTED_SCRIPT],
                            cwd=folder, env=env, capture_output=True, text=True, timeout=300)
    assert called.returncode == 0, called.stderr
    result = json.loads(called.stdout.strip().splitlines()[-1])
    assert pathlib.Path(result["library"]) == package / "_libs" / "libgramchol_mpi.so"
    U = np.array(result["U"])
    assert np.array_equal(U, np.triu(U))
    assert scaled_residual("C", A, None, B, U) < RESIDUAL_THRESHOLD


def test_pip_install_into_a_fresh_venv(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)],
                   check=True)
    # --no-index: nothing may come from a package index.
    installed = subprocess.run(
        [str(venv / "bin" / "python"), "-m", "pip", "install", "--no-build-isolation",
         "--no-index", str(ROOT)],
        cwd=tmp_path, env=environment(), capture_output=True, text=True)
    assert installed.returncode == 0, installed.stdout + installed.stderr

    site = next((venv / "lib").glob("python3*/site-packages"))
    package = site / "gramchol"
    for library in _native.LIBRARIES:
        assert (package / "_libs" / library).is_file(), library
    expect_solved(run_example(venv / "bin" / "python", tmp_path), package)
    expect_command_solves(venv / "bin", tmp_path)
    if has_distributed_route():
        expect_distributed_route(venv / "bin", package, tmp_path)

    # A copy of the installed package finds the libraries it carries.
    elsewhere = tmp_path / "elsewhere"
    shutil.copytree(package, elsewhere / "gramchol")
    shutil.rmtree(venv)
    expect_solved(run_example("/usr/bin/python3", tmp_path, {"PYTHONPATH": str(elsewhere)}),
                  elsewhere / "gramchol")


def test_a_sanitized_build_folder_is_not_packaged(tmp_path):
    """setup.py builds the wheel's libraries in build-wheel/ when build/ is
    configured with the sanitizers, whose libraries die on import elsewhere."""
    import runpy

    # setup.py's definitions, without running its setup() (under __main__ only).
    cmake_build_folder = runpy.run_path(str(ROOT / "setup.py"),
                                        run_name="gramchol_setup")["cmake_build_folder"]
    assert cmake_build_folder(tmp_path) == tmp_path / "build"
    (tmp_path / "build").mkdir()
    cache = tmp_path / "build" / "CMakeCache.txt"
    for setting, folder in (("OFF", "build"), ("ON", "build-wheel")):
        cache.write_text(f"CMAKE_BUILD_TYPE:STRING=Release\nGRAMCHOL_SANITIZE:BOOL={setting}\n")
        assert cmake_build_folder(tmp_path) == tmp_path / folder


def test_python_finds_a_cmake_install_tree(tmp_path):
    """GRAMCHOL_BUILD=PREFIX/lib points the package from the checkout at the
    libraries of a cmake --install tree, the control library among them."""
    build = _native.library_folder()
    if not (build / "CMakeCache.txt").is_file():
        import pytest

        pytest.skip(f"{build} is not a CMake build folder")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix), "--component",
                    "native"], check=True, capture_output=True)
    library = next(folder for folder in (prefix / "lib", prefix / "lib64")
                   if (folder / "gramchol.so").is_file())
    script = ("import gramchol, json; from gramchol import _native; "
              "print(json.dumps({'libraries': str(_native.library_folder()), "
              "'U': gramchol.gramchol('C', [[-1.0]], None, [[2.0]]).tolist(), "
              "'peak': gramchol.peak_gain([[-1.0]], [[1.0]], [[3.0]]).gain}))")
    finished = subprocess.run(
        ["/usr/bin/python3", "-c", script], cwd=tmp_path, capture_output=True, text=True,
        env=dict(environment(), PYTHONPATH=str(ROOT / "python"), GRAMCHOL_BUILD=str(library)))
    assert finished.returncode == 0, finished.stderr
    result = json.loads(finished.stdout)
    assert result["libraries"] == str(library)
    assert np.isclose(result["U"][0][0], np.sqrt(2.0), rtol=1e-15) and result["peak"] == 3.0
