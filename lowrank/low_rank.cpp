#include "lowrank/low_rank.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <random>
#include <thread>

#include "calls/blas_threads.h"
#include "common/gramchol_errors.h"
#include "core/scaling.h"
#include "lowrank/dense.h"
#include "lowrank/pencil.h"
#include "lowrank/shifted_solver.h"
#include "lowrank/shifts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t int32Max = std::numeric_limits<lapack_int>::max();

[[noreturn]] void refuse(const std::string& message) {
    throw LowRankError(LowRankErrorKind::invalidArgument, message);
}

std::string shape(int64_t rows, int64_t columns) {
    return std::to_string(rows) + " x " + std::to_string(columns);
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

}  // namespace

void checkSparseMatrix(const SparseMatrixView& m, const char* name) {
    const std::string who(name);
    if (m.rows < 0 || m.columns < 0) refuse(who + " has a negative size.");
    if (m.columns > 0 && m.columnStarts == nullptr) refuse(who + " has no column starts.");
    if (m.columns == 0) return;
    if (m.columnStarts[0] != 0) refuse(who + "'s column starts must begin at 0.");
    for (int64_t j = 0; j < m.columns; ++j) {
        if (m.columnStarts[j + 1] < m.columnStarts[j]) {
            refuse(who + "'s column starts must not decrease (column " + std::to_string(j) + ").");
        }
    }
    const int64_t entries = m.columnStarts[m.columns];
    if (entries > 0 && (m.rowIndices == nullptr || m.values == nullptr)) {
        refuse(who + " has entries but no row indices or values.");
    }
    for (int64_t k = 0; k < entries; ++k) {
        if (m.rowIndices[k] < 0 || m.rowIndices[k] >= m.rows) {
            refuse(who + " has a row index outside 0 .. " + std::to_string(m.rows - 1) + ".");
        }
    }
}

