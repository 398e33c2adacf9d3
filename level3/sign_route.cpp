#include "level3/sign_route.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "core/certificate.h"
#include "core/factor_form.h"
#include "core/scaling.h"
#include "level3/kernels.h"

namespace level3 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace kernels;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t squareCount(int n) { return static_cast<size_t>(n) * static_cast<size_t>(n); }

// Elements for an m x m Gram matrix, with a column and 64 elements to
// spare: OpenBLAS 0.3.21's complex matrix-vector kernel (ZGEMV, within
// ZHEEVD's reduction to tridiagonal form) reads up to some 14 elements past
// the matrices it is given (found by valgrind; a SEGV where the memory
// after them is not mapped).
size_t gramCount(int m) { return squareCount(m) + static_cast<size_t>(m) + kernels::readSlack; }

// A factor of rows (rows x n) in a buffer whose leading dimension is its
// capacity, so that a step can stack new rows below the old ones.
template <typename T>
struct RowFactor {
    int n = 0, rows = 0, capacity = 1;
    std::vector<T> data, spare;

    T* at() { return data.data(); }
    // Room for needed rows, keeping the rows held.
    void reserve(int needed) {
        if (needed <= capacity && !data.empty()) return;
        const int grown = std::max({needed, 2 * rows, 1});
        // A column to spare, for the same kernels (gramCount).
        std::vector<T> larger(static_cast<size_t>(grown) * (n + 1));
        if (rows > 0) copyBlock(rows, n, data.data(), capacity, larger.data(), grown);
        data.swap(larger);
        spare.clear();
        capacity = grown;
    }
};

constexpr int noExponent = std::numeric_limits<int>::min();

// Scales the rows of f by 2^-k so that the largest element lies in [1, 2),
// and returns k (0 for a zero factor); noExponent, scaling nothing, when an
// element is not finite.
template <typename T>
int unitExponent(RowFactor<T>& f) {
    const double largest = matrixNorm("M", f.rows, f.n, f.at(), f.capacity);
    if (!std::isfinite(largest)) return noExponent;
    if (largest == 0.0) return 0;
    const int k = std::ilogb(largest);
    if (k != 0) scaleByPowerOfTwo(f.rows, f.n, f.at(), f.capacity, -k);
    return k;
}

// The truncated factor W_r^H F from the eigenvectors of F F^H while F is
// thin; the triangle of a QR factorisation once it is not. False when the
// eigensolver failed.
template <typename T>
bool compress(RowFactor<T>& f, double tolerance) {
    const int m = f.rows, n = f.n;
    if (m == 0) return true;
    if (m <= n) {
        // On F scaled to a largest element in [1, 2), so that F F^H neither
        // overflows nor underflows; the scaling is exact and undone after.
        const int exponent = unitExponent(f);
        if (exponent == noExponent) return false;
        std::vector<T> g(gramCount(m));
        std::vector<double> w(m);
        gram(m, n, f.at(), f.capacity, g.data(), m);
        if (hermitianEigen(m, g.data(), m, w.data(), true) != 0 ||
            !std::all_of(w.begin(), w.end(), [](double x) { return std::isfinite(x); }))
            return false;
        const int r = keptRank(w.data(), m, tolerance, true);
        f.spare.resize(f.data.size());
        // The eigenvectors of the r largest eigenvalues are the last r.
        if (r > 0)
            gemm(adjoint(T()), "N", r, n, m, 1.0, g.data() + static_cast<size_t>(m - r) * m, m,
                 f.at(), f.capacity, 0.0, f.spare.data(), f.capacity);
        f.data.swap(f.spare);
        // The old rows' buffer is not kept between steps.
        std::vector<T>().swap(f.spare);
        f.rows = r;
        if (r > 0) scaleByPowerOfTwo(r, n, f.at(), f.capacity, exponent);
        return true;
    }
    if (qr(m, n, f.at(), f.capacity) != 0) return false;
    const int k = std::min(m, n);
    zeroStrictlyLower(k, f.at(), f.capacity);
    f.rows = k;
    return true;
}

// F := [s_top F ; s_bottom F M] (M n x n), then compressed.
template <typename T>
bool stack(RowFactor<T>& f, const T* m, double top, double bottom, double tolerance) {
    const int rows = f.rows, n = f.n;
    if (rows == 0) return true;
    f.reserve(2 * rows);
    gemm("N", "N", rows, n, n, bottom, f.at(), f.capacity, m, n, 0.0, f.at() + rows, f.capacity);
    if (top != 1.0) scaleBlock(rows, n, top, f.at(), f.capacity);
    f.rows = 2 * rows;
    return compress(f, tolerance);
}

