"""The pictures of gramchol.plotting and the examples that save them, headless."""
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import gramchol

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]


def test_importing_the_package_leaves_matplotlib_alone():
    script = "import sys, gramchol; print('matplotlib' in sys.modules)"
    environment = dict(os.environ, PYTHONPATH=str(REPOSITORY / "python"))
    finished = subprocess.run([sys.executable, "-c", script], env=environment,
                              capture_output=True, text=True, check=True)
    assert finished.stdout.strip() == "False"


def test_plot_marks_the_order_on_a_log_scale():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    hsv = np.array([1.0, 0.3, 1e-2, 1e-5, 1e-9, 0.0])
    figure, ax = plt.subplots()
    try:
        assert gramchol.plot_hankel_singular_values(hsv, ax=ax, order=2) is ax
        assert ax.get_yscale() == "log"
        kept, dropped = ax.get_lines()[:2]
        assert list(kept.get_ydata()) == [1.0, 0.3]
        assert list(dropped.get_ydata()) == [1e-2, 1e-5, 1e-9]  # the zero is left out
        assert "2.00e-02" in ax.get_legend().get_texts()[1].get_text()  # 2 * sum of dropped
        assert any(list(line.get_xdata()) == [2.5, 2.5] for line in ax.get_lines())
        # The rounding floor n eps sigma_1 as a horizontal line.
        floor = 6 * np.finfo(float).eps
        assert any(list(line.get_ydata()) == [floor, floor] for line in ax.get_lines())
        own = gramchol.plot_hankel_singular_values(hsv, floor=False)  # its own figure
        assert own is not ax and len(own.get_lines()) == 1
        scaled = gramchol.plot_hankel_singular_values(2 * hsv, normalize=True, order=2)
        kept = scaled.get_lines()[0]
        assert list(kept.get_ydata()) == [1.0, 0.3]
        assert "4.00e-02" in scaled.get_legend().get_texts()[1].get_text()  # of the values given
        assert any(list(line.get_ydata()) == [floor, floor] for line in scaled.get_lines())
    finally:
        plt.close("all")


@pytest.fixture
def plt():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    yield plt
    plt.close("all")


def db(x):
    return 20 * np.log10(x)


# G(s) = K / (s + 1) with distinct gains per channel: G(0) = K.
K = np.array([[1.0, 10.0], [100.0, 3000.0]])
CHANNELS = (-np.eye(2), np.eye(2), K, np.zeros((2, 2)))


def test_the_bode_plot_draws_each_channel_under_its_name(plt):
    top, bottom = gramchol.bode_plot(CHANNELS, w=np.logspace(-3, 3, 61), label="G")
    lines = {line.get_label(): line for line in top.get_lines()}
    for i in range(2):
        for j in range(2):
            magnitude = lines[f"G: u{j + 1} to y{i + 1}"].get_ydata()
            assert magnitude[0] == pytest.approx(db(K[i, j]), abs=1e-4)  # w = 1e-3
            assert magnitude[-1] == pytest.approx(db(K[i, j] / 1e3), abs=1e-3)  # -20 dB/decade
    phases = [line.get_ydata() for line in bottom.get_lines()]
    assert len(phases) == 4 and all(p[-1] == pytest.approx(-90.0, abs=0.1) for p in phases)
    assert top.get_xscale() == "log" and bottom.get_xlabel() == "frequency (rad/s)"


def test_the_sigma_plot_draws_the_singular_values(plt):
    w = np.array([1e-4, 1.0, 100.0])
    ax = gramchol.sigma_plot(CHANNELS, w=w)
    largest, smallest = ax.get_lines()
    expected = np.linalg.svd(K, compute_uv=False) / np.abs(1j * w[:, None] + 1)
    assert np.allclose(largest.get_ydata(), db(expected[:, 0]))
    assert np.allclose(smallest.get_ydata(), db(expected[:, 1]))
    sampled = gramchol.models.sampled(gramchol.models.spring_mass_chain(3), 0.5)
    assert gramchol.sigma_plot(gramchol.Realization(*sampled, dt=True)).get_xlabel() == \
        "frequency (rad/sample)"


