"""Pictures of the results; matplotlib is imported only when one is drawn."""

from typing import Any, Optional

import numpy as np
import numpy.typing as npt

__all__ = ["plot_hankel_singular_values"]


def plot_hankel_singular_values(hsv: npt.ArrayLike, ax: Optional[Any] = None,
                                order: Optional[int] = None, normalize: bool = False,
                                floor: bool = True) -> Any:
    """Plot Hankel singular values on a log scale, with a chosen order marked.

    Parameters
    ----------
    hsv : (n,) array_like
        The values, largest first, as :func:`hankel_singular_values` or
        :func:`balanced_truncation` return them. Zeros cannot be shown on a
        log scale and are left out.
    ax : matplotlib Axes, optional
        Where to draw; a new figure's axes when None.
    order : int, optional
        A reduced order r to mark: the kept values are drawn apart from the
        dropped ones, and the legend gives the error bound
        2 (hsv[r] + ... + hsv[n-1]).
    normalize : bool, default False
        Plot hsv / hsv[0], so that models of different gains compare.
    floor : bool, default True
        Draw the rounding floor n eps hsv[0] (:func:`rounding_floor`) as a
        line: values beneath it are rounding errors of the largest.

    Returns
    -------
    ax : matplotlib Axes

    Examples
    --------
    >>> import gramchol
    >>> reduced = gramchol.balanced_truncation(A, B, C, order=12)   # doctest: +SKIP
    >>> gramchol.plot_hankel_singular_values(reduced.hsv, order=12)  # doctest: +SKIP
    """
    from .control import rounding_floor

    values = np.asarray(hsv, dtype=float).ravel()
    level = rounding_floor(values) if values.size else 0.0
    if normalize and values.size and values[0] > 0:
        level /= values[0]
        values = values / values[0]
    if ax is None:
        import matplotlib.pyplot as plt

        _, ax = plt.subplots()
    index = np.arange(1, values.size + 1)
    shown = values > 0
    if order is None:
        ax.semilogy(index[shown], values[shown], "o-", markersize=3, label="Hankel singular values")
    else:
        kept = shown & (index <= order)
        dropped = shown & (index > order)
        bound = 2 * np.asarray(hsv, dtype=float).ravel()[order:].sum()
        ax.semilogy(index[kept], values[kept], "o-", markersize=3, label=f"kept (order {order})")
        ax.semilogy(index[dropped], values[dropped], "o-", markersize=3, color="0.6",
                    label=f"dropped: error bound {bound:.2e}")
        ax.axvline(order + 0.5, color="C3", linestyle="--", linewidth=1)
    if floor and level > 0:
        ax.axhline(level, color="0.4", linestyle=":", linewidth=1,
                   label=f"rounding floor n eps sigma_1 = {level:.1e}")
    ax.set_xlabel("index")
    ax.set_ylabel("Hankel singular value / sigma_1" if normalize else "Hankel singular value")
    ax.grid(True, which="major", alpha=0.3)
    ax.legend()
    return ax