// F := F E^{-1} from the LU factors of E: F^T := E^{-T} F^T.
template <typename T>
void solveFromTheRight(RowFactor<T>& f, const T* lu, const int* pivots) {
    const int rows = f.rows, n = f.n;
    if (rows == 0) return;
    std::vector<T> transposed(static_cast<size_t>(n) * rows);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < rows; ++i)
            transposed[static_cast<size_t>(i) * n + j] =
                f.data[static_cast<size_t>(j) * f.capacity + i];
    luSolve("T", n, rows, lu, n, pivots, transposed.data(), n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < rows; ++i)
            f.data[static_cast<size_t>(j) * f.capacity + i] =
                transposed[static_cast<size_t>(i) * n + j];
}

// ||F||_2^2: the largest eigenvalue of F F^H (Inf when it overflows or
// cannot be had).
template <typename T>
double squaredNorm(RowFactor<T>& f) {
    const int m = f.rows;
    if (m == 0) return 0.0;
    const int exponent = unitExponent(f);
    if (exponent == noExponent) return std::numeric_limits<double>::infinity();
    std::vector<T> g(gramCount(m));
    std::vector<double> w(m);
    gram(m, f.n, f.at(), f.capacity, g.data(), m);
    if (exponent != 0) scaleByPowerOfTwo(m, f.n, f.at(), f.capacity, exponent);
    if (hermitianEigen(m, g.data(), m, w.data(), false) != 0 || !std::isfinite(w[m - 1]))
        return std::numeric_limits<double>::infinity();
    // Inf where the norm itself overflows.
    return std::ldexp(std::max(w[m - 1], 0.0), 2 * exponent);
}

// An upper bound of the 2-norm: min(||M||_F, sqrt(||M||_1 ||M||_inf)).
template <typename T>
double twoNormBound(int n, const T* m) {
    const double frobenius = matrixNorm("F", n, n, m, n);
    const double product =
        std::sqrt(matrixNorm("1", n, n, m, n)) * std::sqrt(matrixNorm("I", n, n, m, n));
    return std::min(frobenius, product);
}

// Twice the largest of ||M x_j|| over unit x_j after powerSteps steps of
// power iteration on M^H M from powerColumns Gaussian columns: above
// ||M||_2 except with probability below 1e-12 (a Rayleigh quotient of
// M^H M after k products falls below a quarter of ||M||_2^2 with
// probability at most 0.824 sqrt(n) 4^(1/2 - k) for one Gaussian start,
// Kuczynski and Wozniakowski 1992; k = 12 products per column here, and the
// columns are independent). apply(x, adjointToo) overwrites the
// n x powerColumns block x with M x, or with M^H x when adjointToo.
constexpr int powerColumns = 4, powerSteps = 6;

template <typename T, typename Apply>
double spectralNormEstimate(int n, const Apply& apply) {
    const size_t count = static_cast<size_t>(n) * powerColumns;
    std::vector<double> gaussian(count);
    int seed[4] = {3, 5, 7, 9};
    const int length = static_cast<int>(count), normal = 3;
    dlarnv_(&normal, seed, &length, gaussian.data());
    std::vector<T> x(gaussian.begin(), gaussian.end());
    double largest = 0.0;
    for (int step = 0; step < powerSteps; ++step) {
        // Unit columns, M x; their norms estimate ||M||; then M^H M x.
        for (int j = 0; j < powerColumns; ++j) {
            T* column = x.data() + static_cast<size_t>(j) * n;
            const double size = norm2(n, column);
            if (!(size > 0.0) || !std::isfinite(size))
                return std::numeric_limits<double>::infinity();
            scale(n, 1.0 / size, column);
        }
        apply(x.data(), false);
        for (int j = 0; j < powerColumns; ++j)
            largest = std::max(largest, norm2(n, x.data() + static_cast<size_t>(j) * n));
        if (!std::isfinite(largest)) return largest;
        apply(x.data(), true);
    }
    return 2.0 * largest;
}

