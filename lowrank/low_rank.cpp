#include "lowrank/low_rank.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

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

void checkSparse(const SparseMatrixView& m, const char* name) {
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

bool allFinite(const double* values, int64_t count) {
    for (int64_t k = 0; k < count; ++k) {
        if (!std::isfinite(values[k])) return false;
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

// The independent residual of X = Z Z^H, from Z, A, E and B alone: with M
// = [F Z, G Z, W0] and its QR factorization M = Q R, the left-hand side
// F X G^H + G X F^H + W0 W0^H is M J M^H = Q (R J R^H) Q^H, J = [0 I 0;
// I 0 0; 0 0 I]. For 'C', F = A^H, G = E^H and W0 = B^H. For 'D' the
// Cayley form F = (A - E)^H, G = (A + E)^H, W0 = sqrt(2) B^H, whose
// left-hand side is twice the discrete one, with A - E and A + E formed
// entry by entry: where X lies mostly on modes near the unit circle, A^H X A
// and E^H X E nearly cancel, and forming them apart would lose the residual
// to rounding. Its 2-norm over ||W0^H W0||_2.
template <typename T>
double certifiedResidual(const Pencil<T>& pencil, const std::vector<T>& z, int64_t k,
                         const std::vector<T>& bH, int64_t p, double normB) {
    const int64_t n = pencil.n, m = 2 * k + p;
    std::vector<T> M(elements(n, m));
    double scale = 1.0;
    if (pencil.domain == 'C') {
        pencil.multiplyAH(z.data(), k, M.data());
        pencil.multiplyEH(z.data(), k, M.data() + elements(n, k));
    } else {
        pencil.multiplyDifferenceH(z.data(), k, M.data(), M.data() + elements(n, k));
        scale = 2.0;
    }
    T* w0 = M.data() + elements(n, 2 * k);
    const double w0Scale = std::sqrt(scale);
    for (size_t i = 0; i < bH.size(); ++i) w0[i] = w0Scale * bH[i];
    qrInPlace(n, m, M.data(), n);
    const int64_t r = std::min(n, m);
    // R (r x m) and R J (r x m).
    std::vector<T> R(elements(r, m), T(0.0)), RJ(R.size(), T(0.0));
    for (int64_t j = 0; j < m; ++j) {
        for (int64_t i = 0; i <= std::min(j, r - 1); ++i) R[i + j * r] = M[i + j * n];
    }
    M = std::vector<T>();
    for (int64_t j = 0; j < m; ++j) {
        const int64_t source = j < k ? j + k : j < 2 * k ? j - k : j;
        for (int64_t i = 0; i < r; ++i) RJ[i + j * r] = R[i + source * r];
    }
    std::vector<T> S(elements(r, r));
    gemm("N", "C", r, r, m, T(1.0), RJ.data(), r, R.data(), r, T(0.0), S.data(), r);
    return hermitianNorm(r, S.data(), r) / (scale * normB);
}

// L = Z^H (k x n) from the n x k matrix Z, in tiles.
template <typename T>
void storeConjugateTransposed(const std::vector<T>& z, int64_t n, int64_t k, LowRankResult& out) {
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
}

template <typename T>
LowRankResult solveLowRank(char domain, const SparseMatrixView& a, const SparseMatrixView* e,
                           const DenseMatrixView& b, const LowRankOptions& options) {
    const auto start = Clock::now();
    constexpr bool realData = !isComplex<T>;
    const int64_t n = a.columns, p = b.rows;
    LowRankResult result;
    result.order = n;
    result.complex = isComplex<T>;

    // B^H (n x p) and ||B^H B||_2.
    std::vector<T> bH(elements(n, p));
    for (int64_t j = 0; j < p; ++j) {
        for (int64_t i = 0; i < n; ++i) bH[i + j * n] = conjugate(elementOf<T>(b, j, i));
    }
    const double normB = n == 0 ? 0.0 : squaredNorm(n, p, bH.data());
    if (n == 0 || p == 0 || normB == 0.0) {
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return result;  // X = 0: the empty factor
    }

    CholmodCommon cholmod;
    const Pencil<T> pencil = makePencil<T>(domain, a, e, cholmod.get());
    ShiftedSolver<T> solver(pencil, true);
    const double w0Scale = domain == 'D' ? std::sqrt(2.0) : 1.0;
    std::vector<T> w(bH);
    for (T& value : w) value *= w0Scale;
    const double normW0 = normB * w0Scale * w0Scale;
    const double tolerance = options.tolerance;
    const int64_t maxRank = options.maxRank > 0 ? options.maxRank : std::max<int64_t>(1000, 50 * p);

    ShiftPool pool;
    // The projections' space, and their buffers, kept across the steps.
    ProjectionWork<T> projection;
    std::vector<T> y(w);
    pool.add(projectionShifts(pencil, y, p, realData, pencil.symmetric, projection));
    // The factor Z (n x columns) in the blocks of its steps.
    std::vector<std::vector<T>> blocks;
    int64_t columns = 0;
    std::vector<double> history;
    double residual = 1.0;
    constexpr int64_t stallWindow = 60;
    constexpr double growthLimit = 1e10;
    std::vector<T> v, update;
    std::vector<dcomplex> wc, vc;  // the complex solve of a pair
    while (residual > tolerance / 2) {
        if (pool.empty()) {
            throw LowRankError(LowRankErrorKind::notConverged,
                               "No usable shift: the projected pencil has no eigenvalue off the "
                               "imaginary axis, so the equation is probably singular or not "
                               "stable (relative residual " +
                                   number(residual) + ").",
                               residual);
        }
        const dcomplex s = pool.best();
        const bool pair = realData && s.imag() != 0.0;
        const int64_t added = pair ? 2 * p : p;
        if (columns + added > maxRank) {
            throw LowRankError(LowRankErrorKind::notConverged,
                               "The factor reached the rank limit of " + std::to_string(maxRank) +
                                   " columns with the relative residual " + number(residual) +
                                   " above the tolerance " + number(tolerance) + ".",
                               residual);
        }
        std::vector<T> block(elements(n, added));
        update.assign(elements(n, p), T(0.0));
        if constexpr (realData) {
            if (pair) {
                // The pair (s, conj(s)) in real arithmetic, from one complex solve.
                wc.assign(w.begin(), w.end());
                vc.resize(wc.size());
                solver.solveComplex(s, wc.data(), p, vc.data());
                const double g = 2.0 * std::sqrt(-s.real()), d = s.real() / s.imag();
                const double second = g * std::sqrt(d * d + 1.0);
                for (size_t i = 0; i < vc.size(); ++i) {
                    const double re = vc[i].real() + d * vc[i].imag();
                    update[i] = re;
                    block[i] = g * re;
                    block[i + vc.size()] = second * vc[i].imag();
                }
                pencil.addG(g * g, update.data(), p, w.data());
                pool.use(s);
                pool.use(std::conj(s));
                result.shiftValues.push_back(s);
                result.shiftValues.push_back(std::conj(s));
            }
        }
        if (!pair) {
            v.assign(elements(n, p), T(0.0));
            if constexpr (realData) {
                solver.solveReal(s.real(), w.data(), p, v.data());
            } else {
                solver.solveComplex(s, w.data(), p, v.data());
            }
            const dcomplex used = realData ? dcomplex(s.real()) : s;
            const double scale = std::sqrt(-2.0 * used.real());
            for (size_t i = 0; i < v.size(); ++i) block[i] = scale * v[i];
            pencil.addG(T(-2.0 * used.real()), v.data(), p, w.data());
            pool.use(used);
            result.shiftValues.push_back(used);
        }
        result.shifts += pair ? 2 : 1;
        ++result.solves;
        if (!allFinite(reinterpret_cast<const double*>(block.data()),
                       static_cast<int64_t>(block.size()) * (isComplex<T> ? 2 : 1))) {
            throw LowRankError(LowRankErrorKind::notConverged,
                               "The iteration produced Inf or NaN: a shifted matrix is nearly "
                               "singular, so the equation is probably not stable.",
                               residual);
        }
        blocks.push_back(std::move(block));
        columns += added;
        residual = squaredNorm(n, p, w.data()) / normW0;
        history.push_back(residual);
        if (options.progress != nullptr) {
            options.progress(options.progressContext, result.shifts, residual);
        }
        if (!std::isfinite(residual) || residual > growthLimit) {
            throw LowRankError(LowRankErrorKind::notConverged,
                               "The residual grew to " + number(residual) +
                                   " times its initial size: the equation is probably not "
                                   "stable.",
                               residual);
        }
        const int64_t steps = static_cast<int64_t>(history.size());
        if (steps > stallWindow) {
            const auto split = history.end() - stallWindow;
            const double before = *std::min_element(history.begin(), split);
            const double recent = *std::min_element(split, history.end());
            if (recent > 0.9 * before) {
                throw LowRankError(
                    LowRankErrorKind::notConverged,
                    "The residual stalled at " + number(before) + " over the last " +
                        std::to_string(stallWindow) +
                        " shifts: the equation is probably not stable, or nearly singular.",
                    before);
            }
        }
        if (residual <= tolerance / 2) break;
        // New candidates from the newest two steps' columns and the residual factor.
        const size_t newest = blocks.size();
        y.clear();
        for (size_t i = newest >= 2 ? newest - 2 : 0; i < newest; ++i) {
            y.insert(y.end(), blocks[i].begin(), blocks[i].end());
        }
        y.insert(y.end(), w.begin(), w.end());
        pool.add(projectionShifts(pencil, y, static_cast<int64_t>(y.size() / elements(n)), realData,
                                  pencil.symmetric && solver.cholesky(), projection));
    }
    result.iterationResidual = residual;
    result.cholesky = solver.cholesky();
    result.factorizationSeconds = solver.factorizationSeconds;
    result.solveSeconds = solver.solveSeconds;

    // Released before the compression and the certificate, which need the most memory.
    std::vector<T>().swap(y);
    projection = ProjectionWork<T>();

    // Z in one piece, each block released once copied.
    std::vector<T> z;
    z.reserve(elements(n, columns));
    for (std::vector<T>& block : blocks) {
        z.insert(z.end(), block.begin(), block.end());
        std::vector<T>().swap(block);
    }

    // Compression: X = Z Z^H = (Z V) diag(sigma^2) (Z V)^H for the
    // eigenvectors V of Z^H Z. Dropping the directions whose sigma^2 sum is
    // at most delta changes X by at most delta in norm and the residual by
    // at most c delta, c = 2 ||A|| ||E|| ('C') or ||A||^2 + ||E||^2 ('D'):
    // delta is chosen so that this takes at most a quarter of the tolerance.
    const double c = domain == 'C' ? 2.0 * pencil.normA * pencil.normE
                                   : pencil.normA * pencil.normA + pencil.normE * pencil.normE;
    const double budget = tolerance / 4 * normB / c;
    std::vector<T> g(elements(columns, columns));
    gram(n, columns, z.data(), n, g.data());
    const std::vector<double> sigma2 = hermitianEigen(columns, g.data(), columns, true);
    int64_t dropped = 0;
    double droppedSum = 0.0;
    while (dropped < columns &&
           (sigma2[dropped] <= 0.0 || droppedSum + sigma2[dropped] <= budget)) {
        droppedSum += std::max(sigma2[dropped], 0.0);
        ++dropped;
    }
    const int64_t rank = columns - dropped;
    std::vector<T> compressed;
    if (rank < columns) {
        // The kept eigenvectors, largest first.
        std::vector<T> kept(elements(columns, rank));
        for (int64_t j = 0; j < rank; ++j) {
            const T* source = g.data() + elements(columns, columns - 1 - j);
            std::copy(source, source + columns,
                      kept.begin() + static_cast<std::ptrdiff_t>(j * columns));
        }
        compressed.assign(elements(n, rank), T(0.0));
        gemm("N", "N", n, rank, columns, T(1.0), z.data(), n, kept.data(), columns, T(0.0),
             compressed.data(), n);
    }
    const std::vector<T>& candidate = rank < columns ? compressed : z;
    double certified = certifiedResidual(pencil, candidate, rank, bH, p, normB);
    int64_t finalRank = rank;
    if (!(certified <= tolerance) && rank < columns) {
        // Rounding in the compression can cost more than its bound where
        // ||A|| ||E|| is large; the uncompressed factor may still meet it.
        const double uncompressed = certifiedResidual(pencil, z, columns, bH, p, normB);
        if (uncompressed < certified || !(certified == certified)) {
            certified = uncompressed;
            finalRank = columns;
        }
    }
    if (!(certified <= tolerance)) {
        throw LowRankError(LowRankErrorKind::notConverged,
                           "The factor's certified relative residual " + number(certified) +
                               " misses the tolerance " + number(tolerance) +
                               " (the iteration reached " + number(residual) +
                               "); the tolerance may be below what rounding allows for this "
                               "problem.",
                           certified);
    }
    result.residual = certified;
    if (finalRank == rank && rank < columns) {
        std::vector<T>().swap(z);
        storeConjugateTransposed(compressed, n, rank, result);
    } else {
        std::vector<T>().swap(compressed);
        storeConjugateTransposed(z, n, finalRank, result);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

}  // namespace

const char* lowRankErrorIdentifier(LowRankErrorKind kind) {
    switch (kind) {
        case LowRankErrorKind::invalidArgument:
        case LowRankErrorKind::nonFinite:
        case LowRankErrorKind::tooLarge:
            return "gramchol:lowrank:InputArguments";
        case LowRankErrorKind::singular:
            return "gramchol:lowrank:Singular";
        case LowRankErrorKind::notConverged:
            return "gramchol:lowrank:NotConverged";
        case LowRankErrorKind::outOfMemory:
            return "gramchol:lowrank:OutOfMemory";
        case LowRankErrorKind::libraryFailure:
            break;
    }
    return "gramchol:lowrank:UnexpectedFailure";
}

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
    if (b.rows < 0 || b.columns != n) {
        refuse("B must be p x n with n = " + std::to_string(n) + " columns like A; got B of " +
               shape(b.rows, b.columns) + ".");
    }
    if (b.rows > 0 && n > 0 && b.values == nullptr) refuse("B has no values.");
    if (!(options.tolerance > 0.0 && options.tolerance < 1.0)) {
        refuse("The tolerance must lie between 0 and 1; got " + number(options.tolerance) + ".");
    }
    if (options.maxRank < 0) refuse("The rank limit must not be negative.");
    const int64_t p = b.rows;
    const int64_t maxRank = options.maxRank > 0 ? options.maxRank : std::max<int64_t>(1000, 50 * p);
    // Dense steps see n, p and up to 2 maxRank + p columns as 32-bit integers.
    if (n > int32Max || p > int32Max || maxRank > (int32Max - p) / 2) {
        throw LowRankError(LowRankErrorKind::tooLarge, "Matrices are too large.");
    }
    if (!allFinite(a.values, valueCount(a)) ||
        (e != nullptr && !allFinite(e->values, valueCount(*e))) ||
        !allFinite(b.values, b.rows * b.columns * (b.complex ? 2 : 1))) {
        throw LowRankError(LowRankErrorKind::nonFinite, "A, E and B must not contain Inf or NaN.");
    }
    try {
        const bool complex = a.complex || (e != nullptr && e->complex) || b.complex;
        return complex ? solveLowRank<dcomplex>(domain, a, e, b, options)
                       : solveLowRank<double>(domain, a, e, b, options);
    } catch (const std::bad_alloc&) {
        throw LowRankError(LowRankErrorKind::outOfMemory,
                           "Out of memory: the problem needs more memory than is available.");
    }
}