namespace {

void checkSparse(const SparseMatrixView& m, const char* name) { checkSparseMatrix(m, name); }

bool allZero(const double* values, int64_t count) {
    for (int64_t k = 0; k < count; ++k) {
        if (values[k] != 0.0) return false;
    }
    return true;
}

int64_t valueCount(const SparseMatrixView& m) {
    const int64_t entries = m.columns == 0 ? 0 : m.columnStarts[m.columns];
    return entries * (m.complex ? 2 : 1);
}

// Lengths of n-vectors and n x k matrices.
size_t elements(int64_t n, int64_t k = 1) {
    return static_cast<size_t>(n) * static_cast<size_t>(k);
}

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename T>
T elementOf(const DenseMatrixView& m, int64_t i, int64_t j) {
    const size_t k = static_cast<size_t>(j) * static_cast<size_t>(m.rows) + static_cast<size_t>(i);
    if constexpr (isComplex<T>) {
        return m.complex ? dcomplex(m.values[2 * k], m.values[2 * k + 1]) : dcomplex(m.values[k]);
    } else {
        return m.values[k];
    }
}

template <typename T>
double squaredNorm(int64_t n, int64_t k, const T* x) {
    std::vector<T> g(elements(k, k));
    gram(n, k, x, n, g.data());
    return hermitianNorm(k, g.data(), k);
}

// B^H (n x p), scaled by 2^scale: scale brings B's largest element into
// [1, 2) when it lies outside the safe range of core/scaling.h, so that
// ||B^H B|| and the iteration neither underflow nor overflow.
template <typename T>
std::vector<T> scaledConjugateTransposeOfB(const DenseMatrixView& b, int& scale) {
    const int64_t n = b.columns, p = b.rows;
    std::vector<T> bH(elements(n, p));
    double largest = 0.0;
    for (int64_t j = 0; j < p; ++j) {
        for (int64_t i = 0; i < n; ++i) {
            const T value = conjugate(elementOf<T>(b, j, i));
            bH[i + j * n] = value;
            largest = std::max(largest, std::abs(value));
        }
    }
    scale = chooseScaling(true, true, 1.0, largest).b;
    if (scale != 0) {
        scaleByPowerOfTwo(static_cast<int>(n), static_cast<int>(p), bH.data(), static_cast<int>(n),
                          scale);
    }
    return bH;
}

// The columns that ride along with B's through every step without joining
// the factor: Gaussian, from a fixed seed, so that a call is repeatable.
constexpr int64_t probeColumns = 2;

template <typename T>
void fillProbes(int64_t n, T* probes) {
    std::mt19937_64 generator(20240611);
    std::normal_distribution<double> normal;
    for (size_t i = 0; i < elements(n, probeColumns); ++i) probes[i] = T(normal(generator));
}

// Each probe column scaled to unit length: only its direction matters.
template <typename T>
void normalizeProbes(int64_t n, T* probes) {
    for (int64_t j = 0; j < probeColumns; ++j) {
        T* column = probes + elements(n, j);
        double sum = 0.0;
        for (int64_t i = 0; i < n; ++i) sum += squaredModulus(column[i]);
        if (!(sum > 0.0) || !std::isfinite(sum)) continue;
        const double scale = 1.0 / std::sqrt(sum);
        for (int64_t i = 0; i < n; ++i) column[i] *= scale;
    }
}

// The iteration's state: the residual factor W with the probes beside it,
// the factor Z in the blocks of its steps, the residuals reached.
template <typename T>
struct Iteration {
    int64_t n = 0, p = 0;
    // n x (p + probeColumns): W (the residual factor), then the probes.
    std::vector<T> w;
    double normW0 = 0.0;
    std::vector<std::vector<T>> blocks;
    int64_t columns = 0;
    std::vector<double> history;
    double residual = 1.0;
    int64_t width() const { return p + probeColumns; }
};

// The most shifts of a batch, whose shifted matrices are factored at once.
constexpr size_t shiftsPerBatch = 8;

[[noreturn]] void noUsableShift(double residual) {
    throw LowRankError(LowRankErrorKind::singular,
                       "No usable shift: the projected pencil has no eigenvalue off the "
                       "imaginary axis, so the equation is probably singular (relative "
                       "residual " +
                           number(residual) + ").",
                       residual);
}

ShiftTask taskFor(dcomplex s, bool realData, bool cholesky) {
    ShiftTask task;
    const bool pair = realData && s.imag() != 0.0;
    task.shift = realData && !pair ? dcomplex(s.real()) : s;
    task.complexSolve = pair;
    task.tryCholesky = cholesky && realData && !pair;
    return task;
}

// The next batch: up to shiftsPerBatch shifts, each the pooled candidate
// where the residual has been reduced least, the batch's earlier shifts
// counted as used (a complex shift of real data with its conjugate).
std::vector<ShiftTask> chooseBatch(ShiftPool& pool, bool realData, bool cholesky, double residual) {
    std::vector<ShiftTask> tasks;
    dcomplex s;
    while (tasks.size() < shiftsPerBatch && pool.best(s)) {
        pool.use(s);
        if (realData && s.imag() != 0.0) pool.use(std::conj(s));
        tasks.push_back(taskFor(s, realData, cholesky));
    }
    if (tasks.empty()) noUsableShift(residual);
    return tasks;
}

// One step with the factorization of the shift s (for real data and a
// complex s, the pair s, conj(s) in real arithmetic): solves (F + s G) V = W
// for W and the probes, updates both, and appends the step's columns of the
// factor.
template <typename T>
void takeShift(const Pencil<T>& pencil, ShiftFactorization<T>& f, Iteration<T>& it,
               LowRankResult& result) {
    constexpr bool realData = !isComplex<T>;
    const dcomplex s = f.shift();
    const int64_t n = it.n, p = it.p, width = it.width();
    const bool pair = realData && s.imag() != 0.0;
    // The factor's columns come from W's part of V alone.
    const size_t factorPart = elements(n, p);
    std::vector<T> block(elements(n, pair ? 2 * p : p));
    if constexpr (realData) {
        if (pair) {
            std::vector<dcomplex> wc(it.w.begin(), it.w.end()), vc(wc.size());
            f.solveComplex(wc.data(), width, vc.data());
            const double g = 2.0 * std::sqrt(-s.real()), d = s.real() / s.imag();
            const double second = g * std::sqrt(d * d + 1.0);
            std::vector<T> update(vc.size());
            for (size_t i = 0; i < vc.size(); ++i) {
                const double re = vc[i].real() + d * vc[i].imag();
                update[i] = re;
                if (i < factorPart) {
                    block[i] = g * re;
                    block[i + factorPart] = second * vc[i].imag();
                }
            }
            pencil.addG(g * g, update.data(), width, it.w.data());
            result.shiftValues.push_back(s);
            result.shiftValues.push_back(std::conj(s));
        }
    }
    if (!pair) {
        std::vector<T> v(it.w.size());
        f.solve(it.w.data(), width, v.data());
        const double scale = std::sqrt(-2.0 * s.real());
        for (size_t i = 0; i < factorPart; ++i) block[i] = scale * v[i];
        pencil.addG(T(-2.0 * s.real()), v.data(), width, it.w.data());
        result.shiftValues.push_back(s);
    }
    result.shifts += pair ? 2 : 1;
    ++result.solves;
    if (!allFinite(reinterpret_cast<const double*>(block.data()),
                   static_cast<int64_t>(block.size()) * (isComplex<T> ? 2 : 1))) {
        throw LowRankError(LowRankErrorKind::notConverged,
                           "The iteration produced Inf or NaN: a shifted matrix is nearly "
                           "singular, so the equation is probably not stable.",
                           it.residual);
    }
    normalizeProbes(n, it.w.data() + factorPart);
    it.columns += static_cast<int64_t>(block.size() / elements(n));
    it.blocks.push_back(std::move(block));
    it.residual = squaredNorm(n, p, it.w.data()) / it.normW0;
    it.history.push_back(it.residual);
}

// Ends the call where the residual grew far beyond its start or has not
// fallen below 0.9 of its best over the last stallWindow steps.
void detectStall(const std::vector<double>& history, double residual) {
    constexpr int64_t stallWindow = 60;
    constexpr double growthLimit = 1e10;
    if (!std::isfinite(residual) || residual > growthLimit) {
        throw LowRankError(LowRankErrorKind::notConverged,
                           "The residual grew to " + number(residual) +
                               " times its initial size: the equation is probably not stable.",
                           residual);
    }
    if (static_cast<int64_t>(history.size()) <= stallWindow) return;
    const auto split = history.end() - stallWindow;
    const double before = *std::min_element(history.begin(), split);
    const double recent = *std::min_element(split, history.end());
    if (recent > 0.9 * before) {
        throw LowRankError(LowRankErrorKind::notConverged,
                           "The residual stalled at " + number(before) + " over the last " +
                               std::to_string(stallWindow) +
                               " shifts: the equation is probably not stable, or nearly singular.",
                           before);
    }
}

// The Ritz values of the projection onto the newest `steps` steps' columns,
// and the residual factor's with them when withResidual.
template <typename T>
std::vector<dcomplex> candidates(const Pencil<T>& pencil, bool realShifts, const Iteration<T>& it,
                                 size_t steps, bool withResidual, std::vector<T>& y,
                                 ProjectionWork<T>& projection) {
    const size_t newest = it.blocks.size();
    y.clear();
    for (size_t i = newest >= steps ? newest - steps : 0; i < newest; ++i) {
        y.insert(y.end(), it.blocks[i].begin(), it.blocks[i].end());
    }
    if (withResidual) {
        y.insert(y.end(), it.w.begin(),
                 it.w.begin() + static_cast<std::ptrdiff_t>(elements(it.n, it.p)));
    }
    return projectionShifts(pencil, y, static_cast<int64_t>(y.size() / elements(it.n)),
                            !isComplex<T>, realShifts, projection);
}

// The independent residual of X = Z Z^H, from Z, A, E and B alone: with M
// = [F Z, G Z, W0] and its QR factorization M = Q R, the left-hand side
// F X G^H + G X F^H + W0 W0^H is M J M^H = Q (R J R^H) Q^H, J = [0 I 0;
// I 0 0; 0 0 I]. For 'C', F = A^H, G = E^H and W0 = B^H. For 'D' the
// Cayley form F = (A - E)^H, G = (A + E)^H, W0 = sqrt(2) B^H, whose
// left-hand side is twice the discrete one, with A - E and A + E formed
// entry by entry: where X lies mostly on modes near the unit circle, A^H X A
// and E^H X E nearly cancel, and forming them apart would lose the residual
// to rounding.
//
// The same R gives the residual of every compression Z V of Z (V k x r with
// orthonormal columns): M_V = [F Z V, G Z V, W0] = M diag(V, V, I), so with
// R = [R1, R2, R3] (k, k and p columns) the left-hand side is Q S Q^H, S =
// (R1 V)(R2 V)^H + (R2 V)(R1 V)^H + R3 R3^H, an r-column product of small
// matrices for each r tried.
template <typename T>
class Certificate {
  public:
    Certificate(const Pencil<T>& pencil, const std::vector<T>& z, int64_t k,
                const std::vector<T>& bH, int64_t p, double normB)
        : k_(k), p_(p), normB_(normB) {
        const int64_t n = pencil.n, m = 2 * k + p;
        std::vector<T> M(elements(n, m));
        if (pencil.domain == 'C') {
            pencil.multiplyAH(z.data(), k, M.data());
            pencil.multiplyEH(z.data(), k, M.data() + elements(n, k));
        } else {
            pencil.multiplyDifferenceH(z.data(), k, M.data(), M.data() + elements(n, k));
            scale_ = 2.0;
        }
        T* w0 = M.data() + elements(n, 2 * k);
        const double w0Scale = std::sqrt(scale_);
        for (size_t i = 0; i < bH.size(); ++i) w0[i] = w0Scale * bH[i];
        qrInPlace(n, m, M.data(), n);
        rows_ = std::min(n, m);
        R_.assign(elements(rows_, m), T(0.0));
        for (int64_t j = 0; j < m; ++j) {
            for (int64_t i = 0; i <= std::min(j, rows_ - 1); ++i) R_[i + j * rows_] = M[i + j * n];
        }
    }

