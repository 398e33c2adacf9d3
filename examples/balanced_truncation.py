#!/usr/bin/env python3
"""Balanced truncation of a damped spring-mass chain.

A chain of masses joined by springs, the first also tied to a wall, with
light damping: a force drives the first mass, and the position of the last
one is measured. In the form E x' = A x + B u, y = C x, with x the positions
and velocities and E = diag(I, M), the model has order 2 * masses. The
example reduces it by balanced truncation, prints the reduced order, the
error bound and the true error (the peak gain of G - Gr), and saves a
picture of the Hankel singular values and of the largest singular values of
the full and reduced models and of the error system, with its peak marked.

    PYTHONPATH=python /usr/bin/python3 examples/balanced_truncation.py [FOLDER] [--masses 150]

The picture goes into FOLDER, or into a new temporary folder. Without a
display, set MPLBACKEND=Agg.
"""
import numpy as np

import gramchol
from _output import folder, parser, save


def chain(masses):
    """The package's chain with a free last end, masses of 1 to 1.5 and light
    damping, in descriptor form."""
    return gramchol.models.spring_mass_chain(
        masses, mass=1.0 + 0.5 * np.sin(np.arange(masses)) ** 2, damping=0.05, walls="first",
        ground_damping=0.01, descriptor=True)


def main():
    options = parser(__doc__.splitlines()[0])
    options.add_argument("--masses", type=int, default=150)
    options.add_argument("--rtol", type=float, default=1e-4,
                         help="keep the states whose Hankel singular value exceeds RTOL x the "
                              "largest")
    arguments = options.parse_args()
    pictures = folder(arguments)

    full = chain(arguments.masses)
    reduced = gramchol.balanced_truncation(full, rtol=arguments.rtol)
    error = gramchol.peak_gain(gramchol.error_system(full, reduced))
    print(f"full order {full.order}, reduced order {reduced.order}, "
          f"error bound 2 * sum of dropped values = {reduced.error_bound:.3e}, "
          f"true error (peak gain of G - Gr) = {error.gain:.3e} at {error.frequency:.3g} rad/s "
          f"(largest gain of the full model >= {reduced.hsv[0]:.3e})")

    import matplotlib.pyplot as plt

    figure, (left, right) = plt.subplots(1, 2, figsize=(11, 4), dpi=80)
    gramchol.plot_hankel_singular_values(reduced, ax=left)
    left.set_title(f"Hankel singular values, order {full.order}")
    gramchol.reduction_plot(full, reduced, ax=right)
    # Above its highest mode the chain's response falls to rounding level.
    right.set_ylim(bottom=20 * np.log10(reduced.error_bound) - 80)
    right.set_title("Full and reduced model, and the error")
    figure.tight_layout()
    save(figure, pictures, "balanced_truncation.png")


if __name__ == "__main__":
    main()
