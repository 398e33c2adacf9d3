// The level-3 route on a process grid: the factored Newton iteration for
// the sign function of A (with E: of the pencil), on distributed kernels.
//
// "C": A_{k+1} = (A_k / c_k + c_k E A_k^{-1} E) / 2 tends to -E for a
// stable pencil, and the factor, kept as the columns Z_k = B_k^T with
// Z_{k+1} = [Z_k, c_k (A_k^{-1} E)^T Z_k] / sqrt(2 c_k) and compressed at
// every step, gives X = E^{-T} Z Z^T E^{-1} / 2 (Roberts 1980; Larin and
// Aliev 1993; Benner and Quintana-Ortí 1999 for the factored and the
// generalized form; Higham 1986 for the scaling).
// "D": the Cayley transform (A_c, E_c) = (A - E, A + E), B_c = sqrt(2) B
// (E = I without E) has the same X in continuous time, and the "C"
// iteration runs on it.
//
// The route has no stability verdict of its own: it reports failure
// (breakdown, no convergence, a factor that the certificate refuses), and
// the caller hands the problem to the Schur route.
#pragma once

#include <string>
#include <vector>

#include "mpi/distributed_matrix.h"

namespace distributed {

struct SignRouteReport {
    bool solved = false;
    std::string failure;  // why not, when not solved
    int steps = 0;
    int rank = 0;                     // columns of the final factor
    double error = 0.0;               // the iteration's last ||A_k + E||_F / ||E||_F
    double residual = 0.0;            // the certificate, when the iteration converged
    std::vector<double> stepSeconds;  // each step, compression included
    double compressionSeconds = 0.0;
    double factorSeconds = 0.0, certificateSeconds = 0.0;
};

// a (n x n), e (n x n or null), bt = B^T (n x p). On success u (n x n,
// allocated by the caller) holds the factor, certified. Collective.
SignRouteReport runSignRoute(bool continuous, const Matrix& a, const Matrix* e, const Matrix& bt,
                             Matrix& u);

}  // namespace distributed
