"""Pictures of systems and of their reductions, on matplotlib.

matplotlib is imported only when a picture is drawn. Every function draws
into the axes it is given, or into a new figure's, and returns them; the
frequency axis is logarithmic, in the units of :func:`frequency_response`
(rad/s, or rad/sample for a discrete system without a sample time).
"""

from typing import Any, Optional, Sequence

import numpy as np
import numpy.typing as npt

from ._systems import is_system_object, read_system_argument

__all__ = ["plot_hankel_singular_values", "bode_plot", "sigma_plot", "reduction_plot"]


def _axes(ax, rows: int = 1, **figure):
    if ax is not None:
        return ax
    import matplotlib.pyplot as plt

    _, ax = plt.subplots(rows, 1, sharex=True, **figure)
    return ax


def plot_hankel_singular_values(hsv, ax: Optional[Any] = None, order: Optional[int] = None,
                                normalize: bool = False, floor: bool = True) -> Any:
    """Plot Hankel singular values on a log scale, with a chosen order marked.

    Parameters
    ----------
    hsv : (n,) array_like, a reduced model, or a system
        The values, largest first, as :func:`hankel_singular_values`
        returns them; a :class:`BalancedTruncation` gives its values and its
        order (unless ``order`` is given); any other system (a system object
        or a tuple (A, B, C[, D[, E]])) its values by
        :func:`hankel_singular_values`. Zeros cannot be shown on a log scale
        and are left out.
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
    >>> chain = gramchol.models.spring_mass_chain(20)
    >>> ax = gramchol.plot_hankel_singular_values(gramchol.balanced_truncation(chain, order=6))
    >>> ax.get_legend().get_texts()[0].get_text()
    'kept (order 6)'
    """
    from .gramians import hankel_singular_values, rounding_floor
    from .reduction import BalancedTruncation

    if isinstance(hsv, BalancedTruncation):
        order = hsv.order - hsv.unstable_order if order is None else order
        hsv = hsv.hsv
    elif is_system_object(hsv) or (isinstance(hsv, (tuple, list)) and 3 <= len(hsv) <= 5
                                    and np.ndim(hsv[0]) == 2):
        hsv = hankel_singular_values(read_system_argument("plot_hankel_singular_values", hsv,
                                                          None))
    try:
        values = np.asarray(hsv, dtype=float).ravel()
    except (TypeError, ValueError):
        from ._systems import refuse

        raise refuse("plot_hankel_singular_values", "hsv must be Hankel singular values, a "
                     f"reduced model or a system; got {hsv!r}.") from None
    level = rounding_floor(values) if values.size else 0.0
    if normalize and values.size and values[0] > 0:
        level /= values[0]
        values = values / values[0]
    ax = _axes(ax)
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


def _system(function, system):
    if not (is_system_object(system) or isinstance(system, (tuple, list))):
        from ._systems import refuse

        raise refuse(function, "system must be a system object or a tuple (A, B, C), "
                     "(A, B, C, D) or (A, B, C, D, E).")
    return read_system_argument(function, system, None)


def _unit(system) -> str:
    return "rad/sample" if system.discrete and not system.sample_time else "rad/s"


def _response(system, w):
    from .response import frequency_response

    return frequency_response(system.A, system.B, system.C, system.D, E=system.E, w=w,
                              discrete=system.discrete)


def _positive(w):
    w = np.asarray(w)
    return w > 0


def bode_plot(system, w: Optional[npt.ArrayLike] = None, ax: Optional[Sequence[Any]] = None,
              label: Optional[str] = None, **style) -> Any:
    """The Bode plot of a system: magnitude in dB and phase in degrees over a
    logarithmic frequency axis, one line per channel (input j to output i).

    Parameters
    ----------
    system : system object, or a tuple (A, B, C), (A, B, C, D) or (A, B, C, D, E)
    w : (k,) array_like, optional
        The frequencies; by default the grid of :func:`frequency_response`,
        which resolves every mode. Only positive ones are drawn.
    ax : pair of matplotlib Axes, optional
        (magnitude, phase); a new figure's when None.
    label : str, optional
        The legend's name of the system; channels are named after it.
    style
        Passed to matplotlib's plot (color, linestyle, ...).

    Returns
    -------
    (magnitude axes, phase axes)

    Examples
    --------
    >>> import gramchol
    >>> top, bottom = gramchol.bode_plot(gramchol.models.spring_mass_chain(20), label="chain")
    >>> top.get_ylabel(), bottom.get_ylabel()
    ('magnitude (dB)', 'phase (degrees)')
    """
    from .response import magnitude_phase

    model = _system("bode_plot", system)
    w, G = _response(model, w)
    magnitude, phase = magnitude_phase(G)
    top, bottom = _axes(ax, 2, figsize=(7, 5))
    positive = _positive(w)
    p, m = G.shape[1:]
    for i in range(p):
        for j in range(m):
            name = label or "G"
            if p * m > 1:
                name = f"{name}: u{j + 1} to y{i + 1}"
            line, = top.semilogx(w[positive], magnitude[positive, i, j], label=name, **style)
            bottom.semilogx(w[positive], phase[positive, i, j], color=line.get_color(),
                            **{k: v for k, v in style.items() if k != "color"})
    top.set_ylabel("magnitude (dB)")
    bottom.set_ylabel("phase (degrees)")
    bottom.set_xlabel(f"frequency ({_unit(model)})")
    for axis in (top, bottom):
        axis.grid(True, which="both", alpha=0.3)
    top.legend(fontsize="small")
    return top, bottom


