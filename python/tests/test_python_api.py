"""The package in Python's terms: exception classes, the refusals the package
makes itself, E omitted, and the version."""
import pathlib
import re

import numpy as np
import pytest

import gramchol
from gramchol import (GramcholError, GramcholLinAlgError, GramcholMemoryError, GramcholTypeError,
                      GramcholValueError)

STABLE = -np.eye(2)
ROW = np.ones((1, 2))


# Arguments the package refuses before the host allocates anything.
PACKAGE_REFUSALS = [
    ("domain None", dict(domain=None), TypeError, "Domain must be 'C' or 'D', not None."),
    ("domain a list of text", dict(domain=["C"]), TypeError, "Domain must be 'C' or 'D', not ['C']."),
    ("text with a NUL", dict(domain="C\0junk"), ValueError, "Domain must be 'C' or 'D', not 'C\\x00junk'."),
    ("bytes with a NUL", dict(domain=b"D\0"), ValueError, "Domain must be 'C' or 'D', not b'D\\x00'."),
    ("B missing", dict(B=None), TypeError, "B is required"),
    ("text data", dict(A=[["a"]]), TypeError, "A must be numeric, not <U1."),
    ("object data", dict(B=np.array([[None, 1]], dtype=object)), TypeError, "B must be numeric"),
    ("three dimensions", dict(A=np.zeros((1, 1, 1))), ValueError, "A must have at most 2 dimensions, not 3."),
    ("E of three dimensions", dict(E=np.zeros((2, 2, 1))), ValueError, "E must have at most 2 dimensions"),
]


@pytest.mark.parametrize("change,cls,message", [c[1:] for c in PACKAGE_REFUSALS],
                         ids=[c[0] for c in PACKAGE_REFUSALS])
def test_package_refusals(change, cls, message):
    arguments = dict(domain="C", A=STABLE, E=None, B=ROW)
    arguments.update(change)
    with pytest.raises(cls) as caught:
        gramchol.gramchol(arguments["domain"], arguments["A"], arguments["E"], arguments["B"])
    assert isinstance(caught.value, GramcholError)
    expected = GramcholTypeError if cls is TypeError else GramcholValueError
    assert type(caught.value) is expected
    assert caught.value.identifier == ("gramchol:InvalidType" if cls is TypeError
                                       else "gramchol:InvalidArgument")
    assert caught.value.message.startswith(message)


@pytest.mark.parametrize("rows,columns", [(200_000, 200_000), (2**31 - 1, 2**28)])
def test_a_matrix_the_host_cannot_hold_raises_memory_error(rows, columns):
    # Views: no memory of their own.
    huge = np.broadcast_to(0.0, (rows, columns))
    B = np.broadcast_to(1.0, (1, columns))
    with pytest.raises(MemoryError) as caught:
        gramchol.gramchol("C", huge, None, B)
    assert isinstance(caught.value, GramcholMemoryError)
    assert caught.value.identifier in ("tv:OutOfMemory", "gramchol:OutOfMemory")
    assert f"{rows} x {columns}" in caught.value.message
    # The host is still usable afterwards.
    assert gramchol.gramchol("C", [[-0.5]], B=[[1.0]]) == pytest.approx(1.0)


def test_e_may_be_omitted():
    A = np.array([[-1.0, 0.5], [0.0, -2.0]])
    B = np.array([[1.0, 2.0]])
    U = gramchol.gramchol("C", A, B=B)
    assert np.array_equal(U, gramchol.gramchol("C", A, None, B))
    assert np.array_equal(U, gramchol.gramchol("C", A, np.zeros((0, 0)), B))


def test_version_is_the_project_version():
    cmake = (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    project_version = re.search(r"project\(gramchol VERSION ([0-9.]+)", cmake).group(1)
    assert gramchol.__version__ == project_version


def test_package_is_typed():
    assert (pathlib.Path(gramchol.__file__).parent / "py.typed").is_file()


@pytest.mark.parametrize("module", ["core", "errors", "batch", "gramians", "reduction", "norms",
                                    "response", "plotting", "models", "low_rank"])
def test_docstring_examples_run(module):
    import doctest
    import importlib

    import matplotlib

    matplotlib.use("Agg")
    results = doctest.testmod(importlib.import_module(f"gramchol.{module}"))
    assert results.attempted > 0, f"gramchol.{module} has no examples that run"
    assert results.failed == 0
