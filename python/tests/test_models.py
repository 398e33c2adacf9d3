"""The package's spring-mass chain: the command's built-in examples are the
same model, and its forms and walls mean what they say."""
import subprocess

import numpy as np
import pytest

import gramchol
from gramchol import _native


def command_factor(example, tmp_path):
    """U of one of the command's built-in examples, read from its Matrix Market output."""
    command = _native.library_folder() / "gramchol"
    if not command.is_file():
        pytest.skip(f"no command at {command}")
    output = tmp_path / f"{example}.mtx"
    subprocess.run([str(command), "--example", example, "-o", str(output)], check=True,
                   capture_output=True)
    lines = [line for line in output.read_text().splitlines() if not line.startswith("%")]
    rows, columns = map(int, lines[0].split())
    return np.array([float(x) for x in lines[1:]]).reshape((rows, columns), order="F")


@pytest.mark.parametrize("example,sampling", [("spring-chain", None),
                                              ("spring-chain-sampled", 0.5)])
def test_the_chain_is_the_commands_example(example, sampling, tmp_path):
    chain = gramchol.models.spring_mass_chain()
    discrete = sampling is not None
    if discrete:
        chain = gramchol.models.sampled(chain, sampling)
    # The command solves for A = Ac^T and B = bc^T: the controllability factor.
    U = gramchol.controllability_factor(chain, discrete=discrete)
    expected = command_factor(example, tmp_path)
    # The same data give the same factor; the sampled one differs by the two
    # routes to exp(A h).
    tolerance = 1e-10 if discrete else 1e-14
    assert np.max(np.abs(U - expected)) <= tolerance * np.max(np.abs(expected))


def test_the_descriptor_form_is_the_standard_form():
    mass = 1.0 + 0.5 * np.sin(np.arange(6)) ** 2
    options = dict(mass=mass, damping=0.05, ground_damping=0.02, walls="first")
    descriptor = gramchol.models.spring_mass_chain(6, descriptor=True, **options)
    standard = gramchol.models.spring_mass_chain(6, **options)
    assert descriptor.E is not None and standard.E is None
    w = np.logspace(-2, 1, 50)
    _, G = gramchol.frequency_response(descriptor, w=w)
    _, H = gramchol.frequency_response(standard, w=w)
    assert np.max(np.abs(G - H)) <= 1e-12 * np.max(np.abs(H))


@pytest.mark.parametrize("walls,zeros", [("both", 0), ("first", 0), ("none", 2)])
def test_walls(walls, zeros):
    chain = gramchol.models.spring_mass_chain(5, walls=walls)
    poles = np.linalg.eigvals(chain.A)
    assert np.count_nonzero(np.abs(poles) < 1e-6) == zeros
    assert np.all(poles.real < 1e-6)
