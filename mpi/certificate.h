// The certificate of a distributed factor: the scaled residual of
// core/certificate.h, the same metric in the same unit against the same
// threshold, computed with distributed products,
//   "C": A^T X E + E^T X A + B^T B      "D": A^T X A - E^T X E + B^T B
// with X = U^T U, divided by eps (2 ||A|| ||E|| ||X|| + ||B||^2) or
// eps ((||A||^2 + ||E||^2) ||X|| + ||B||^2). As there, every operand is
// scaled by a power of two to a norm in [1, 2) first, so that no product
// over- or underflows where U does not; V = U A and W = U E come from
// PDTRMM, the residual from PDSYR2K ("C") or PDSYRK ("D"), B^T B and X from
// PDSYRK, the norms from PDLANSY.
#pragma once

#include "mpi/distributed_matrix.h"

namespace distributed {

// a, u: n x n (u upper triangular); e: n x n or null without E; bt: B^T,
// n x p. Takes 3 (4 with E) n x n matrices of workspace. Collective.
double factorResidual(bool continuous, const Matrix& a, const Matrix* e, const Matrix& bt,
                      const Matrix& u);

}  // namespace distributed
