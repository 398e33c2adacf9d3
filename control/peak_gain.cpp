#include "control/peak_gain.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "common/fortran.h"
#include "common/gramchol_errors.h"

namespace {

// Sizes up to 2^24 keep every product below in 64 bits; larger ones need a
// workspace far beyond the libraries' 32-bit integers anyway.
constexpr int64_t sizeLimit = int64_t{1} << 24;

struct Workspace {
    int64_t real = 0, complex = 0;
};

// AB13DD's minimal LDWORK and LCWORK for JOBD = 'D', as its documentation
// computes them. The branches for B = 0 or C = 0 ask for less than the
// general one, which is used for them too.
Workspace ab13ddWorkspace(bool discrete, bool withE, bool equilibrate, int64_t n, int64_t m,
                          int64_t p) {
    const int64_t small = std::min(p, m), large = std::max(p, m);
    const int64_t d = 6 * small, c = std::max(4 * small + large, d);
    Workspace size;
    size.complex = std::max<int64_t>(1, (n + m) * (n + p) + 2 * small + large);
    if (small == 0) {
        size.real = 1;
        return size;
    }
    if (n == 0) {
        size.real = p * m + c;
        return size;
    }
    const int64_t b = discrete ? 0 : n * (n + m), e = discrete ? d : c;
    int64_t k = 0, r = p * m;
    if (!withE && !discrete) {
        k = p * p + m * m;
        r += n * (p + m);
    }
    k += r + c;
    r += small + n * (n + p + m);
    if (withE) {
        r += n * n;
        if (equilibrate) k = std::max(k, r + 9 * n);
        k = std::max(k, r + 4 * n + std::max({m, 2 * n * n, n + b + e}));
    } else {
        k = std::max(k, r + n + std::max({m, p, n * n + 2 * n, 3 * n + b + e}));
    }
    int64_t w = 0;
    if (!withE && !discrete) w = r + 4 * n * n + 11 * n + large + n * (p + m);
    const int64_t order = 2 * n + p + m;
    w = std::max(w, r + 6 * n + order * order + std::max(2 * (n + p + m), 8 * n * n + 16 * n));
    size.real = std::max({int64_t{1}, k, w, r + 2 * n + e});
    return size;
}

int32_t fail(TvCallReport* report, const OwnError& error, const char* message) {
    if (report) {
        std::snprintf(report->identifier, sizeof report->identifier, "%s", error.identifier);
        std::snprintf(report->message, sizeof report->message, "%s", message);
        report->blocksTaken = report->blocksReleased = report->blocksReclaimed = 0;
    }
    return 1;
}

bool finite(const double* x, int64_t count) {
    return std::all_of(x, x + count, [](double v) { return std::isfinite(v); });
}

// AB13DD with scaling loops for ever on data with Inf or NaN: they are
// refused first, naming the matrix.
int32_t refuseNonFinite(TvCallReport* report, int64_t n, int64_t m, int64_t p, const double* a,
                        const double* e, const double* b, const double* c, const double* d) {
    const struct {
        const char* name;
        const double* data;
        int64_t count;
    } matrices[] = {{"A", a, n * n},
                    {"E", e, e ? n * n : 0},
                    {"B", b, n * m},
                    {"C", c, p * n},
                    {"D", d, d ? p * m : 0}};
    for (const auto& matrix : matrices) {
        if (!finite(matrix.data, matrix.count)) {
            char message[64];
            std::snprintf(message, sizeof message, "%s must not contain Inf or NaN.", matrix.name);
            return fail(report, ownErrors::invalidArgument, message);
        }
    }
    return 0;
}

int32_t failedAb13dd(TvCallReport* report, lapack_int info) {
    switch (info) {
        case 1:
            return fail(report, ownErrors::singular,
                        "E is singular: the pencil (A, E) has an infinite eigenvalue.");
        case 2:
            return fail(report, ownErrors::notConverged,
                        "AB13DD's QR or QZ algorithm did not converge.");
        case 3:
            return fail(report, ownErrors::notConverged, "AB13DD's SVD did not converge.");
        case 4:
            return fail(report, ownErrors::notConverged,
                        "AB13DD did not reach the tolerance in its 30 iterations; try a larger "
                        "tolerance.");
        default: {
            char message[64];
            std::snprintf(message, sizeof message, "AB13DD returned INFO = %d.",
                          static_cast<int>(info));
            return fail(report, ownErrors::unexpectedFailure, message);
        }
    }
}

}  // namespace

