/* One dense problem solved by the processes of an MPI communicator, for
 * front ends that drive MPI themselves (the Python package's gramchol.mpi
 * on mpi4py): the C side of mpi/distributed_solve.h. */
#ifndef GRAMCHOL_MPI_H
#define GRAMCHOL_MPI_H

#include <stdint.h>

#include "calls/gramchol_calls.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the call did, on every rank alike. */
typedef struct GramcholDistributedReport {
    char identifier[256]; /* a failure's identifier (empty for a refusal) */
    char message[1024];   /* and its message */
    int32_t bySchurRoute; /* 1 when the Schur route on rank 0 answered */
    int32_t steps;        /* the sign iteration's steps */
    int32_t gridRows, gridColumns;
    int32_t factorRank; /* columns of the iteration's final factor */
    int32_t padding;
    double residual;         /* the certificate of the distributed factor */
    double seconds;          /* the whole call */
    double iterationSeconds; /* the iteration's steps, compression included */
} GramcholDistributedReport;

/* Collective on the communicator given by its Fortran handle
 * (MPI_Comm_c2f; mpi4py's Comm.py2f()). On rank 0, module is the loaded
 * plug-in (for the Schur route) and problem holds the problem and the view
 * of the factor, written when solved; the other ranks may pass null for
 * both. block is the block size of the layout; gridRows x gridColumns the
 * process grid (0 x 0: the most nearly square one). Returns, on every
 * rank: 0 solved; 1 failed, with report (which may be null) holding
 * identifier and message as rank 0 has them; -1 an invalid call (no module
 * or problem on rank 0, a grid that does not match the communicator, a
 * block below 1), alike on every rank. */
GRAMCHOL_CALLS_API int32_t gramcholDistributed(int64_t fortranComm, TvModule* module,
                                               const char* domain, GramcholProblem* problem,
                                               int32_t block, int32_t gridRows, int32_t gridColumns,
                                               GramcholDistributedReport* report);

#ifdef __cplusplus
}
#endif

#endif