// The estimates for an explicit M (n x n), below the bound of twoNormBound,
// and for E^{-1} from the LU factors of E.
template <typename T>
double twoNorm(int n, const T* m) {
    std::vector<T> product(static_cast<size_t>(n) * powerColumns);
    const double estimate = spectralNormEstimate<T>(n, [&](T* x, bool adjointToo) {
        gemm(adjointToo ? adjoint(T()) : "N", "N", n, powerColumns, n, 1.0, m, n, x, n, 0.0,
             product.data(), n);
        std::copy(product.begin(), product.end(), x);
    });
    return std::min(estimate, twoNormBound(n, m));
}
template <typename T>
double inverseTwoNorm(int n, const std::vector<T>& factors, const std::vector<int>& pivots) {
    return spectralNormEstimate<T>(n, [&](T* x, bool adjointToo) {
        luSolve(adjointToo ? adjoint(T()) : "N", n, powerColumns, factors.data(), n, pivots.data(),
                x, n);
    });
}

ControlSettings controlSettings(Iteration iteration, const RouteOptions& options) {
    ControlSettings settings;
    settings.iteration = iteration;
    settings.budget = options.budget;
    settings.stopEarly = options.stopEarly;
    settings.unknownCountSteps = options.unknownCountSteps;
    return settings;
}

// The state an iteration hands on to the forming of U.
template <typename T>
struct Iterated {
    Decision decision = Decision::next;
    // The route's start, and the time limit once known (after the first
    // step): a second iteration (the Cayley form after the Smith
    // iteration) runs within the same limit, from the same start.
    Clock::time_point start{};
    TimeLimit limit;
    RowFactor<T> factor, probe;
    // The solution is solutionScale F^H F (with E: of F E^{-1}).
    double solutionScale = 1.0;
    // The LU factors of E when the iteration ends with them (Smith).
    std::vector<T> eFactors;
    std::vector<int> ePivots;
};

template <typename T>
struct Timing {
    RouteResult& result;
    const RouteOptions& options;
    IterationControl& control;
    Iterated<T>& out;
    Clock::time_point stepStart{};
    double total = 0.0;

    // The limit a first iteration has found holds for the next one.
    Decision start(Decision decision) {
        if (out.limit.seconds > 0.0 && options.stopEarly)
            decision = control.setTimeLimit(out.limit);
        return decision;
    }
    void begin() { stepStart = Clock::now(); }
    // Records the step's time; after the first step, asks for the limit.
    Decision end(Decision decision) {
        const double seconds = secondsSince(stepStart);
        total += seconds;
        result.steps = control.steps();
        result.stepSeconds = total / std::max(result.steps, 1);
        if (endsWithoutFactor(decision) || decision == Decision::converged || !options.stopEarly)
            return decision;
        if (!(out.limit.seconds > 0.0) && options.timeLimitAfterFirstStep) {
            out.limit = options.timeLimitAfterFirstStep(seconds);
            control.setTimeLimit(out.limit);
        }
        return control.recordTime(secondsSince(out.start), seconds);
    }
};

// Newton's iteration for the sign function of (A, E) (E null: the
// identity), with the factor and the probe carried along.
template <typename T>
void newtonIteration(int n, const T* a, const T* e, Iterated<T>& out, const RouteOptions& options,
                     RouteResult& result) {
    const size_t nn = squareCount(n);
    std::vector<T> ak(a, a + nn), work(nn), w(nn);
    std::vector<int> pivots(n);
    const double normE = e ? norm2(nn, e) : std::sqrt(static_cast<double>(n));
    const auto errorOf = [&](const std::vector<T>& x) {
        copyBlock(n, n, x.data(), n, work.data(), n);
        if (e) {
            axpy(nn, 1.0, e, work.data());
        } else {
            for (int i = 0; i < n; ++i) work[static_cast<size_t>(i) * n + i] += 1.0;
        }
        return norm2(nn, work.data()) / normE;
    };
    IterationControl control(controlSettings(Iteration::newton, options));
    Timing<T> timing{result, options, control, out};
    Decision decision = timing.start(control.start(errorOf(ak)));
    while (decision == Decision::next || decision == Decision::finalStep) {
        timing.begin();
        copyBlock(n, n, ak.data(), n, work.data(), n);
        if (luFactor(n, work.data(), n, pivots.data()) != 0) {
            decision = control.breakdown();
            break;
        }
        // W = A_k^{-1} (with E: A_k^{-1} E), M = E W (without E: W).
        if (e) {
            copyBlock(n, n, e, n, w.data(), n);
        } else {
            identity(n, w.data());
        }
        luSolve("N", n, n, work.data(), n, pivots.data(), w.data(), n);
        const T* m = w.data();
        if (e) {
            gemm("N", "N", n, n, n, 1.0, e, n, w.data(), n, 0.0, work.data(), n);
            m = work.data();
        }
        const double c = control.scaling(norm2(nn, ak.data()), norm2(nn, m));
        // [B_k ; c B_k W] / sqrt(2 c).
        const double top = 1.0 / std::sqrt(2.0 * c), bottom = std::sqrt(c / 2.0);
        if (!stack(out.factor, w.data(), top, bottom, factorTruncation()) ||
            !stack(out.probe, w.data(), top, bottom, probeTruncation)) {
            decision = control.breakdown();
            break;
        }
        scale(nn, 1.0 / (2.0 * c), ak.data());
        axpy(nn, c / 2.0, m, ak.data());
        decision = timing.end(control.record(errorOf(ak)));
    }
    out.decision = decision;
    out.solutionScale = 0.5;
}