    // ||S|| / ||W0^H W0|| for Z V, V k x r (leading dimension k); V null
    // stands for the identity (r = k): Z itself.
    double residual(const T* v, int64_t r) const {
        const int64_t mr = rows_;
        const T* r1 = R_.data();
        const T* r2 = R_.data() + elements(mr, k_);
        const T* r3 = R_.data() + elements(mr, 2 * k_);
        std::vector<T> a(elements(mr, r)), b(elements(mr, r)), S(elements(mr, mr));
        if (v == nullptr) {
            std::copy(r1, r1 + elements(mr, r), a.begin());
            std::copy(r2, r2 + elements(mr, r), b.begin());
        } else {
            gemm("N", "N", mr, r, k_, T(1.0), r1, mr, v, k_, T(0.0), a.data(), mr);
            gemm("N", "N", mr, r, k_, T(1.0), r2, mr, v, k_, T(0.0), b.data(), mr);
        }
        gemm("N", "C", mr, mr, p_, T(1.0), r3, mr, r3, mr, T(0.0), S.data(), mr);
        gemm("N", "C", mr, mr, r, T(1.0), a.data(), mr, b.data(), mr, T(1.0), S.data(), mr);
        gemm("N", "C", mr, mr, r, T(1.0), b.data(), mr, a.data(), mr, T(1.0), S.data(), mr);
        return hermitianNorm(mr, S.data(), mr) / (scale_ * normB_);
    }