def _sigma(model, w):
    w, G = _response(model, w)
    with np.errstate(divide="ignore", invalid="ignore"):
        sigma = np.linalg.svd(G, compute_uv=False) if G.size else np.zeros((w.size, 0))
    return w, sigma


def sigma_plot(system, w: Optional[npt.ArrayLike] = None, ax: Optional[Any] = None,
               label: Optional[str] = None, all_values: bool = True, **style) -> Any:
    """The singular values of G(j w) over frequency (the sigma plot), in dB:
    the largest is the gain in the worst input direction, whose peak is the
    peak gain (:func:`peak_gain`).

    Parameters
    ----------
    system : system object, or a tuple (A, B, C), (A, B, C, D) or (A, B, C, D, E)
    w : (k,) array_like, optional
        As for :func:`bode_plot`.
    ax : matplotlib Axes, optional
    label : str, optional
    all_values : bool, default True
        Draw every singular value (the smaller ones thinner), or the largest only.
    style
        Passed to matplotlib's plot.

    Returns
    -------
    ax : matplotlib Axes

    Examples
    --------
    >>> import gramchol
    >>> ax = gramchol.sigma_plot(gramchol.models.spring_mass_chain(20))
    >>> ax.get_xlabel()
    'frequency (rad/s)'
    """
    model = _system("sigma_plot", system)
    w, sigma = _sigma(model, w)
    ax = _axes(ax, figsize=(7, 4))
    positive = _positive(w)
    with np.errstate(divide="ignore"):
        decibels = 20 * np.log10(sigma)
    if sigma.shape[1]:
        line, = ax.semilogx(w[positive], decibels[positive, 0], label=label or "largest", **style)
        if all_values:
            rest = {k: v for k, v in style.items() if k not in ("color", "linewidth")}
            for k in range(1, sigma.shape[1]):
                ax.semilogx(w[positive], decibels[positive, k], color=line.get_color(),
                            linewidth=0.7, alpha=0.7, **rest)
    ax.set_xlabel(f"frequency ({_unit(model)})")
    ax.set_ylabel("singular values (dB)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize="small")
    return ax


def reduction_plot(full, reduced, w: Optional[npt.ArrayLike] = None,
                   ax: Optional[Any] = None) -> Any:
    """A system beside its reduced model: the largest singular value of each
    and of the error system G - Gr over frequency, in dB, with the error's
    peak (its peak gain, certified by :func:`peak_gain`) marked, and the
    error bound of a :class:`BalancedTruncation` drawn as a line.

    Parameters
    ----------
    full, reduced : system objects, or tuples (A, B, C[, D[, E]])
        Of one domain, with the same inputs and outputs.
    w : (k,) array_like, optional
        The frequencies; by default the error system's grid of
        :func:`frequency_response`, which resolves the modes of both models.
        The peak's frequency is added to them.
    ax : matplotlib Axes, optional

    Returns
    -------
    ax : matplotlib Axes

    Examples
    --------
    >>> import gramchol
    >>> chain = gramchol.models.spring_mass_chain(30)
    >>> ax = gramchol.reduction_plot(chain, gramchol.balanced_truncation(chain, order=8))
    >>> [text.get_text()[:10] for text in ax.get_legend().get_texts()]
    ['full, orde', 'reduced, o', 'error G - ', 'error peak', 'error boun']
    """
    from .norms import peak_gain
    from .reduction import BalancedTruncation
    from .response import error_system

    function = "reduction_plot"
    first = _system(function, full)
    second = _system(function, reduced)
    error = read_system_argument(function, error_system(full, reduced), None)
    peak = peak_gain(error)
    if w is None:
        # The error system's grid resolves the modes of both models.
        w, _ = _response(error, None)
    where = abs(peak.frequency)
    if np.isfinite(peak.gain) and np.isfinite(where) and where > 0:
        # The curve passes through the certified peak, which a grid may miss.
        w = np.unique(np.append(np.asarray(w, dtype=float), where))
    ax = _axes(ax, figsize=(7, 4))
    positive = _positive(w)
    for model, name, style in ((first, f"full, order {first.order}", {}),
                               (second, f"reduced, order {second.order}", {"linestyle": "--"}),
                               (error, "error G - Gr", {"color": "0.45", "linewidth": 1})):
        _, sigma = _sigma(model, w)
        with np.errstate(divide="ignore"):
            ax.semilogx(w[positive], 20 * np.log10(sigma[positive, 0]), label=name, **style)
    if np.isfinite(peak.gain) and peak.gain > 0:
        if np.isfinite(where) and where > 0:
            ax.plot([where], [20 * np.log10(peak.gain)], "o", color="C3", markersize=8,
                    markerfacecolor="none", markeredgewidth=1.5,
                    label=f"error peak {peak.gain:.3g} at {where:.3g} {_unit(first)}")
        else:  # off the logarithmic axis: a level
            at = "w = 0" if where == 0 else "infinite frequency"
            ax.axhline(20 * np.log10(peak.gain), color="C3", linestyle="-.", linewidth=1,
                       label=f"error peak {peak.gain:.3g} at {at}")
    if isinstance(reduced, BalancedTruncation) and reduced.error_bound > 0:
        ax.axhline(20 * np.log10(reduced.error_bound), color="C3", linestyle=":", linewidth=1,
                   label=f"error bound {reduced.error_bound:.3g}")
    ax.set_xlabel(f"frequency ({_unit(first)})")
    ax.set_ylabel("largest singular value (dB)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize="small")
    return ax
