"""Errors as the caller meets them: the module's identifiers and messages
unchanged, each with the Python class that fits it, the shapes added in the
caller's terms, the package's own errors under one prefix, and one table of
them all (exported by the call layer from the C++ headers) that the
documentation lists."""
import pathlib
import pickle
import re

import numpy as np
import pytest
import scipy.sparse

import gramchol
from gramchol import (GramcholError, GramcholLinAlgError, GramcholTypeError, GramcholValueError,
                      _native, errors)

ROOT = pathlib.Path(__file__).resolve().parents[2]
STABLE, ROW = -np.eye(2), np.ones((1, 2))

# The golden copy of the module's wording as it reaches Python: a changed
# text in core/errors.h fails here.
MODULE_ERRORS = [
    ("lower-case domain", ("c", STABLE, None, ROW), "quellor:InputArguments",
     "Domain must be 'C' or 'D'", GramcholValueError),
    ("numeric domain", (1.0, STABLE, None, ROW), "quellor:InputArguments",
     "First argument must be a character.", GramcholTypeError),
    ("A not square", ("C", np.ones((2, 3)), None, np.ones((1, 3))), "Quellor:foundation:gramchol1",
     "A matrix must be square.", GramcholValueError),
    ("E of another size", ("C", STABLE, np.eye(3), ROW), "Quellor:foundation:gramchol2",
     "A and E must be square matrices of the same size.", GramcholValueError),
    ("E of 0 x 3", ("C", -np.eye(3), np.zeros((0, 3)), np.ones((1, 3))),
     "Quellor:foundation:gramchol2", "A and E must be square matrices of the same size.",
     GramcholValueError),
    ("B columns", ("C", -np.eye(3), None, np.ones((3, 2))), "Quellor:foundation:gramchol3",
     "A and B must have the same number of rows.", GramcholValueError),
    ("complex with E", ("C", STABLE + 1j, np.eye(2), ROW), "quellor:InputArguments",
     "Cannot solve equation with complex data and E matrix.", GramcholValueError),
    ("unstable", ("C", np.eye(2), None, ROW), "Quellor:foundation:gramchol4",
     "A or (A,E) must have stable eigenvalues.", GramcholLinAlgError),
    ("unstable discrete pencil", ("D", 2 * np.eye(2), np.eye(2), ROW),
     "Quellor:foundation:gramchol4", "A or (A,E) must have stable eigenvalues.",
     GramcholLinAlgError),
    ("on the boundary, complex", ("C", np.array([[1j]]), None, [[1.0]]),
     "Quellor:foundation:SingularLyapChol", "Lyapunov equation is nearly singular.",
     GramcholLinAlgError),
]


@pytest.mark.parametrize("arguments,identifier,message,cls", [c[1:] for c in MODULE_ERRORS],
                         ids=[c[0] for c in MODULE_ERRORS])
def test_module_errors_reach_python_as_they_stand(arguments, identifier, message, cls):
    with pytest.raises(GramcholError) as caught:
        gramchol.gramchol(*arguments)
    error = caught.value
    assert (type(error), error.identifier, error.message) == (cls, identifier, message)
    assert str(error).startswith(f"{identifier}: {message}")
    # The habits of numpy and scipy callers work alongside GramcholError.
    if cls is GramcholLinAlgError:
        assert isinstance(error, np.linalg.LinAlgError) and not isinstance(error, ValueError)
    else:
        assert isinstance(error, ValueError)
    # A batch reports the same error for the same problem.
    with pytest.raises(GramcholError) as batch:
        domain, A, E, B = arguments
        gramchol.gramchol_many(domain, [A], None if E is None else [E], [B])
    if isinstance(batch.value, gramchol.GramcholBatchError):
        failure = batch.value.failures[0].error
        assert (type(failure), failure.identifier, failure.message) == (cls, identifier, message)


SHAPES = [
    ("A", ("C", np.ones((2, 3)), None, np.ones((1, 3))), "A is 2 x 3."),
    ("E", ("C", STABLE, np.eye(3), ROW), "E is 3 x 3; it needs to be n x n = 2 x 2, as A is."),
    ("B", ("C", -np.eye(3), None, np.ones((3, 1))),
     "B is 3 x 1; it needs n = 3 columns, as A is 3 x 3."),
]