  private:
    int64_t k_, p_, rows_ = 0;
    double normB_, scale_ = 1.0;
    std::vector<T> R_;
};

// Compression and certificate: X = Z Z^H = (Z V) diag(sigma^2) (Z V)^H for
// the eigenvectors V of Z^H Z, and the fewest directions of the largest
// sigma whose certified residual meets 0.9 of the tolerance (a bisection
// over the rank; the full Z where only it meets the tolerance). Returns the
// rank; compressed holds Z V_r when it is below k, and certified its
// residual.
template <typename T>
int64_t compressAndCertify(const Pencil<T>& pencil, const std::vector<T>& z, int64_t k,
                           const std::vector<T>& bH, int64_t p, double normB, double tolerance,
                           double iterationResidual, std::vector<T>& compressed,
                           double& certified) {
    const int64_t n = pencil.n;
    const Certificate<T> certificate(pencil, z, k, bH, p, normB);
    certified = certificate.residual(nullptr, k);
    if (!(certified <= tolerance)) {
        throw LowRankError(LowRankErrorKind::notConverged,
                           "The factor's certified relative residual " + number(certified) +
                               " misses the tolerance " + number(tolerance) +
                               " (the iteration reached " + number(iterationResidual) +
                               "); the tolerance may be below what rounding allows for this "
                               "problem.",
                           certified);
    }
    std::vector<T> g(elements(k, k));
    gram(n, k, z.data(), n, g.data());
    hermitianEigen(k, g.data(), k, true);
    // The eigenvectors of the largest first: the kept directions of rank r
    // are the first r columns.
    std::vector<T> v(elements(k, k));
    for (int64_t j = 0; j < k; ++j) {
        const T* source = g.data() + elements(k, k - 1 - j);
        std::copy(source, source + k, v.begin() + static_cast<std::ptrdiff_t>(j * k));
    }
    const double target = 0.9 * tolerance;
    int64_t low = 0, high = k;  // residual(low) misses the target; high is the answer so far
    double atHigh = certified;
    if (certified <= target) {
        while (high - low > 1) {
            const int64_t middle = low + (high - low) / 2;
            const double value = certificate.residual(v.data(), middle);
            if (value <= target) {
                high = middle;
                atHigh = value;
            } else {
                low = middle;
            }
        }
    }
    if (high < k) {
        compressed.assign(elements(n, high), T(0.0));
        gemm("N", "N", n, high, k, T(1.0), z.data(), n, v.data(), k, T(0.0), compressed.data(), n);
        certified = atHigh;
    }
    return high;
}

// y = F x or y = G x for a complex n-vector x, on a real or complex pencil.
template <typename T>
std::vector<dcomplex> applyToComplex(const Pencil<T>& pencil, bool f,
                                     const std::vector<dcomplex>& x) {
    const int64_t n = pencil.n;
    const auto apply = [&](const T* in, int64_t k, T* out) {
        if (f) {
            pencil.multiplyF(in, k, out);
        } else {
            std::fill(out, out + elements(n, k), T(0.0));
            pencil.addG(T(1.0), in, k, out);
        }
    };
    std::vector<dcomplex> y(x.size());
    if constexpr (isComplex<T>) {
        apply(x.data(), 1, y.data());
    } else {
        std::vector<double> parts(elements(n, 2)), out(parts.size());
        for (int64_t i = 0; i < n; ++i) {
            parts[i] = x[i].real();
            parts[i + n] = x[i].imag();
        }
        apply(parts.data(), 2, out.data());
        for (int64_t i = 0; i < n; ++i) y[i] = dcomplex(out[i], out[i + n]);
    }
    return y;
}

double norm2(const std::vector<dcomplex>& x) {
    double sum = 0.0;
    for (const dcomplex& v : x) sum += std::norm(v);
    return std::sqrt(sum);
}

// An eigenvalue of (F, G) in the unstable region near mu, confirmed: three
// steps of inverse iteration at mu from the probes' direction give a
// refined Ritz pair (mu', x); it counts when Re mu' > 0 beyond rounding and
// its backward error ||F x - mu' G x|| / ((||F|| + |mu'| ||G||) ||x||) is
// below 1e-10, so that (F + dF, G) has the eigenvalue mu' for a dF of that
// relative size. A shifted matrix that is singular at mu proves it too.
template <typename T>
bool confirmUnstable(ShiftAnalysis<T>& analysis, dcomplex mu, const T* probes, dcomplex& eigenvalue,
                     LowRankResult& result) {
    const Pencil<T>& pencil = analysis.pencil;
    const int64_t n = pencil.n;
    const double normF = pencil.domain == 'C' ? pencil.normA : pencil.normA + pencil.normE;
    const double normG = pencil.domain == 'C' ? pencil.normE : pencil.normA + pencil.normE;
    std::vector<dcomplex> x(elements(n)), v(x.size());
    for (int64_t i = 0; i < n; ++i) {
        x[i] = dcomplex(1.0, 0.5) * dcomplex(probes[i]) + dcomplex(probes[i + n]);
    }
    std::unique_ptr<ShiftFactorization<T>> f;
    try {
        f = std::make_unique<ShiftFactorization<T>>(analysis, -mu, false, true);
    } catch (const LowRankError& error) {
        if (error.kind != LowRankErrorKind::singular) throw;
        eigenvalue = mu;
        return true;
    }
    result.factorizationSeconds += f->factorizationSeconds;
    for (int step = 0; step < 3; ++step) {
        const std::vector<dcomplex> gx = applyToComplex(pencil, false, x);
        f->solveComplex(gx.data(), 1, v.data());
        const double size = norm2(v);
        if (!(size > 0.0) || !std::isfinite(size)) return false;
        for (int64_t i = 0; i < n; ++i) x[i] = v[i] / size;
    }
    f.reset();
    const std::vector<dcomplex> fx = applyToComplex(pencil, true, x),
                                gx = applyToComplex(pencil, false, x);
    dcomplex numerator = 0.0;
    double denominator = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        numerator += std::conj(gx[i]) * fx[i];
        denominator += std::norm(gx[i]);
    }
    if (!(denominator > 0.0)) return false;
    const dcomplex refined = numerator / denominator;
    std::vector<dcomplex> r(x.size());
    for (int64_t i = 0; i < n; ++i) r[i] = fx[i] - refined * gx[i];
    const double backward = norm2(r) / ((normF + std::abs(refined) * normG) * norm2(x));
    eigenvalue = refined;
    return refined.real() > 1e-8 * std::abs(refined) && backward <= 1e-10;
}

