"""The Hankel singular value plot and the balanced truncation example, headless."""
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


def run_example(script, options, tmp_path):
    """The example's standard output, once it has saved a picture that is not blank."""
    pytest.importorskip("matplotlib")
    image = tmp_path / "example.png"
    environment = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=str(REPOSITORY / "python"))
    finished = subprocess.run(
        [sys.executable, str(REPOSITORY / "examples" / script), *options, "--output", str(image)],
        env=environment, capture_output=True, text=True, timeout=300)
    assert finished.returncode == 0, finished.stderr
    import matplotlib.image

    pixels = matplotlib.image.imread(str(image))
    assert pixels.shape[0] > 100 and pixels.shape[1] > 100
    # Not blank: many distinct colours, and a good share of the picture drawn on.
    colours = np.unique(pixels.reshape(-1, pixels.shape[2]), axis=0)
    assert len(colours) > 50
    assert np.mean(np.any(pixels[..., :3] < 0.9, axis=-1)) > 0.02
    return finished.stdout


def test_the_balanced_truncation_example(tmp_path):
    output = run_example("balanced_truncation.py", ["--masses", "60"], tmp_path)
    assert "full order 120, reduced order" in output and "error bound" in output
    assert "true error (peak gain of G - Gr)" in output


def test_the_unstable_example_meets_its_bounds(tmp_path):
    output = run_example("unstable_reduction.py", [], tmp_path)
    assert "full order 200, of it unstable 2 states kept whole" in output
    # Every row of the table: the true error under the bound, the DC gain kept.
    rows = [line.split() for line in output.splitlines() if line[:5].strip().isdigit()]
    assert len(rows) == 8
    for order, error, bound, _, dc_error in rows:
        assert 0 < float(error) <= float(bound) and float(dc_error) < 1e-10
