#!/usr/bin/env python3
"""A model of order 240 in the frequency domain, and its reduction.

A flexible structure in modal form: 120 lightly damped modes (damping ratio
0.01) from 0.5 to 500 rad/s, with two force inputs and two position sensors
placed with the actuators, so that G(s) is the sum of b_k b_k^T /
(s^2 + 2 zeta w_k s + w_k^2) over the modes. The
example prints the model's norms and DC gain, reduces it by balanced
truncation to a relative tolerance, and saves three pictures: the Bode plot
of the full model (bode.png), the singular values of the full and the
reduced model over frequency (sigma.png), and both beside the error system
with its peak marked (reduction.png).

    PYTHONPATH=python /usr/bin/python3 examples/frequency_domain.py [FOLDER] [--modes 120]

The pictures go into FOLDER, or into a new temporary folder. Without a
display, set MPLBACKEND=Agg.
"""
import numpy as np

import gramchol
from _output import folder, parser, save


def structure(modes, seed=1):
    """The modal model: x = (positions, velocities) of the modes."""
    rng = np.random.default_rng(seed)
    w = np.geomspace(0.5, 500.0, modes)
    zeta = 0.01
    # Modal gains that fall with frequency, as a force excites the stiffer
    # modes less: the peak of mode k, b_k^2 / (2 zeta w_k^2), falls as w_k^-2.5.
    b = rng.standard_normal((modes, 2)) * w[:, None] ** -0.25
    A = np.block([[np.zeros((modes, modes)), np.eye(modes)],
                  [-np.diag(w ** 2), -np.diag(2 * zeta * w)]])
    B = np.vstack([np.zeros((modes, 2)), b])
    C = np.hstack([b.T, np.zeros((2, modes))])
    return gramchol.Realization(A, B, C, np.zeros((2, 2)))


def main():
    options = parser(__doc__.splitlines()[0])
    options.add_argument("--modes", type=int, default=120)
    options.add_argument("--rtol", type=float, default=1e-3)
    arguments = options.parse_args()
    pictures = folder(arguments)

    model = structure(arguments.modes)
    peak = gramchol.peak_gain(model)
    print(f"order {model.order}; H2 norm {gramchol.h2_norm(model):.4g}; peak gain "
          f"{peak.gain:.4g} at {peak.frequency:.4g} rad/s")
    print("DC gain (steady positions per unit force), sum of b b^T / w^2 over the modes:")
    print(np.array2string(gramchol.dc_gain(model), precision=4))
    reduced = gramchol.balanced_truncation(model, rtol=arguments.rtol)
    error = gramchol.peak_gain(gramchol.error_system(model, reduced))
    print(f"balanced truncation at rtol {arguments.rtol:g}: order {reduced.order}, error "
          f"{error.gain:.3e} (bound {reduced.error_bound:.3e}), H2 norm of the reduced model "
          f"{gramchol.h2_norm(reduced):.4g}")

    import matplotlib.pyplot as plt

    figure, axes = plt.subplots(2, 1, sharex=True, figsize=(8, 6), dpi=80)
    gramchol.bode_plot(model, ax=axes, label="G")
    axes[0].set_title(f"Bode plot, order {model.order}")
    figure.tight_layout()
    save(figure, pictures, "bode.png")

    figure, ax = plt.subplots(figsize=(8, 4.5), dpi=80)
    w, _ = gramchol.frequency_response(model)
    gramchol.sigma_plot(model, w=w, ax=ax, label=f"full, order {model.order}")
    gramchol.sigma_plot(reduced, w=w, ax=ax, label=f"reduced, order {reduced.order}",
                        linestyle="--")
    ax.set_title("Singular values of G(jw)")
    figure.tight_layout()
    save(figure, pictures, "sigma.png")

    figure, ax = plt.subplots(figsize=(8, 4.5), dpi=80)
    gramchol.reduction_plot(model, reduced, w=w, ax=ax)
    ax.set_title("Full and reduced model, and the error system")
    figure.tight_layout()
    save(figure, pictures, "reduction.png")


if __name__ == "__main__":
    main()