// The stability check on the probes after the iteration: the Ritz values
// of (F, G) on their span, and each in the unstable region confirmed or
// dismissed by confirmUnstable (at most two, the rightmost first). A
// confirmed one is refused with its eigenvalue of (A, E).
template <typename T>
void checkProbes(ShiftAnalysis<T>& analysis, const Iteration<T>& it, LowRankResult& result) {
    const Pencil<T>& pencil = analysis.pencil;
    const int64_t n = it.n;
    const T* probes = it.w.data() + elements(n, it.p);
    std::vector<T> y(probes, probes + elements(n, probeColumns));
    ProjectionWork<T> work;
    std::vector<dcomplex> ritz = ritzValues(pencil, y, probeColumns, work);
    std::vector<dcomplex> candidates;
    for (const dcomplex& mu : ritz) {
        if (std::isfinite(mu.real()) && std::isfinite(mu.imag()) && mu.real() > 0.0 &&
            (isComplex<T> || mu.imag() >= 0.0)) {
            candidates.push_back(mu);
        }
    }
    std::sort(candidates.begin(), candidates.end(),
              [](dcomplex a, dcomplex b) { return a.real() > b.real(); });
    if (candidates.size() > 2) candidates.resize(2);
    for (const dcomplex& mu : candidates) {
        dcomplex eigenvalue;
        if (!confirmUnstable(analysis, mu, probes, eigenvalue, result)) continue;
        // F x = mu G x with F = A^H, G = E^H ('C'), or F = (A - E)^H, G =
        // (A + E)^H ('D'): conj(mu), or conj((1 + mu) / (1 - mu)), is the
        // eigenvalue of (A, E).
        const dcomplex lambda = pencil.domain == 'C'
                                    ? std::conj(eigenvalue)
                                    : std::conj((1.0 + eigenvalue) / (1.0 - eigenvalue));
        throw LowRankError(LowRankErrorKind::notStable,
                           std::string(pencil.identityE ? "A" : "(A, E)") + " has the eigenvalue " +
                               complexText(lambda) +
                               (pencil.domain == 'C' ? ", with a positive real part"
                                                     : ", outside the unit circle") +
                               ", which B does not reach: the equation has no stable solution.");
    }
}

// L = Z^H (k x n) from the n x k matrix Z, in tiles, scaled by 2^-scale.
template <typename T>
void storeFactor(const std::vector<T>& z, int64_t n, int64_t k, int scale, LowRankResult& out) {
    out.rank = k;
    out.order = n;
    out.complex = isComplex<T>;
    out.factor.assign(elements(n, k) * (isComplex<T> ? 2 : 1), 0.0);
    T* l = reinterpret_cast<T*>(out.factor.data());
    constexpr int64_t tile = 64;
    for (int64_t j0 = 0; j0 < n; j0 += tile) {
        const int64_t j1 = std::min(n, j0 + tile);
        for (int64_t i = 0; i < k; ++i) {
            const T* column = z.data() + elements(n, i);
            for (int64_t j = j0; j < j1; ++j) l[i + j * k] = conjugate(column[j]);
        }
    }
    if (scale != 0 && k > 0) {
        scaleByPowerOfTwo(static_cast<int>(k), static_cast<int>(n), l, static_cast<int>(k), -scale);
        if (!allFinite(out.factor.data(), static_cast<int64_t>(out.factor.size()))) {
            throw LowRankError(LowRankErrorKind::tooLarge,
                               "The factor L overflows the double-precision range.");
        }
    }
}

// What the iteration works with beside its state: the pencil and its
// analyses, the options in force, the shift pool and the projections'
// buffers.
template <typename T>
struct Run {
    Run(const Pencil<T>& pencil, ShiftAnalysis<T>& analysis, const LowRankOptions& options,
        Clock::time_point start)
        : pencil(pencil), analysis(analysis), options(options), start(start) {}
    const Pencil<T>& pencil;
    ShiftAnalysis<T>& analysis;
    const LowRankOptions& options;
    Clock::time_point start;
    int threads = 1;
    double budget = 0.0;
    int64_t maxRank = 0;
    // The iteration's own relative residual at which it stops: half the
    // tolerance, lower where the certificate found more.
    double target = 0.0;
    // Cholesky factorizations while every one so far was definite; the
    // answer changes between batches only, so that it is the same on any
    // number of threads.
    bool cholesky = false;
    ShiftPool pool;
    std::vector<dcomplex> ritz;  // the plain batches' next shifts
    ProjectionWork<T> projection;
    std::vector<T> y;
};