def test_the_reduction_plot_marks_the_certified_peak_of_the_error(plt):
    chain = gramchol.models.spring_mass_chain(20, damping=0.05)
    reduced = gramchol.balanced_truncation(chain, order=6)
    ax = gramchol.reduction_plot(chain, reduced)
    lines = {line.get_label(): line for line in ax.get_lines()}
    peak = gramchol.peak_gain(gramchol.error_system(chain, reduced))
    marker = next(line for label, line in lines.items() if label.startswith("error peak"))
    assert marker.get_xdata()[0] == pytest.approx(abs(peak.frequency))
    assert marker.get_ydata()[0] == pytest.approx(db(peak.gain))
    # The error's curve reaches the peak and never passes it.
    error = lines["error G - Gr"].get_ydata()
    assert np.max(error) == pytest.approx(db(peak.gain), abs=1e-6)
    bound = next(line for label, line in lines.items() if label.startswith("error bound"))
    assert bound.get_ydata()[0] == pytest.approx(db(reduced.error_bound))
    assert db(peak.gain) <= db(reduced.error_bound)


def test_the_hankel_singular_value_plot_takes_a_system_or_a_reduced_model(plt):
    chain = gramchol.models.spring_mass_chain(10)
    hsv = gramchol.hankel_singular_values(chain)
    from_system = gramchol.plot_hankel_singular_values(chain)
    assert np.array_equal(from_system.get_lines()[0].get_ydata(), hsv[hsv > 0])
    reduced = gramchol.balanced_truncation(chain, order=4)
    marked = gramchol.plot_hankel_singular_values(reduced)
    assert list(marked.get_lines()[0].get_ydata()) == list(hsv[:4])
    with pytest.raises(gramchol.GramcholValueError, match="hsv must be Hankel singular "
                       "values, a reduced model or a system"):
        gramchol.plot_hankel_singular_values("values")


def run_example(script, options, tmp_path, pictures):
    """The example's standard output, once it has saved pictures that are not blank."""
    pytest.importorskip("matplotlib")
    environment = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=str(REPOSITORY / "python"))
    finished = subprocess.run(
        [sys.executable, str(REPOSITORY / "examples" / script), str(tmp_path), *options],
        env=environment, capture_output=True, text=True, timeout=600, cwd=tmp_path)
    assert finished.returncode == 0, finished.stderr
    import matplotlib.image

    assert sorted(path.name for path in tmp_path.iterdir()) == sorted(pictures)
    for name in pictures:
        pixels = matplotlib.image.imread(str(tmp_path / name))
        assert pixels.shape[0] > 100 and pixels.shape[1] > 100
        # Not blank: many distinct colours, and a good share of the picture drawn on.
        colours = np.unique(pixels.reshape(-1, pixels.shape[2]), axis=0)
        assert len(colours) > 50
        assert np.mean(np.any(pixels[..., :3] < 0.9, axis=-1)) > 0.02
        assert f"saved {tmp_path / name}" in finished.stdout
    return finished.stdout


def test_the_balanced_truncation_example(tmp_path):
    output = run_example("balanced_truncation.py", ["--masses", "60"], tmp_path,
                         ["balanced_truncation.png"])
    assert "full order 120, reduced order" in output and "error bound" in output
    assert "true error (peak gain of G - Gr)" in output


def test_the_unstable_example_meets_its_bounds(tmp_path):
    output = run_example("unstable_reduction.py", [], tmp_path, ["unstable_reduction.png"])
    assert "full order 200, of it unstable 2 states kept whole" in output
    # Every row of the table: the true error under the bound, the DC gain kept.
    rows = [line.split() for line in output.splitlines() if line[:5].strip().isdigit()]
    assert len(rows) == 8
    for order, error, bound, _, dc_error in rows:
        assert 0 < float(error) <= float(bound) and float(dc_error) < 1e-10


def test_the_frequency_domain_example(tmp_path):
    output = run_example("frequency_domain.py", ["--modes", "100"], tmp_path,
                         ["bode.png", "sigma.png", "reduction.png"])
    assert "order 200; H2 norm" in output and "balanced truncation at rtol" in output


def test_an_example_without_a_folder_writes_to_a_temporary_one(tmp_path):
    pytest.importorskip("matplotlib")
    environment = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=str(REPOSITORY / "python"),
                       TMPDIR=str(tmp_path / "tmp"))
    (tmp_path / "tmp").mkdir()
    (tmp_path / "here").mkdir()
    finished = subprocess.run(
        [sys.executable, str(REPOSITORY / "examples" / "balanced_truncation.py"), "--masses",
         "10"], env=environment, capture_output=True, text=True, timeout=600,
        cwd=tmp_path / "here")
    assert finished.returncode == 0, finished.stderr
    assert not any((tmp_path / "here").iterdir())  # nothing in the current folder
    saved = [line.split(" ", 1)[1] for line in finished.stdout.splitlines()
             if line.startswith("saved ")]
    assert len(saved) == 1 and pathlib.Path(saved[0]).is_relative_to(tmp_path / "tmp")
