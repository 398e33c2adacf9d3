#!/usr/bin/env python3
"""Reduction of an unstable model with its DC gain kept.

A chain of masses between two walls, joined by springs and dampers,
with every mass pulled towards the ground by a negative spring (a magnet's
pull, say): the pull outweighs the springs of the slowest modes, which grow,
so the model is unstable. A force drives the first mass, the position of the
last one is measured. The example splits the model into its stable and
unstable parts, reduces the stable part by balanced singular perturbation
(method "matchdc", which keeps the DC gain) to several orders in one call,
keeps the unstable part whole, and compares, order by order, the true error
(the peak gain of G - Gr, by SLICOT's AB13DD) with the bound
2 (hsv[k] + ... + hsv[ns-1]). It prints the table and saves a picture.

    PYTHONPATH=python /usr/bin/python3 examples/unstable_reduction.py [FOLDER] [--masses 100]

The picture goes into FOLDER, or into a new temporary folder. Without a
display, set MPLBACKEND=Agg.
"""
import numpy as np

import gramchol
from _output import folder, parser, save


def main():
    options = parser(__doc__.splitlines()[0])
    options.add_argument("--masses", type=int, default=100, help="order 2 * MASSES (default 100)")
    options.add_argument("--pull", type=float, default=-0.005,
                         help="the ground stiffness of each mass (negative: a pull)")
    arguments = options.parse_args()
    pictures = folder(arguments)

    full = gramchol.models.spring_mass_chain(arguments.masses, damping=0.5,
                                             ground_stiffness=arguments.pull)
    orders = [6, 10, 14, 18, 22, 26, 30, 34]
    models = gramchol.balanced_truncation(full, order=orders, method="matchdc")
    unstable = models[0].unstable_order
    print(f"full order {full.order}, of it unstable {unstable} states kept whole; "
          f"stable part of order {models[0].hsv.size}")
    dc = gramchol.dc_gain(full)
    print(f"{'order':>5}  {'true error':>10}  {'bound':>10}  {'at w (rad/s)':>12}  "
          f"{'DC gain error':>13}")
    errors = []
    for model in models:
        error = gramchol.peak_gain(gramchol.error_system(full, model))
        errors.append(error.gain)
        dc_model = gramchol.dc_gain(model)
        where = "infinite" if np.isinf(error.frequency) else f"{error.frequency:.4g}"
        print(f"{model.order:5d}  {error.gain:10.3e}  {model.error_bound:10.3e}  {where:>12}  "
              f"{np.abs(dc_model - dc).max():13.1e}")

    import matplotlib.pyplot as plt

    figure, (left, right) = plt.subplots(1, 2, figsize=(10, 3.6), dpi=80)
    left.semilogy(orders, errors, "o-", label="true error: peak gain of G - Gr")
    left.semilogy(orders, [model.error_bound for model in models], "s--",
                  label="bound 2 (hsv[k] + ... + hsv[ns-1])")
    left.set_xlabel(f"reduced order (with the {unstable} unstable states)")
    left.set_ylabel("largest gain of the error")
    left.set_title(f"matchdc reduction, full order {full.order}")
    left.grid(True, which="major", alpha=0.3)
    left.legend(fontsize="small")
    chosen = models[2]
    gramchol.reduction_plot(full, chosen, ax=right)
    # Above its highest mode the chain's response falls to rounding level.
    right.set_ylim(bottom=20 * np.log10(chosen.error_bound) - 80)
    right.set_title(f"Full model and order {chosen.order}")
    figure.tight_layout()
    save(figure, pictures, "unstable_reduction.png")


if __name__ == "__main__":
    main()
