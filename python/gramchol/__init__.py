"""The Cholesky factor of the solution of a stable Lyapunov equation.

    import gramchol
    U = gramchol.gramchol("C", A, B=B)       # A^H X + X A = -B^H B,  X = U^H U
    U = gramchol.gramchol("D", A, E, B)      # A^T X A - E^T X E = -B^T B

    # In state-space terms: E x' = A x + B u, y = C x + D u (E keyword-only)
    Ar, Br, Cr, Dr, hsv = gramchol.balanced_truncation(A, B, C, order=10)
    reduced = gramchol.balanced_truncation(system, rtol=1e-6, method="matchdc")
    gain, w = gramchol.peak_gain(gramchol.error_system(system, reduced))
    gramchol.reduction_plot(system, reduced)   # matplotlib

The package needs numpy and scipy (matplotlib for gramchol.plotting). It
plays the host for the gramchol plug-in: it loads gramchol.so through the
host stand-in's C API (libtvarray, libtvgate) with ctypes and hands the
module the four inputs unchanged through the call layer (libgramchol_calls),
so every check the module makes and every error it raises reaches the caller
as it stands; each native library is loaded when a call first needs it. The
libraries are looked for in the folder named by the environment variable
GRAMCHOL_BUILD (a build folder, or the lib/ folder of a cmake --install
tree), otherwise in the package's own _libs/ folder (an installed package
carries them there), otherwise in the checkout's build/ folder
(gramchol._native.library_folder).

Calls from several threads run at the same time: ctypes releases the GIL
during the call and the module keeps no state (on a BLAS that is not known to
be thread-safe, such as Debian's serial OpenBLAS, they take turns).
"""

from . import models
from ._version import __version__
from ._systems import SPARSE_ORDER_LIMIT, Realization
from .batch import BatchFailure, GramcholBatchError, gramchol_many
from .core import gramchol
from .errors import (GramcholError, GramcholLinAlgError, GramcholMemoryError, GramcholTypeError,
                     GramcholValueError)
from .gramians import (controllability_factor, gramian, hankel_singular_values,
                       observability_factor, rounding_floor)
from .low_rank import LowRankFactor, LowRankReport, LowRankStep, low_rank_factor
from .norms import PeakGain, dc_gain, h2_norm, peak_gain
from .plotting import bode_plot, plot_hankel_singular_values, reduction_plot, sigma_plot
from .reduction import (BalancedTruncation, MinimalRealization, balanced_truncation,
                        minimal_realization, reduce_states)
from .response import error_system, frequency_response, magnitude_phase

__all__ = [
    "__version__",
    "gramchol",
    "gramchol_many",
    "low_rank_factor",
    "LowRankFactor",
    "LowRankReport",
    "LowRankStep",
    "GramcholBatchError",
    "BatchFailure",
    "controllability_factor",
    "observability_factor",
    "gramian",
    "hankel_singular_values",
    "balanced_truncation",
    "BalancedTruncation",
    "reduce_states",
    "minimal_realization",
    "MinimalRealization",
    "rounding_floor",
    "Realization",
    "SPARSE_ORDER_LIMIT",
    "frequency_response",
    "magnitude_phase",
    "peak_gain",
    "PeakGain",
    "h2_norm",
    "dc_gain",
    "error_system",
    "plot_hankel_singular_values",
    "bode_plot",
    "sigma_plot",
    "reduction_plot",
    "GramcholError",
    "GramcholValueError",
    "GramcholTypeError",
    "GramcholLinAlgError",
    "GramcholMemoryError",
]