[[noreturn]] void rankLimitReached(int64_t maxRank, double residual, double tolerance) {
    throw LowRankError(LowRankErrorKind::notConverged,
                       "The factor reached the rank limit of " + std::to_string(maxRank) +
                           " columns with the relative residual " + number(residual) +
                           " above the tolerance " + number(tolerance) + ".",
                       residual);
}

// Factors the batch's shifted matrices (concurrently, within the memory
// budget) and takes its shifts in order, until the residual meets the
// target.
template <typename T>
void takeBatch(Run<T>& run, const std::vector<ShiftTask>& tasks, Iteration<T>& it,
               LowRankResult& result) {
    constexpr bool realData = !isComplex<T>;
    const double tolerance = run.options.tolerance;
    double bytes = 0.0;
    for (const ShiftTask& t : tasks) {
        bytes =
            std::max(bytes, run.analysis.expectedBytes(t.tryCholesky, t.complexSolve || !realData));
    }
    const int64_t held =
        bytes > 0.0 ? std::max<int64_t>(1, static_cast<int64_t>(run.budget / bytes)) : run.threads;
    result.concurrentFactorizations = std::max<int64_t>(
        result.concurrentFactorizations,
        std::min<int64_t>({held, run.threads, static_cast<int64_t>(tasks.size())}));
    ShiftBatch<T> batch(run.analysis, tasks, run.threads, held);
    for (const ShiftTask& task : tasks) {
        const int64_t added = realData && task.shift.imag() != 0.0 ? 2 * it.p : it.p;
        if (it.columns + added > run.maxRank) rankLimitReached(run.maxRank, it.residual, tolerance);
        std::unique_ptr<ShiftFactorization<T>> f = batch.next();
        if (f->notDefinite()) run.cholesky = false;
        result.cholesky = result.cholesky && f->cholesky();
        takeShift(run.pencil, *f, it, result);
        result.factorizationSeconds += f->factorizationSeconds;
        result.solveSeconds += f->solveSeconds;
        f.reset();
        if (run.options.progress != nullptr) {
            const LowRankStep step{result.shifts, result.solves, it.residual, tolerance,
                                   seconds(run.start)};
            if (!run.options.progress(run.options.progressContext, &step)) {
                throw LowRankError(LowRankErrorKind::cancelled,
                                   "Stopped by the progress function at the relative residual " +
                                       number(it.residual) + ".",
                                   it.residual);
            }
        }
        detectStall(it.history, it.residual);
        if (it.residual <= run.target) return;
    }
}

// The iteration: batches of shifts, each followed by the projection that
// gives the next candidates, until the residual meets the target. The first
// candidates come from B, those of a continued iteration from all of Z.
template <typename T>
void iterate(Run<T>& run, Iteration<T>& it, LowRankResult& result) {
    constexpr bool realData = !isComplex<T>;
    const Pencil<T>& pencil = run.pencil;
    const bool plain = run.options.shifts == LowRankOptions::Shifts::plainBatches;
    if (it.blocks.empty()) {
        run.y.assign(it.w.begin(),
                     it.w.begin() + static_cast<std::ptrdiff_t>(elements(it.n, it.p)));
        run.ritz =
            projectionShifts(pencil, run.y, it.p, realData, pencil.symmetric, run.projection);
    } else {
        run.ritz = candidates(pencil, pencil.symmetric && run.cholesky, it, 1, true, run.y,
                              run.projection);
    }
    run.pool.add(run.ritz);
    // One BLAS thread in every factorization, on one thread or several.
    const calls::OneBlasThread oneBlasThread;
    while (it.residual > run.target) {
        std::vector<ShiftTask> tasks;
        if (plain) {
            for (const dcomplex& s : run.ritz) tasks.push_back(taskFor(s, realData, run.cholesky));
            if (tasks.empty()) noUsableShift(it.residual);
        } else {
            tasks = chooseBatch(run.pool, realData, run.cholesky, it.residual);
        }
        takeBatch(run, tasks, it, result);
        if (it.residual <= run.target) break;
        const bool realShifts = pencil.symmetric && run.cholesky;
        if (plain) {
            // The batch's own columns alone.
            run.ritz =
                candidates(pencil, realShifts, it, tasks.size(), false, run.y, run.projection);
        } else {
            run.pool.add(candidates(pencil, realShifts, it, std::max<size_t>(tasks.size(), 2), true,
                                    run.y, run.projection));
        }
    }
}

// Z in one piece, compressed, certified and stored as L scaled back.
template <typename T>
void finish(const Pencil<T>& pencil, Iteration<T>& it, const std::vector<T>& bH, double normB,
            int scale, double tolerance, LowRankResult& result) {
    std::vector<T> z;
    z.reserve(elements(it.n, it.columns));
    for (std::vector<T>& block : it.blocks) {
        z.insert(z.end(), block.begin(), block.end());
        std::vector<T>().swap(block);  // released once copied
    }
    std::vector<T> compressed;
    double certified = 0.0;
    int64_t rank = 0;
    try {
        rank = compressAndCertify(pencil, z, it.columns, bH, it.p, normB, tolerance, it.residual,
                                  compressed, certified);
    } catch (const LowRankError&) {
        it.blocks.assign(1, std::move(z));  // Z as one block, for a continued iteration
        throw;
    }
    result.residual = certified;
    if (rank < it.columns) {
        std::vector<T>().swap(z);
        storeFactor(compressed, it.n, rank, scale, result);
    } else {
        storeFactor(z, it.n, rank, scale, result);
    }
}

