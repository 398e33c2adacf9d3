"""The module's errors are written once, in core/errors.h: the package's
table of them (gramchol.errors.MODULE_ERRORS) and the documentation's
table must hold the same identifiers and messages."""
import pathlib
import re

import pytest

from gramchol import errors

ROOT = pathlib.Path(__file__).resolve().parents[2]


def cpp_errors():
    """name -> (identifier, message) of every Error in core/errors.h."""
    text = (ROOT / "core" / "errors.h").read_text()
    constants = dict(re.findall(r'constexpr const char\* (\w+) = "([^"]*)";', text))
    table = {}
    for name, identifier, message in re.findall(
            r'constexpr Error (\w+)\{\s*("[^"]*"|\w+),\s*"([^"]*)"\s*\};', text):
        table[name] = (identifier.strip('"') if identifier.startswith('"') else constants[identifier],
                       message)
    assert len(table) >= 15, "core/errors.h is no longer read right"
    return table


def test_the_package_holds_the_modules_errors():
    python = {name: (identifier, message) for name, (identifier, message, _) in
              errors.MODULE_ERRORS.items()}
    assert python == cpp_errors(), ("gramchol/errors.py's MODULE_ERRORS and core/errors.h "
                                    "differ: add or mend the entry in MODULE_ERRORS")


@pytest.mark.parametrize("name", sorted(errors.MODULE_ERRORS))
def test_each_error_has_its_class(name):
    identifier, message, cls = errors.MODULE_ERRORS[name]
    error = errors.module_error(identifier, message)
    assert type(error) is cls and (error.identifier, error.message) == (identifier, message)


def test_the_documentation_lists_every_error():
    documents = [ROOT / "README.md"] + sorted((ROOT / "docs").glob("*.md"))
    rows = set()
    for document in documents:
        rows |= set(re.findall(r"^\| ([\w:]+) \| (.+?) \|$", document.read_text(), re.MULTILINE))
    missing = [pair for pair in cpp_errors().values() if pair not in rows]
    assert not missing, f"no row of an error table in README.md or docs/ for {missing}"