// The squared Smith iteration on A (with E on E^{-1} A).
template <typename T>
void smithIteration(int n, const T* a, const T* e, Iterated<T>& out, const RouteOptions& options,
                    RouteResult& result) {
    const size_t nn = squareCount(n);
    std::vector<T> ak(a, a + nn), product(nn);
    // E^{-1} A from the LU factors of E, which the caller has made.
    if (e) luSolve("N", n, n, out.eFactors.data(), n, out.ePivots.data(), ak.data(), n);
    IterationControl control(controlSettings(Iteration::squaredSmith, options));
    Timing<T> timing{result, options, control, out};
    Decision decision = timing.start(control.start(norm2(nn, ak.data())));
    while (decision == Decision::next) {
        timing.begin();
        if (!stack(out.factor, ak.data(), 1.0, 1.0, factorTruncation()) ||
            !stack(out.probe, ak.data(), 1.0, 1.0, probeTruncation)) {
            decision = control.breakdown();
            break;
        }
        gemm("N", "N", n, n, n, 1.0, ak.data(), n, ak.data(), n, 0.0, product.data(), n);
        ak.swap(product);
        decision = timing.end(control.record(norm2(nn, ak.data())));
    }
    out.decision = decision;
    out.solutionScale = 1.0;
}

template <typename T>
bool allFiniteValues(size_t count, const T* x) {
    const double* d = reinterpret_cast<const double*>(x);
    const size_t doubles = count * (sizeof(T) / sizeof(double));
    for (size_t i = 0; i < doubles; ++i)
        if (!std::isfinite(d[i])) return false;
    return true;
}

// Whether the largest element's size is one the module solves unscaled.
template <typename T>
bool inSafeRange(int m, int n, const T* x) {
    if (m == 0 || n == 0) return true;
    const double largest = matrixNorm("M", m, n, x, m);
    const double low = std::ldexp(1.0, -safeRangeExponent),
                 high = std::ldexp(1.0, safeRangeExponent);
    return largest == 0.0 || (largest >= low && largest <= high);
}

// Why the route does not take the equation, or null when it does.
template <typename T>
const char* refusal(const Equation<T>& q) {
    if (q.n <= 0 || q.p <= 0 || !q.a || !q.b) return "nothing to iterate on";
    // Every n x n count stays below 2^31, as the module's own limits do.
    if (static_cast<int64_t>(q.n) * q.n > std::numeric_limits<int32_t>::max() / 2)
        return "too large for the route";
    const size_t nn = squareCount(q.n), pn = static_cast<size_t>(q.p) * q.n;
    if (!allFiniteValues(nn, q.a) || (q.e && !allFiniteValues(nn, q.e)) ||
        !allFiniteValues(pn, q.b))
        return "data not finite";
    if (!inSafeRange(q.n, q.n, q.a) || (q.e && !inSafeRange(q.n, q.n, q.e)) ||
        !inSafeRange(q.p, q.n, q.b))
        return "data of extreme size";
    return nullptr;
}

template <typename T>
BoundaryNorms boundaryNorms(bool continuous, int n, const T* a, const T* e) {
    BoundaryNorms norms;
    norms.normA = matrixNorm("F", n, n, a, n);
    // "C" without E needs no 2-norm of A (probeStatistic).
    if (!continuous || e) norms.normA2 = twoNorm(n, a);
    if (e) {
        norms.normE = matrixNorm("F", n, n, e, n);
        norms.normE2 = twoNorm(n, e);
    }
    return norms;
}

