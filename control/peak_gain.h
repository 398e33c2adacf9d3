/* The peak gain (L-infinity norm) of a real state-space system
 *
 *     G(lambda) = C (lambda E - A)^-1 B + D,
 *
 * lambda = j w in continuous time and exp(j w) in discrete time: the
 * largest singular value of G over all frequencies w >= 0, and the
 * frequency where it is reached. For a stable system this is the
 * H-infinity norm.
 *
 * Method: SLICOT's AB13DD, the two-step algorithm of Bruinsma and
 * Steinbuch (Systems & Control Letters 14, 287-293, 1990): the level
 * gamma is a singular value of G(j w) exactly where the Hamiltonian
 * matrix (pencil) built from the system and gamma has the eigenvalue j w
 * (e^{j w} in discrete time), so each step raises gamma to the largest
 * gain at the midpoints of the intervals these eigenvalues bound, until
 * the relative change falls below the tolerance. The result is certified:
 * a gain within the tolerance of the peak, not a sampled maximum.
 *
 * Matrices are column-major and contiguous: A and E n x n, B n x m,
 * C p x n, D p x m. They are only read. */
#ifndef GRAMCHOL_PEAK_GAIN_H
#define GRAMCHOL_PEAK_GAIN_H

#include <stdint.h>

#if defined(__GNUC__)
#define GRAMCHOL_CONTROL_API __attribute__((visibility("default")))
#else
#define GRAMCHOL_CONTROL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses of gramcholPeakGain beyond AB13DD's own INFO, which it returns
 * unchanged (0 success; 1 E numerically singular; 2 the QR or QZ algorithm
 * did not converge; 3 the SVD did not converge; 4 no convergence within
 * the tolerance; a negative value names an argument AB13DD refused). */
enum {
    /* A size or the workspace does not fit the libraries' 32-bit integers. */
    GRAMCHOL_PEAK_GAIN_TOO_LARGE = 100,
    /* The workspace cannot be allocated. */
    GRAMCHOL_PEAK_GAIN_NO_MEMORY = 101
};

/* The peak gain of (A, E, B, C, D) into *gain and its frequency w (radians
 * per unit time, or per sample in discrete time, in [0, pi]) into
 * *frequency; either is +Inf when it is infinite (an eigenvalue on the
 * boundary of the stability domain gives an infinite gain; a peak at
 * infinite frequency, w = +Inf). e may be null for E = I and d null for
 * D = 0. tolerance is AB13DD's TOL (0 <= tolerance < 1): the relative
 * accuracy of the gain. equilibrate nonzero scales the system first
 * (AB13DD's EQUIL = 'S'). Returns AB13DD's INFO, or one of the statuses
 * above; *gain and *frequency are set only on success. */
GRAMCHOL_CONTROL_API int gramcholPeakGain(int discrete, int64_t n, int64_t m, int64_t p,
                                          const double* a, const double* e, const double* b,
                                          const double* c, const double* d, double tolerance,
                                          int equilibrate, double* gain, double* frequency);

#ifdef __cplusplus
}
#endif

#endif
