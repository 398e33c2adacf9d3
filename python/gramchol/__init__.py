"""The Cholesky factor of the solution of a stable Lyapunov equation.

    import gramchol
    U = gramchol.gramchol("C", A, B=B)       # A^H X + X A = -B^H B,  X = U^H U
    U = gramchol.gramchol("D", A, E, B)      # A^T X A - E^T X E = -B^T B

    # In state-space terms: E x' = A x + B u, y = C x + D u
    Ar, Br, Cr, Dr, hsv = gramchol.balanced_truncation(A, B, C, order=10)
    reduced = gramchol.balanced_truncation(system, order=10, method="matchdc")
    gain, w = gramchol.peak_gain(gramchol.error_system(system, reduced))

The package plays the host for the gramchol plug-in: it loads gramchol.so
through the host stand-in's C API (libtvarray, libtvgate) with ctypes and
hands the module the four inputs unchanged through the call layer
(libgramchol_calls), so every check the module makes
and every error it raises reaches the caller as it stands. The libraries are
looked for in the folder named by the environment variable GRAMCHOL_BUILD
(a build folder, or the lib/ folder of a cmake --install tree), otherwise in
the package's own _libs/ folder (an installed package carries them there),
otherwise in the checkout's build/ folder (gramchol._native.library_folder).

Calls from several threads run at the same time: ctypes releases the GIL
during the call and the module keeps no state (on a BLAS that is not known to
be thread-safe, such as Debian's serial OpenBLAS, they take turns).
"""

from . import models
from ._version import __version__
from .batch import BatchFailure, GramcholBatchError, gramchol_many
from .control import (SPARSE_ORDER_LIMIT, BalancedTruncation, Realization, balanced_truncation,
                      controllability_factor, hankel_singular_values, minimal_realization,
                      observability_factor, reduce_states, rounding_floor)
from .response import PeakGain, error_system, frequency_response, peak_gain
from .core import gramchol
from .low_rank import LowRankFactor, LowRankReport, LowRankStep, low_rank_factor
from .plotting import plot_hankel_singular_values
from .errors import (GramcholError, GramcholLinAlgError, GramcholMemoryError, GramcholTypeError,
                     GramcholValueError)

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
    "hankel_singular_values",
    "balanced_truncation",
    "BalancedTruncation",
    "reduce_states",
    "minimal_realization",
    "rounding_floor",
    "Realization",
    "SPARSE_ORDER_LIMIT",
    "frequency_response",
    "peak_gain",
    "PeakGain",
    "error_system",
    "plot_hankel_singular_values",
    "GramcholError",
    "GramcholValueError",
    "GramcholTypeError",
    "GramcholLinAlgError",
    "GramcholMemoryError",
]
