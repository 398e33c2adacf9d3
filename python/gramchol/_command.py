"""The `gramchol` command that `pip install` puts on the PATH.

It runs the command-line tool (`gramchol --help`) that the package carries
beside its native libraries, where the tool finds the plug-in next to
itself; in a checkout, the build folder's tool.
"""
import os
import sys

from gramchol import _native


def main():
    program = _native.library_folder() / "gramchol"
    if not program.is_file():
        sys.exit(f"gramchol: {program} not found; build the project "
                 "or set GRAMCHOL_BUILD to a build folder")
    os.execv(program, [str(program), *sys.argv[1:]])