template <typename T>
LowRankResult solveLowRank(char domain, const SparseMatrixView& given,
                           const SparseMatrixView* givenE, const SecondOrderView* secondOrder,
                           const DenseMatrixView& b, const LowRankOptions& options) {
    const auto start = Clock::now();
    // A second-order model's first-order A and E, which its parts hold.
    std::shared_ptr<const SecondOrderParts<T>> parts;
    SparseMatrixView firstOrderA, firstOrderE;
    if (secondOrder != nullptr) {
        parts = makeSecondOrderParts<T>(secondOrder->mass, secondOrder->damping,
                                        secondOrder->stiffness, secondOrder->transposed);
        firstOrderA = parts->a();
        firstOrderE = parts->e();
    }
    const SparseMatrixView& a = parts ? firstOrderA : given;
    const SparseMatrixView* e = parts ? &firstOrderE : givenE;
    const int64_t n = a.columns, p = b.rows;
    LowRankResult result;
    result.order = n;
    result.complex = isComplex<T>;

    int scale = 0;
    const std::vector<T> bH = scaledConjugateTransposeOfB<T>(b, scale);
    const double normB = n == 0 || p == 0 ? 0.0 : squaredNorm(n, p, bH.data());
    if (normB == 0.0) {
        // B = 0: X = 0 solves the equation exactly.
        result.seconds = seconds(start);
        return result;
    }
    // A zero A ('C') or E leaves the equation without a solution (B^H B = 0
    // in 'C'; in 'D' with E = 0 a negative definite X on B's range).
    if ((domain == 'C' && allZero(a.values, valueCount(a))) ||
        (e != nullptr && allZero(e->values, valueCount(*e)))) {
        throw LowRankError(
            LowRankErrorKind::singular,
            std::string(e != nullptr && allZero(e->values, valueCount(*e)) ? "E" : "A") +
                " is zero: the equation is singular and has no solution.");
    }

    CholmodCommon cholmod;
    Pencil<T> pencil = makePencil<T>(domain, a, e, cholmod.get());
    pencil.secondOrder = parts;
    ShiftAnalysis<T> analysis(pencil);
    Run<T> run(pencil, analysis, options, start);
    run.threads = options.threads > 0 ? options.threads
                                      : static_cast<int>(std::thread::hardware_concurrency());
    // Where the BLAS is not known to be safe to call from several threads,
    // one thread factors.
    if (gramcholBlasIsThreadSafe() == 0) run.threads = 1;
    run.threads = std::max(run.threads, 1);
    run.budget = options.memoryBudget > 0.0 ? options.memoryBudget : defaultMemoryBudget();
    run.maxRank = options.maxRank > 0 ? options.maxRank : defaultMaxRank(p);
    run.cholesky = !isComplex<T> && pencil.symmetric;
    result.threads = run.threads;
    result.cholesky = run.cholesky;

    Iteration<T> it;
    it.n = n;
    it.p = p;
    const double w0Scale = domain == 'D' ? std::sqrt(2.0) : 1.0;
    it.w.assign(elements(n, it.width()), T(0.0));
    for (size_t i = 0; i < bH.size(); ++i) it.w[i] = w0Scale * bH[i];
    fillProbes(n, it.w.data() + bH.size());
    normalizeProbes(n, it.w.data() + bH.size());
    it.normW0 = normB * w0Scale * w0Scale;

    run.target = options.tolerance / 2;
    iterate(run, it, result);
    checkProbes(analysis, it, result);
    // Where rounding in the solves lets the iteration's residual run below
    // the certified one, the iteration goes on once to a lower target before
    // the factor is refused.
    for (int attempt = 0;; ++attempt) {
        result.iterationResidual = it.residual;
        // Released before the compression and the certificate, which need
        // the most memory.
        std::vector<T>().swap(run.y);
        run.projection = ProjectionWork<T>();
        try {
            finish(pencil, it, bH, normB, scale, options.tolerance, result);
            break;
        } catch (const LowRankError& error) {
            if (error.kind != LowRankErrorKind::notConverged || attempt == 1 ||
                !std::isfinite(error.residual) || !(error.residual > 0.0)) {
                throw;
            }
            run.target =
                std::min(run.target / 10, run.target * 0.45 * options.tolerance / error.residual);
            iterate(run, it, result);
        }
    }
    result.seconds = seconds(start);
    return result;
}

}  // namespace

int64_t defaultMaxRank(int64_t p) { return std::max<int64_t>(1000, 50 * p); }

double defaultMemoryBudget() {
    const double physical =
        static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
    return std::min(physical > 0.0 ? physical / 4 : 1e30, 4.0 * 1024 * 1024 * 1024);
}

const char* lowRankErrorIdentifier(LowRankErrorKind kind) {
    switch (kind) {
        case LowRankErrorKind::invalidArgument:
        case LowRankErrorKind::nonFinite:
        case LowRankErrorKind::tooLarge:
            return ownErrors::invalidArgument.identifier;
        case LowRankErrorKind::singular:
            return ownErrors::singular.identifier;
        case LowRankErrorKind::notStable:
            return ownErrors::unstableSystem.identifier;
        case LowRankErrorKind::notConverged:
            return ownErrors::notConverged.identifier;
        case LowRankErrorKind::cancelled:
            return ownErrors::cancelled.identifier;
        case LowRankErrorKind::outOfMemory:
            return ownErrors::outOfMemory.identifier;
        case LowRankErrorKind::libraryFailure:
            break;
    }
    return ownErrors::unexpectedFailure.identifier;
}

