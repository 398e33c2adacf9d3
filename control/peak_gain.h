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

#include "host/tvhost.h"

#if defined(__GNUC__)
#define GRAMCHOL_CONTROL_API __attribute__((visibility("default")))
#else
#define GRAMCHOL_CONTROL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The peak gain of (A, E, B, C, D) into *gain and its frequency w (radians
 * per unit time, or per sample in discrete time, in [0, pi]) into
 * *frequency; either is +Inf when it is infinite (an eigenvalue on the
 * boundary of the stability domain gives an infinite gain; a peak at
 * infinite frequency, w = +Inf). e may be null for E = I and d null for
 * D = 0. tolerance is AB13DD's TOL (0 <= tolerance < 1): the relative
 * accuracy of the gain. equilibrate nonzero scales the system first
 * (AB13DD's EQUIL = 'S').
 *
 * Returns, as the project's C APIs do, 0 on success; 1 when the gain cannot
 * be had, with the error's identifier and message in report (which may be
 * null; identifiers from common/gramchol_errors.h): data with Inf or NaN, a
 * tolerance out of its range or sizes beyond the libraries' 32-bit integers
 * ("gramchol:InvalidArgument"), a numerically singular E
 * ("gramchol:Singular"), AB13DD's QR, QZ or SVD steps or its iteration not
 * converging ("gramchol:NotConverged"), a workspace that cannot be
 * allocated ("gramchol:OutOfMemory"); -1 for an invalid call (a negative
 * size, a null pointer where a matrix or a result is due). *gain and
 * *frequency are set only on success. */
GRAMCHOL_CONTROL_API int32_t gramcholPeakGain(int32_t discrete, int64_t n, int64_t m, int64_t p,
                                              const double* a, const double* e, const double* b,
                                              const double* c, const double* d, double tolerance,
                                              int32_t equilibrate, double* gain, double* frequency,
                                              TvCallReport* report);

#ifdef __cplusplus
}
#endif

#endif
