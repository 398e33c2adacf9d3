#!/usr/bin/env python3
"""The control functions on models of the sizes of two benchmarks of the
model-reduction literature: a CD player's arm (order 120, 2 inputs and 2
outputs, modes from 20 to 1e5 rad/s) and a space station's module (order
270, 3 inputs and 3 outputs, modes from 0.8 to 80 rad/s), both lightly
damped, generated here (nothing is downloaded) in coordinates that hide
their modal structure.

    GRAMCHOL_BUILD=build PYTHONPATH=python OPENBLAS_NUM_THREADS=1 \\
        /usr/bin/python3 bench/bench_control.py [--repeats 3]

Tables (times are the minimum over the repeats):
- the frequency response at 4000 frequencies: from the Schur form (one
  triangular solve per frequency) against one LU factorisation per
  frequency;
- the default grid chosen from the poles against the former fixed grid of
  400 points from 1e-3 to 1e3 rad/s: its size, the modes it resolves (a
  point within half a half-width of the mode's peak) and its largest gain
  over the peak gain;
- the peak gain by AB13DD against a dense sweep refined near its maximum;
- the Hankel singular values and a reduction with its bound and true error.
"""
import argparse
import time

import numpy as np
import scipy.linalg
import scipy.optimize

import gramchol


def modal_model(modes, low, high, inputs, outputs, seed):
    """Lightly damped modes (damping 0.2% to 2%) spread log-uniformly over
    [low, high] rad/s, in modal blocks [-zeta w, w; -w, -zeta w] (so that
    ||A|| is of the size of the fastest mode, as in the published models),
    rotated by a random orthogonal matrix."""
    rng = np.random.default_rng(seed)
    w = np.sort(np.exp(rng.uniform(np.log(low), np.log(high), modes)))
    zeta = np.exp(rng.uniform(np.log(0.002), np.log(0.02), modes))
    A = scipy.linalg.block_diag(*[x * np.array([[-z, 1.0], [-1.0, -z]]) for x, z in zip(w, zeta)])
    n = 2 * modes
    Q = np.linalg.qr(rng.standard_normal((n, n)))[0]
    B = rng.standard_normal((n, inputs))
    C = rng.standard_normal((outputs, n))
    return Q @ A @ Q.T, Q @ B, C @ Q.T


MODELS = {
    "CD-player-like (n = 120)": lambda: modal_model(60, 20.0, 1e5, 2, 2, seed=1),
    "space-station-like (n = 270)": lambda: modal_model(135, 0.8, 80.0, 3, 3, seed=2),
}


def best_time(function, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


def lu_response(A, B, C, w):
    n = A.shape[0]
    return np.stack([C @ np.linalg.solve(1j * x * np.eye(n) - A, B) for x in w])


def gains(G):
    return np.linalg.norm(G, ord=2, axis=(1, 2))


def resolved_modes(A, w):
    poles = np.linalg.eigvals(A)
    poles = poles[poles.imag > 0]
    near = [np.min(np.abs(w - p.imag)) <= 0.5 * abs(p.real) for p in poles]
    return int(np.sum(near)), poles.size


def refined_sweep(A, B, C):
    poles = np.linalg.eigvals(A)
    w = np.unique(np.concatenate([np.logspace(np.log10(np.abs(poles).min() / 10),
                                              np.log10(np.abs(poles).max() * 10), 20000),
                                  np.abs(poles.imag)]))
    _, G = gramchol.frequency_response(A, B, C, w=w)
    g = gains(G)
    best = g.max()
    for i in np.argsort(g)[-5:]:
        low, high = w[max(i - 1, 0)], w[min(i + 1, w.size - 1)]
        found = scipy.optimize.minimize_scalar(
            lambda x: -gains(gramchol.frequency_response(A, B, C, w=[x])[1])[0],
            bounds=(low, high), method="bounded", options={"xatol": 1e-12 * high})
        best = max(best, -found.fun)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    repeats = parser.parse_args().repeats
    models = {name: make() for name, make in MODELS.items()}

    print("Frequency response at 4000 frequencies (seconds)\n")
    print("| model | Schur form | LU per frequency | ratio | largest difference |")
    print("|---|---|---|---|---|")
    for name, (A, B, C) in models.items():
        poles = np.abs(np.linalg.eigvals(A))
        w = np.logspace(np.log10(poles.min() / 10), np.log10(poles.max() * 10), 4000)
        schur, (_, G) = best_time(lambda: gramchol.frequency_response(A, B, C, w=w),
                                  repeats)
        lu, H = best_time(lambda: lu_response(A, B, C, w), repeats)
        difference = np.max(np.abs(G - H)) / np.max(np.abs(H))
        print(f"| {name} | {schur:.3f} | {lu:.3f} | {lu / schur:.1f} | {difference:.1e} |")

    print("\nDefault frequency grid against the fixed grid of 400 points from 1e-3 to 1e3 rad/s\n")
    print("| model | grid | points | modes resolved | largest gain / peak gain | seconds |")
    print("|---|---|---|---|---|---|")
    peaks = {}
    for name, (A, B, C) in models.items():
        peaks[name] = gramchol.peak_gain(A, B, C)
        fixed = np.logspace(-3, 3, 400)
        seconds, (w, G) = best_time(lambda: gramchol.frequency_response(A, B, C), repeats)
        _, F = gramchol.frequency_response(A, B, C, w=fixed)
        for grid, points, response, time_ in (("from the poles", w, G, f"{seconds:.3f}"),
                                              ("fixed", fixed, F, "")):
            resolved, total = resolved_modes(A, points)
            ratio = gains(response).max() / peaks[name].gain
            print(f"| {name} | {grid} | {points.size} | {resolved} of {total} | {ratio:.6f} | "
                  f"{time_} |")

    print("\nPeak gain by AB13DD against a dense sweep refined near its maximum\n")
    print("| model | peak gain | at w (rad/s) | refined sweep | (peak - sweep) / peak | seconds |")
    print("|---|---|---|---|---|---|")
    for name, (A, B, C) in models.items():
        seconds, peak = best_time(lambda: gramchol.peak_gain(A, B, C), repeats)
        swept = refined_sweep(A, B, C)
        print(f"| {name} | {peak.gain:.10g} | {peak.frequency:.6g} | {swept:.10g} | "
              f"{(peak.gain - swept) / peak.gain:.1e} | {seconds:.3f} |")

    print("\nHankel singular values and balanced truncation (seconds; error = peak gain of G - Gr)\n")
    print("| model | hankel_singular_values | order | method | reduction | error bound | "
          "true error |")
    print("|---|---|---|---|---|---|---|")
    for name, (A, B, C) in models.items():
        seconds_hsv, hsv = best_time(lambda: gramchol.hankel_singular_values(A, B, C), repeats)
        order = A.shape[0] // 4
        for method in ("truncate", "matchdc"):
            seconds, reduced = best_time(
                lambda: gramchol.balanced_truncation(A, B, C, order=order, method=method), repeats)
            error = gramchol.peak_gain(gramchol.error_system((A, B, C), reduced)).gain
            print(f"| {name} | {seconds_hsv:.3f} | {order} | {method} | {seconds:.3f} | "
                  f"{reduced.error_bound:.3e} | {error:.3e} |")


if __name__ == "__main__":
    main()
