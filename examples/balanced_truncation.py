#!/usr/bin/env python3
"""Balanced truncation of a damped spring-mass chain.

A chain of masses joined by springs, the first also tied to a wall, with
light damping: a force drives the first mass, and the position of the last
one is measured. In the form E x' = A x + B u, y = C x, with x the positions
and velocities and E = diag(I, M), the model has order 2 * masses. The
example reduces it by balanced truncation, prints the reduced order, the
error bound and the true error (the peak gain of G - Gr), and saves a
picture of the Hankel singular values and of the magnitude responses of the
full and reduced models.

    PYTHONPATH=python /usr/bin/python3 examples/balanced_truncation.py [--masses 150] [--output FILE]

Without a display, set MPLBACKEND=Agg.
"""
import argparse

import numpy as np

import gramchol


def chain(masses):
    """The package's chain with a free last end, masses of 1 to 1.5 and light
    damping, in descriptor form."""
    return gramchol.models.spring_mass_chain(
        masses, mass=1.0 + 0.5 * np.sin(np.arange(masses)) ** 2, damping=0.05, walls="first",
        ground_damping=0.01, descriptor=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--masses", type=int, default=150)
    parser.add_argument("--tol", type=float, default=1e-4,
                        help="keep the states whose Hankel singular value exceeds TOL x the largest")
    parser.add_argument("--output", default="balanced_truncation.png")
    arguments = parser.parse_args()

    full = chain(arguments.masses)
    hsv = gramchol.hankel_singular_values(full)
    reduced = gramchol.balanced_truncation(full, tol=arguments.tol * hsv[0])
    error = gramchol.peak_gain(gramchol.error_system(full, reduced))
    print(f"full order {full.order}, reduced order {reduced.order}, "
          f"error bound 2 * sum of dropped values = {reduced.error_bound:.3e}, "
          f"true error (peak gain of G - Gr) = {error.gain:.3e} at {error.frequency:.3g} rad/s "
          f"(largest gain of the full model >= {hsv[0]:.3e})")

    import matplotlib.pyplot as plt

    w, G = gramchol.frequency_response(full)
    _, Gr = gramchol.frequency_response(reduced, frequencies=w)
    figure, (left, right) = plt.subplots(1, 2, figsize=(10, 3.6), dpi=80)
    gramchol.plot_hankel_singular_values(reduced.hsv, ax=left, order=reduced.order)
    left.set_title(f"Hankel singular values, order {full.order}")
    right.loglog(w, np.abs(G[:, 0, 0]), label=f"full, order {full.order}")
    right.loglog(w, np.abs(Gr[:, 0, 0]), "--", label=f"reduced, order {reduced.order}")
    right.loglog(w, np.abs(G[:, 0, 0] - Gr[:, 0, 0]), color="0.5", linewidth=0.8, label="error")
    right.axhline(reduced.error_bound, color="C3", linestyle=":", linewidth=1, label="error bound")
    right.set_ylim(1e-7 * np.abs(G).max(), 10 * np.abs(G).max())
    right.set_xlabel("frequency (rad/s)")
    right.set_ylabel("|G(jw)|")
    right.set_title("Magnitude response")
    right.legend(fontsize="small")
    figure.tight_layout()
    figure.savefig(arguments.output)
    print(f"saved {arguments.output}")


if __name__ == "__main__":
    main()