// The LU factors of E into factors and pivots; false for a zero pivot.
template <typename T>
bool factorE(int n, const T* e, std::vector<T>& factors, std::vector<int>& pivots) {
    factors.assign(e, e + squareCount(n));
    pivots.assign(n, 0);
    return luFactor(n, factors.data(), n, pivots.data()) == 0;
}

// The certificate's work from the heap; a block it cannot have ends the
// certificate (certificateOf catches it).
double* grabWork(void*, int64_t count) {
    auto* block = static_cast<double*>(
        std::calloc(static_cast<size_t>(std::max<int64_t>(count, 1)), sizeof(double)));
    if (!block) throw std::bad_alloc();
    return block;
}
void releaseWork(void*, double* block) { std::free(block); }

template <typename T>
FactorCheck certificateOf(const Equation<T>& q, const T* u) {
    CertificateScratch scratch;
    scratch.grab = grabWork;
    scratch.release = releaseWork;
    try {
        return certifyFactor(q.continuous, q.n, q.p, q.a, q.e, q.b, u, 0, scratch);
    } catch (const std::bad_alloc&) {
        FactorCheck none;
        none.residual = std::numeric_limits<double>::quiet_NaN();
        return none;
    }
}

// The sink that copies the factor into u (n x n, leading dimension n).
template <typename T>
FactorSink<T> intoArray(int n, T* u) {
    return [n, u](const T* factor) {
        std::copy(factor, factor + squareCount(n), u);
        return true;
    };
}