@pytest.mark.parametrize("arguments,detail", [c[1:] for c in SHAPES], ids=[c[0] for c in SHAPES])
def test_the_shapes_are_added_to_the_modules_message(arguments, detail):
    with pytest.raises(GramcholValueError) as caught:
        gramchol.gramchol(*arguments)
    assert caught.value.detail == detail
    assert str(caught.value) == f"{caught.value.identifier}: {caught.value.message} {detail}"
    # In a batch, each failed problem's own shapes.
    domain, A, E, B = arguments
    stable = (-np.eye(2), None if E is None else np.eye(2), ROW)
    with pytest.raises(gramchol.GramcholBatchError) as batch:
        gramchol.gramchol_many(domain, [stable[0], A], None if E is None else [stable[1], E],
                               [stable[2], B])
    (failure,) = batch.value.failures
    assert failure.index == 1 and failure.error.detail == detail


def _text_in_sparse():
    A = scipy.sparse.csr_matrix(np.array([[1.0]]))
    A.data = np.array(["a"])
    gramchol.dc_gain(A, [[1.0]], [[1.0]])


def _singular_e():
    gramchol.controllability_factor(np.diag([-1.0, -2.0]), np.ones((2, 1)),
                                    E=np.diag([1.0, 0.0]))


# The package's own errors, one per identifier, from calls that raise them.
OWN_ERRORS = [
    ("a shape", "gramchol:InvalidArgument", GramcholValueError,
     lambda: gramchol.hankel_singular_values(STABLE, np.ones((3, 1)), ROW)),
    ("text data", "gramchol:InvalidType", GramcholTypeError,
     lambda: gramchol.gramchol("C", [["a"]], None, [[1.0]])),
    ("text in a sparse matrix", "gramchol:InvalidType", GramcholTypeError,
     _text_in_sparse),
    ("a singular E", "gramchol:Singular", GramcholLinAlgError, _singular_e),
    ("an infinite H2 norm", "gramchol:Infinite", GramcholLinAlgError,
     lambda: gramchol.h2_norm(STABLE, np.ones((2, 1)), ROW, [[1.0]])),
]


@pytest.mark.parametrize("identifier,cls,call", [c[1:] for c in OWN_ERRORS],
                         ids=[c[0] for c in OWN_ERRORS])
def test_the_packages_own_errors_have_one_prefix_and_their_class(identifier, cls, call):
    with pytest.raises(GramcholError) as caught:
        call()
    assert type(caught.value) is cls and caught.value.identifier == identifier


def test_classes_follow_the_identifier_not_the_message():
    # A module whose wording changes keeps its errors' classes.
    error = errors.module_error("Quellor:foundation:gramchol4", "Reworded.")
    assert type(error) is GramcholLinAlgError
    assert type(errors.module_error("tv:OutOfMemory", "x")) is gramchol.GramcholMemoryError
    # One that the table does not know is a GramcholError still.
    assert type(errors.module_error("other:Thing", "x")) is GramcholError


def test_errors_survive_pickling():
    error = pickle.loads(pickle.dumps(GramcholLinAlgError("id:x", "text", "shapes")))
    assert type(error) is GramcholLinAlgError
    assert (error.identifier, error.message, error.detail) == ("id:x", "text", "shapes")


def _constants(header: str, pattern: str):
    return set(re.findall(pattern, (ROOT / header).read_text()))


def test_the_table_holds_every_error_of_the_headers():
    names = [name for name, _, _, _, _ in _native.error_table()]
    assert len(set(names)) == len(names), "a name in the table stands for two errors"
    table = {name: source for name, _, _, _, source in _native.error_table()}
    module = {name for name, source in table.items() if source == 0}
    own = {name for name, source in table.items() if source == 2}
    assert module == _constants("core/errors.h", r"constexpr Error (\w+)\{")
    assert own == _constants("common/gramchol_errors.h", r"constexpr OwnError \w+\{\s*\"(\w+)\"")
    identifiers = [identifier for _, identifier, _, _, source in _native.error_table()
                   if source == 2]
    assert all(identifier.startswith("gramchol:") for identifier in identifiers)
    assert len(set(identifiers)) == len(identifiers)


def test_the_documentation_lists_every_error():
    documents = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
    rows = set()
    for document in documents:
        rows |= set(re.findall(r"^\| `?([\w:]+)`? \| (.+?) \|", document.read_text(),
                               re.MULTILINE))
    listed = {identifier for identifier, _ in rows}
    missing = [(identifier, text) for _, identifier, text, _, source in _native.error_table()
               if (source == 0 and (identifier, text) not in rows)
               or (source == 2 and (identifier, text) not in rows)]
    assert not missing, f"no row of an error table in README.md or docs/ for {missing}"
