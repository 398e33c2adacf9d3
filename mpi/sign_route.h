// The level-3 route on a process grid: the iterations of the one-machine
// level-3 route on distributed kernels (mpi/kernels.h), decided by the same
// control (level3/iteration_control.h: scaling, stopping, growth, budget,
// compression rank, boundary probe), so that both routes run the same
// iteration. The literature is cited there.
//
// "C": Newton's iteration for the sign function, A_{k+1} = (A_k / c_k +
// c_k E A_k^{-1} E) / 2 -> -E, with the factor kept as the columns
// Z_k = B_k^T, Z_{k+1} = [Z_k, c_k (A_k^{-1} E)^T Z_k] / sqrt(2 c_k),
// compressed at every step; X = E^{-T} Z Z^T E^{-1} / 2.
// "D": the squared Smith iteration on F = E^{-1} A (A without E),
// Z_{k+1} = [Z_k, F_k^T Z_k], F_{k+1} = F_k^2; X = E^{-T} Z Z^T E^{-1}.
//
// The route has no stability verdict of its own: it reports failure (data
// that the module would refuse or scale, a singular E, breakdown, growth,
// no convergence, an equation close to the stability boundary by the
// probe, a factor that the certificate refuses), and the caller hands the
// problem to the Schur route.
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
    double error = 0.0;               // the last error (Smith: ||F_k||_F)
    double residual = 0.0;            // the certificate, when the iteration converged
    double probeStatistic = 0.0;      // the boundary probe's (level3/iteration_control.h)
    std::vector<double> stepSeconds;  // each step, compression included
    double compressionSeconds = 0.0;
    double factorSeconds = 0.0, certificateSeconds = 0.0;
};

// a (n x n), e (n x n or null), bt = B^T (n x p). On success u (n x n,
// allocated by the caller) holds the factor, certified. Collective.
SignRouteReport runSignRoute(bool continuous, const Matrix& a, const Matrix* e, const Matrix& bt,
                             Matrix& u);

}  // namespace distributed