extern "C" int32_t gramcholPeakGain(int32_t discrete, int64_t n, int64_t m, int64_t p,
                                    const double* a, const double* e, const double* b,
                                    const double* c, const double* d, double tolerance,
                                    int32_t equilibrate, double* gain, double* frequency,
                                    TvCallReport* report) {
    if (n < 0 || m < 0 || p < 0 || !gain || !frequency) return -1;
    if (n > sizeLimit || m > sizeLimit || p > sizeLimit)
        return fail(report, ownErrors::invalidArgument,
                    "The system is too large for the libraries' 32-bit workspace sizes.");
    if ((n > 0 && !a) || (n * m > 0 && !b) || (p * n > 0 && !c)) return -1;
    // A report left from an earlier call is never read as this one's.
    if (report) *report = TvCallReport{};
    if (!(tolerance >= 0.0 && tolerance < 1.0))
        return fail(report, ownErrors::invalidArgument,
                    "The tolerance must be a number from 0 to below 1.");
    // In continuous time with E (JOBE = 'G'), this AB13DD misses the highest
    // of several close peaks (by up to 1e-3 on the errors of reduced models
    // of order 20), while on the standard form (JOBE = 'I', the Hamiltonian
    // route) it finds them; so there the standard form (E^-1 A, E^-1 B) goes
    // in, from one LU factorisation of E.
    const bool toStandardForm = e != nullptr && !discrete;
    const bool withE = e != nullptr && !toStandardForm;
    const Workspace size = ab13ddWorkspace(discrete != 0, withE, equilibrate != 0, n, m, p);
    if (size.real > INT32_MAX || size.complex > INT32_MAX)
        return fail(report, ownErrors::invalidArgument,
                    "The system is too large for the libraries' 32-bit workspace sizes.");
    if (refuseNonFinite(report, n, m, p, a, e, b, c, d)) return 1;

    // D is always handed over, a zero one too: with JOBD = 'Z', this
    // SLICOT's AB13DD (5.0) stops at a lower local peak for systems with E
    // or in discrete time (by up to 3% on random systems of orders 2 to 14),
    // while with D given the same systems reach their peak.
    std::vector<double> dwork, zeroD, standardForm, luOfE;
    std::vector<dcomplex> cwork;
    std::vector<lapack_int> iwork;
    try {
        if (d == nullptr) {
            zeroD.assign(static_cast<size_t>(std::max<int64_t>(1, p * m)), 0.0);
            d = zeroD.data();
        }
        if (toStandardForm) {
            standardForm.resize(static_cast<size_t>(n * (n + m)));
            luOfE.resize(static_cast<size_t>(n * n));
        }
        dwork.resize(static_cast<size_t>(size.real));
        cwork.resize(static_cast<size_t>(size.complex));
        iwork.resize(static_cast<size_t>(std::max<int64_t>(1, n)));
    } catch (const std::bad_alloc&) {
        return fail(report, ownErrors::outOfMemory, "Cannot allocate AB13DD's workspace.");
    }

    const lapack_int order = static_cast<lapack_int>(n), inputs = static_cast<lapack_int>(m),
                     outputs = static_cast<lapack_int>(p);
    const lapack_int ldn = std::max<lapack_int>(1, order), ldp = std::max<lapack_int>(1, outputs);
    if (toStandardForm && n > 0) {
        std::copy(a, a + n * n, standardForm.begin());
        std::copy(b, b + n * m, standardForm.begin() + n * n);
        std::copy(e, e + n * n, luOfE.begin());
        const lapack_int columns = static_cast<lapack_int>(n + m);
        lapack_int singular = 0;
        dgesv_(&order, &columns, luOfE.data(), &ldn, iwork.data(), standardForm.data(), &ldn,
               &singular);
        if (singular > 0) return failedAb13dd(report, 1);
        a = standardForm.data();
        b = standardForm.data() + n * n;
    }
    const lapack_int lde = withE ? ldn : 1;
    const lapack_int ldwork = static_cast<lapack_int>(size.real),
                     lcwork = static_cast<lapack_int>(size.complex);
    // Not referenced when E = I, but passed as a valid address.
    const double unused = 0.0;
    // No estimate of the peak frequency: AB13DD starts from its own candidates.
    double fpeak[2] = {0.0, 1.0}, gpeak[2] = {0.0, 0.0};
    lapack_int info = 0;
    ab13dd(discrete ? "D" : "C", withE ? "G" : "I", equilibrate ? "S" : "N", "D", &order, &inputs,
           &outputs, fpeak, a, &ldn, withE ? e : &unused, &lde, b, &ldn, c, &ldp, d, &ldp, gpeak,
           &tolerance, iwork.data(), dwork.data(), &ldwork, cwork.data(), &lcwork, &info);
    if (info != 0) return failedAb13dd(report, info);
    // A second element of zero codes an infinite value; otherwise the first is it.
    *gain = gpeak[1] == 0.0 ? HUGE_VAL : gpeak[0];
    *frequency = fpeak[1] == 0.0 ? HUGE_VAL : fpeak[0];
    return 0;
}
