"""Builds the native libraries with CMake and puts them inside the package.

The libraries that gramchol._native.LIBRARIES names, the command-line
tool that the package's `gramchol` command runs, and, where the build finds
MPI and ScaLAPACK, the distributed route (the library of gramchol.mpi and
the program that `gramchol-mpi` runs), are built in the
checkout's build/ folder (configured there if it is not yet, and reused as it
is if it is), installed with their $ORIGIN run paths into a staging folder,
and copied into the package's _libs/ folder, where the package finds them
relative to its own file. A build/ configured with the sanitizers
(GRAMCHOL_SANITIZE=ON) would give libraries that fail to load outside a
sanitized program; the libraries are then built in build-wheel/, a release
build of their own. The metadata is in pyproject.toml.
"""

import ast
import os
import pathlib
import shutil
import subprocess

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

ROOT = pathlib.Path(__file__).resolve().parent


def cmake_build_folder(root: pathlib.Path) -> pathlib.Path:
    """build/, unless it is configured with the sanitizers: then build-wheel/."""
    cache = root / "build" / "CMakeCache.txt"
    if cache.is_file():
        for line in cache.read_text(errors="replace").splitlines():
            if line.startswith("GRAMCHOL_SANITIZE:") and line.split("=", 1)[1].strip().upper() in (
                    "ON", "1", "TRUE", "YES", "Y"):
                return root / "build-wheel"
    return root / "build"


CMAKE_BUILD = cmake_build_folder(ROOT)


def native_libraries():
    """The file names in LIBRARIES of python/gramchol/_native.py."""
    tree = ast.parse((ROOT / "python" / "gramchol" / "_native.py").read_text())
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(
                isinstance(target, ast.Name) and target.id == "LIBRARIES"
                for target in node.targets):
            return list(ast.literal_eval(node.value))
    raise RuntimeError("python/gramchol/_native.py defines no LIBRARIES")


# What the package carries beside LIBRARIES where the build has MPI.
DISTRIBUTED_ROUTE = ("libgramchol_mpi.so", "gramchol-mpi")


class BuildWithNativeLibraries(build_py):

    def run(self):
        # The build folder is reused: a module removed from the sources must
        # not stay in the wheel.
        shutil.rmtree(pathlib.Path(self.build_lib) / "gramchol", ignore_errors=True)
        super().run()
        # A configured build folder keeps its settings; a new one is a
        # release build.
        configure = ["cmake", "-S", str(ROOT), "-B", str(CMAKE_BUILD)]
        if not (CMAKE_BUILD / "CMakeCache.txt").is_file():
            configure += ["-DCMAKE_BUILD_TYPE=Release", "-DGRAMCHOL_SANITIZE=OFF"]
        subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
        jobs = str(os.cpu_count() or 2)
        subprocess.run(["cmake", "--build", str(CMAKE_BUILD), "-j", jobs, "--target",
                        "gramchol_native_libraries"], check=True)
        stage = pathlib.Path(self.build_lib).parent / "gramchol-stage"
        shutil.rmtree(stage, ignore_errors=True)
        subprocess.run(["cmake", "--install", str(CMAKE_BUILD), "--prefix", str(stage),
                        "--component", "native"], check=True, stdout=subprocess.DEVNULL)
        target = pathlib.Path(self.build_lib) / "gramchol" / "_libs"
        target.mkdir(parents=True, exist_ok=True)
        # The command-line tool too, which the `gramchol` entry point runs.
        for name in native_libraries() + ["gramchol"]:
            found = sorted(path for path in stage.rglob(name) if path.is_file())
            if not found:
                raise RuntimeError(f"cmake --install put no {name} into {stage}")
            shutil.copy2(found[0], target / name)
        # The distributed route, which CMake installs where the build found
        # MPI and ScaLAPACK: the library of gramchol.mpi and gramchol-mpi.
        for name in DISTRIBUTED_ROUTE:
            for path in sorted(path for path in stage.rglob(name) if path.is_file())[:1]:
                shutil.copy2(path, target / name)


class BinaryDistribution(Distribution):
    """A wheel for this platform: the package carries native libraries."""

    def has_ext_modules(self):
        return True


if __name__ == "__main__":
    # setuptools' own files (build, egg-info) go beside CMake's, not into the sources.
    SETUPTOOLS_BUILD = CMAKE_BUILD / "python"
    SETUPTOOLS_BUILD.mkdir(parents=True, exist_ok=True)
    setup(cmdclass={"build_py": BuildWithNativeLibraries}, distclass=BinaryDistribution,
          options={"build": {"build_base": str(SETUPTOOLS_BUILD)},
                   "egg_info": {"egg_base": os.path.relpath(SETUPTOOLS_BUILD, ROOT)}})