namespace {

// The checks of B and the options for an order n, and the call of the
// solver in the data's arithmetic.
LowRankResult checkAndSolve(char domain, int64_t n, const SparseMatrixView& a,
                            const SparseMatrixView* e, const SecondOrderView* secondOrder,
                            const DenseMatrixView& b, const LowRankOptions& options, bool complex) {
    if (b.rows < 0 || b.columns != n) {
        refuse("B must be p x n with n = " + std::to_string(n) + " columns like A; got B of " +
               shape(b.rows, b.columns) + ".");
    }
    if (b.rows > 0 && n > 0 && b.values == nullptr) refuse("B has no values.");
    if (!(options.tolerance > 0.0 && options.tolerance < 1.0)) {
        refuse("The tolerance must lie between 0 and 1; got " + number(options.tolerance) + ".");
    }
    if (options.maxRank < 0) refuse("The rank limit must be positive.");
    if (options.threads < 0) refuse("The thread count must not be negative.");
    if (!(options.memoryBudget >= 0.0) || !std::isfinite(options.memoryBudget)) {
        refuse("The memory budget must be a positive number of bytes.");
    }
    const int64_t p = b.rows;
    if (n > int32Max || p > int32Max - probeColumns) {
        throw LowRankError(LowRankErrorKind::tooLarge, "Matrices are too large.");
    }
    // Dense steps see up to 2 maxRank + p columns as 32-bit integers.
    const int64_t rankLimit = (int32Max - p - probeColumns) / 2;
    const int64_t maxRank = options.maxRank > 0 ? options.maxRank : defaultMaxRank(p);
    if (maxRank > rankLimit) {
        throw LowRankError(LowRankErrorKind::tooLarge,
                           "The rank limit " + std::to_string(maxRank) + " is too large: at most " +
                               std::to_string(rankLimit) +
                               " columns fit the 32-bit integers of LAPACK.");
    }
    if (!allFinite(b.values, b.rows * b.columns * (b.complex ? 2 : 1))) {
        throw LowRankError(LowRankErrorKind::nonFinite, "A, E and B must not contain Inf or NaN.");
    }
    try {
        return complex || b.complex ? solveLowRank<dcomplex>(domain, a, e, secondOrder, b, options)
                                    : solveLowRank<double>(domain, a, e, secondOrder, b, options);
    } catch (const std::bad_alloc&) {
        throw LowRankError(LowRankErrorKind::outOfMemory,
                           "Out of memory: the problem needs more memory than is available.");
    }
}

}  // namespace

LowRankResult lowRankFactor(char domain, const SparseMatrixView& a, const SparseMatrixView* e,
                            const DenseMatrixView& b, const LowRankOptions& options) {
    if (domain != 'C' && domain != 'D') refuse("Domain must be 'C' or 'D'.");
    checkSparse(a, "A");
    if (a.rows != a.columns) refuse("A must be square; got A of " + shape(a.rows, a.columns) + ".");
    const int64_t n = a.columns;
    if (e != nullptr) {
        checkSparse(*e, "E");
        if (e->rows != n || e->columns != n) {
            refuse("E must be n x n = " + shape(n, n) + " like A; got E of " +
                   shape(e->rows, e->columns) + ".");
        }
    }
    if (!allFinite(a.values, valueCount(a)) ||
        (e != nullptr && !allFinite(e->values, valueCount(*e)))) {
        throw LowRankError(LowRankErrorKind::nonFinite, "A, E and B must not contain Inf or NaN.");
    }
    return checkAndSolve(domain, n, a, e, nullptr, b, options,
                         a.complex || (e != nullptr && e->complex));
}

LowRankResult lowRankSecondOrderFactor(char domain, const SecondOrderView& model,
                                       const DenseMatrixView& b, const LowRankOptions& options) {
    if (domain != 'C' && domain != 'D') refuse("Domain must be 'C' or 'D'.");
    const int64_t m = model.mass.columns;
    const SparseMatrixView* parts[3] = {&model.mass, &model.damping, &model.stiffness};
    const char* names[3] = {"M", "D", "K"};
    bool complex = false;
    for (int k = 0; k < 3; ++k) {
        checkSparse(*parts[k], names[k]);
        if (parts[k]->rows != m || parts[k]->columns != m) {
            refuse(std::string("M, D and K must be m x m of one order; got M of ") +
                   shape(model.mass.rows, m) + ", D of " +
                   shape(model.damping.rows, model.damping.columns) + " and K of " +
                   shape(model.stiffness.rows, model.stiffness.columns) + ".");
        }
        if (!allFinite(parts[k]->values, valueCount(*parts[k]))) {
            throw LowRankError(LowRankErrorKind::nonFinite,
                               "M, D, K and B must not contain Inf or NaN.");
        }
        complex = complex || parts[k]->complex;
    }
    if (m > int32Max / 2) throw LowRankError(LowRankErrorKind::tooLarge, "Matrices are too large.");
    return checkAndSolve(domain, 2 * m, SparseMatrixView{}, nullptr, &model, b, options, complex);
}