template <typename T>
RouteResult solve(const Equation<T>& q, const FactorSink<T>& deliver, const RouteOptions& options) {
    RouteResult result;
    const auto start = Clock::now();
    if (const char* reason = refusal(q)) {
        result.reason = reason;
        return result;
    }
    const int n = q.n, p = q.p;
    const size_t nn = squareCount(n);

    Iterated<T> it;
    it.start = start;
    // The factor starts as B, the probe as probeRows rows of independent
    // N(0, 1) entries, the same at every call.
    const auto startFactors = [&] {
        it.factor = RowFactor<T>();
        it.probe = RowFactor<T>();
        it.factor.n = it.probe.n = n;
        it.factor.reserve(std::max(p, 1));
        copyBlock(p, n, q.b, p, it.factor.at(), it.factor.capacity);
        it.factor.rows = p;
        std::vector<double> gaussian(static_cast<size_t>(probeRows) * n);
        int seed[4] = {1, 7, 11, 13};
        const int count = static_cast<int>(gaussian.size()), normal = 3;
        dlarnv_(&normal, seed, &count, gaussian.data());
        it.probe.reserve(probeRows);
        for (size_t i = 0; i < gaussian.size(); ++i) it.probe.data[i] = gaussian[i];
        it.probe.rows = probeRows;
        return 2 * p <= n || compress(it.factor, factorTruncation());
    };
    if (!startFactors()) {
        result.reason = "compression failed";
        return result;
    }

    BoundaryNorms norms = boundaryNorms(q.continuous, n, q.a, q.e);
    const auto stop = [&](Decision decision) {
        result.decision = decision;
        result.reason = decisionName(decision);
        result.seconds = secondsSince(start);
        return result;
    };
    // "D" with E: the LU factors of E come first, for E^{-1} A and for the
    // choice of form: the Smith iteration needs E^{-1} A, and with an E it
    // cannot invert accurately the Cayley form, which needs no E^{-1}.
    bool cayley = !q.continuous && options.discrete == DiscreteMethod::cayley;
    if (!q.continuous && q.e) {
        if (!factorE(n, q.e, it.eFactors, it.ePivots)) return stop(Decision::breakdown);
        norms.inverseE2 = inverseTwoNorm(n, it.eFactors, it.ePivots);
        if (norms.inverseE2 * norms.normE2 > 1e8) cayley = true;
        if (cayley) std::vector<T>().swap(it.eFactors);
    }
    RouteOptions cayleyOptions = options;
    int smithSteps = 0;
    if (q.continuous) {
        newtonIteration(n, q.a, q.e, it, options, result);
    } else if (!cayley) {
        smithIteration(n, q.a, q.e, it, options, result);
        // Powers of a non-normal A may grow far before they decay: the
        // Cayley form then, from the start, in the budget left.
        if (it.decision == Decision::growth) {
            cayley = true;
            cayleyOptions.budget = options.budget - result.steps;
            smithSteps = result.steps;
            // The time of the Smith steps counts against the limit too: it
            // is judged from the route's start.
            std::vector<T>().swap(it.eFactors);
            if (!startFactors()) return stop(Decision::breakdown);
        }
    }
    if (cayley) {
        // (A - E, A + E) with sqrt(2) B; the probe's X is half the
        // discrete one for the same rows.
        std::vector<T> ac(q.a, q.a + nn), ec(q.a, q.a + nn);
        if (q.e) {
            axpy(nn, -1.0, q.e, ac.data());
            axpy(nn, 1.0, q.e, ec.data());
        } else {
            for (int i = 0; i < n; ++i) {
                ac[static_cast<size_t>(i) * n + i] -= 1.0;
                ec[static_cast<size_t>(i) * n + i] += 1.0;
            }
        }
        scaleBlock(it.factor.rows, n, std::sqrt(2.0), it.factor.at(), it.factor.capacity);
        newtonIteration(n, ac.data(), ec.data(), it, cayleyOptions, result);
        result.steps += smithSteps;
        std::vector<T>().swap(ac);
        if (it.decision == Decision::converged && !factorE(n, ec.data(), it.eFactors, it.ePivots))
            it.decision = Decision::breakdown;
    }
    if (it.decision != Decision::converged) return stop(it.decision);

    const auto finish = Clock::now();
    // With E (or the Cayley form's A + E): F E^{-1}.
    if (q.continuous && q.e) {
        if (!factorE(n, q.e, it.eFactors, it.ePivots)) return stop(Decision::breakdown);
        norms.inverseE2 = inverseTwoNorm(n, it.eFactors, it.ePivots);
    }
    if (!it.eFactors.empty()) {
        solveFromTheRight(it.factor, it.eFactors.data(), it.ePivots.data());
        solveFromTheRight(it.probe, it.eFactors.data(), it.ePivots.data());
        std::vector<T>().swap(it.eFactors);
    }
    const double probeNorm = it.solutionScale * squaredNorm(it.probe) * (cayley ? 2.0 : 1.0);
    result.probeStatistic = probeStatistic(q.continuous, n, norms, probeNorm);
    if (!probeAllowsFactor(q.continuous, n, norms, probeNorm)) {
        result.reason = "close to the stability boundary";
        result.seconds = secondsSince(start);
        return result;
    }

    // U: the triangle of a QR factorisation of sqrt(scale) F.
    RowFactor<T>& f = it.factor;
    result.rank = f.rows;
    std::vector<T> factor(nn, T(0.0));
    if (f.rows > 0) {
        if (qr(f.rows, n, f.at(), f.capacity) != 0) {
            result.reason = "QR factorisation failed";
            return result;
        }
        copyUpper(f.rows, n, f.at(), f.capacity, factor.data(), n);
        scale(nn, std::sqrt(it.solutionScale), factor.data());
        makeDiagonalNonNegative(n, factor.data(), n);
    }
    if (!allFiniteValues(nn, factor.data())) {
        result.reason = "factor not finite";
        return result;
    }
    if (options.certify) {
        const FactorCheck check = certificateOf(q, factor.data());
        result.residual = check.residual;
        if (!check.certified) {
            result.reason = std::isnan(check.residual) ? "no certificate" : "certificate failed";
            result.finishSeconds = secondsSince(finish);
            result.seconds = secondsSince(start);
            return result;
        }
    }
    // +0.0 for a signed zero.
    for (T& x : factor) x += T(0.0);
    if (!deliver(factor.data())) {
        result.reason = "the factor could not be delivered";
        result.seconds = secondsSince(start);
        return result;
    }
    result.solved = true;
    result.reason = "";
    result.finishSeconds = secondsSince(finish);
    result.seconds = secondsSince(start);
    return result;
}

}  // namespace

RouteResult solveBySign(const Equation<double>& equation, const FactorSink<double>& deliver,
                        const RouteOptions& options) {
    return solve(equation, deliver, options);
}

RouteResult solveBySign(const Equation<dcomplex>& equation, const FactorSink<dcomplex>& deliver,
                        const RouteOptions& options) {
    return solve(equation, deliver, options);
}

RouteResult solveBySign(const Equation<double>& equation, double* u, const RouteOptions& options) {
    return solve(equation, intoArray(equation.n, u), options);
}

RouteResult solveBySign(const Equation<dcomplex>& equation, dcomplex* u,
                        const RouteOptions& options) {
    return solve(equation, intoArray(equation.n, u), options);
}

}  // namespace level3
