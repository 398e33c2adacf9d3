"""One large dense problem solved by the processes of an MPI job
(libgramchol_mpi.so, on mpi4py).

Every rank of the communicator calls gramchol_distributed; rank 0 passes
the problem and gets U, the other ranks pass None for the matrices and get
None. The processes run the matrix sign function iteration on ScaLAPACK;
where it fails or its factor is not certified, rank 0 solves the whole
problem by the module's Schur route, whose result or error stands. Errors
are raised on every rank alike. Start the job with mpirun::

    mpirun -np 4 python3 -c "from mpi4py import MPI; ..."

See docs/distributed.md.
"""

import ctypes
from typing import Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _native as _libraries
from ._native import Problem, declare, get_host
from .core import NO_E, as_matrix, describe_problem, domain_text, readable
from .errors import GramcholError, module_error, named_error

__all__ = ["gramchol_distributed", "DistributedReport"]

LIBRARY = "libgramchol_mpi.so"


class DistributedReport(ctypes.Structure):
    """GramcholDistributedReport of mpi/gramchol_mpi.h: what the last call did."""

    _fields_ = [
        ("identifier", ctypes.c_char * 256),
        ("message", ctypes.c_char * 1024),
        ("bySchurRoute", ctypes.c_int32),
        ("steps", ctypes.c_int32),
        ("gridRows", ctypes.c_int32),
        ("gridColumns", ctypes.c_int32),
        ("factorRank", ctypes.c_int32),
        ("padding", ctypes.c_int32),
        ("residual", ctypes.c_double),
        ("seconds", ctypes.c_double),
        ("iterationSeconds", ctypes.c_double),
    ]


def _declare(library: ctypes.CDLL) -> None:
    declare(library, "gramcholDistributed", ctypes.c_int32,
            [ctypes.c_int64, ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(Problem),
             ctypes.c_int32, ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(DistributedReport)])


def _native() -> ctypes.CDLL:
    # Built only where MPI and ScaLAPACK are installed.
    return _libraries.library(LIBRARY, _declare)


def gramchol_distributed(domain: Union[str, bytes], A: Optional[npt.ArrayLike],
                         E: Optional[npt.ArrayLike] = None, B: Optional[npt.ArrayLike] = None, *,
                         comm=None, block: int = 64, grid: Optional[Tuple[int, int]] = None,
                         report: Optional[DistributedReport] = None) -> Optional[np.ndarray]:
    """The factor U of :func:`gramchol.gramchol`, computed by every rank of comm.

    Parameters
    ----------
    domain : {"C", "D"}
        As for gramchol(); read on rank 0.
    A, E, B : array_like or None
        The problem, on rank 0 (E None for no E); ignored on the other ranks.
    comm : mpi4py.MPI.Comm, optional
        The communicator (default MPI.COMM_WORLD).
    block : int
        The block size of the block-cyclic layout.
    grid : (P, Q), optional
        The process grid, P Q = comm.size (default: the most nearly square).
    report : DistributedReport, optional
        Filled with what the call did (route, steps, grid, certificate).

    Returns
    -------
    U : (n, n) ndarray on rank 0, None on the other ranks.

    Raises
    ------
    GramcholError
        On every rank alike: the Schur route's error (unstable data, a bad
        argument), or a GramcholMemoryError when the problem does not fit.
    """
    from mpi4py import MPI

    comm = MPI.COMM_WORLD if comm is None else comm
    if not isinstance(block, int) or isinstance(block, bool) or block < 1:
        raise named_error("invalidArgument", f"block must be a positive int, not {block!r}.")
    rows, columns = (0, 0) if grid is None else grid
    if grid is not None and (rows < 1 or columns < 1 or rows * columns != comm.Get_size()):
        raise named_error("invalidArgument", f"grid {grid} does not have the communicator's "
                          f"{comm.Get_size()} processes.")
    library = _native()
    host = get_host()
    problem = None
    text = None
    U = None
    refusal = None
    if comm.Get_rank() == 0:
        try:
            if B is None:
                raise named_error("invalidType", "B is required on rank 0.")
            text = domain_text(domain)
            A, B = readable(as_matrix(A, "A")), readable(as_matrix(B, "B"))
            E = readable(NO_E if E is None else as_matrix(E, "E"))
            problem = Problem()
            U = describe_problem(problem, A, E, B)
        except GramcholError as error:
            refusal = error
    # What rank 0 refuses, every rank raises, so that none waits for it.
    refusal = comm.bcast(refusal, root=0)
    if refusal is not None:
        raise refusal
    result = DistributedReport() if report is None else report
    status = library.gramcholDistributed(comm.py2f(), host.module, text,
                                         ctypes.byref(problem) if problem is not None else None,
                                         block, rows, columns, ctypes.byref(result))
    if status < 0:
        raise named_error("invalidCall", "gramchol_distributed must be called on every rank of "
                          "the communicator with the same settings.")
    if status != 0:
        raise module_error(result.identifier.decode(errors="replace"),
                           result.message.decode(errors="replace"))
    return U
