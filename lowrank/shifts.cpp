#include "lowrank/shifts.h"

#include <cmath>
#include <limits>

namespace {

// log |(z - p) / (z + conj(p))|; -inf at z = p.
double logFactor(dcomplex z, dcomplex p) {
    return std::log(std::abs(z - p)) - std::log(std::abs(z + std::conj(p)));
}

// V^H M V for the m x m matrix M and the m x r matrix V.
template <typename T>
std::vector<T> congruence(int64_t m, int64_t r, const T* M, const T* V) {
    std::vector<T> mv(static_cast<size_t>(m * r)), result(static_cast<size_t>(r * r));
    gemm("N", "N", m, r, m, T(1.0), M, m, V, m, T(0.0), mv.data(), m);
    gemm("C", "N", r, r, m, T(1.0), V, m, mv.data(), m, T(0.0), result.data(), r);
    return result;
}

// The eigenvalues of (Q^H F Q, Q^H G Q) for an orthonormal basis Q = Y V of
// the span of the columns of y, the small matrix V (kept x rank) left in
// the work for an extension. The projection is V^H (Y^H F Y) V: the
// pencil's products and the long products act on Y, whose Gram matrix is at
// hand, and Q is formed only for an extension.
template <typename T>
std::vector<dcomplex> projectedEigenvalues(const Pencil<T>& pencil, std::vector<T>& y,
                                           int64_t columns, ProjectionWork<T>& work, int64_t& kept,
                                           int64_t& rank) {
    const int64_t n = pencil.n;
    const size_t length = static_cast<size_t>(n);
    // Columns of unit length, so that a small residual's columns count.
    kept = 0;
    for (int64_t j = 0; j < columns; ++j) {
        T* column = y.data() + static_cast<size_t>(j) * length;
        double sum = 0.0;
        for (size_t i = 0; i < length; ++i) sum += squaredModulus(column[i]);
        if (!(sum > 0.0) || !std::isfinite(sum)) continue;
        const double scale = 1.0 / std::sqrt(sum);
        T* target = y.data() + static_cast<size_t>(kept) * length;
        for (size_t i = 0; i < length; ++i) target[i] = column[i] * scale;
        ++kept;
    }
    rank = 0;
    if (kept == 0) return {};
    const size_t small = static_cast<size_t>(kept * kept);
    std::vector<T> yy(small);
    gram(n, kept, y.data(), n, yy.data());
    work.vectors = yy;
    const std::vector<double> d = hermitianEigen(kept, work.vectors.data(), kept, true);
    // Directions the columns determine to about 1e-5 relative accuracy or
    // better; the rest would only add rounding to the projected pencil.
    const double floor = 1e-10 * d.back();
    int64_t first = 0;
    while (first < kept && !(d[first] > floor)) ++first;
    rank = kept - first;
    for (int64_t j = first; j < kept; ++j) {
        const double scale = 1.0 / std::sqrt(d[j]);
        T* v = work.vectors.data() + static_cast<size_t>(j * kept);
        for (int64_t i = 0; i < kept; ++i) v[i] *= scale;
    }
    work.vectors.erase(work.vectors.begin(),
                       work.vectors.begin() + static_cast<std::ptrdiff_t>(first * kept));
    // Y^H A^H Y, and Y^H E^H Y (Y^H Y without E).
    const size_t size = length * static_cast<size_t>(kept);
    work.product.resize(size);
    std::vector<T> ya(small), ye(small);
    pencil.multiplyAH(y.data(), kept, work.product.data());
    gemm("C", "N", kept, kept, n, T(1.0), y.data(), n, work.product.data(), n, T(0.0), ya.data(),
         kept);
    if (pencil.identityE) {
        ye = yy;
    } else {
        pencil.multiplyEH(y.data(), kept, work.product.data());
        gemm("C", "N", kept, kept, n, T(1.0), y.data(), n, work.product.data(), n, T(0.0),
             ye.data(), kept);
    }
    // F = A^H, G = E^H ('C'); F = (A - E)^H, G = (A + E)^H ('D').
    std::vector<T> yf(ya), yg(ye);
    if (pencil.domain == 'D') {
        for (size_t i = 0; i < small; ++i) {
            yf[i] = ya[i] - ye[i];
            yg[i] = ya[i] + ye[i];
        }
    }
    std::vector<T> h = congruence(kept, rank, yf.data(), work.vectors.data());
    std::vector<T> e = congruence(kept, rank, yg.data(), work.vectors.data());
    return pencilEigenvalues(rank, h.data(), e.data());
}

}  // namespace

template <typename T>
std::vector<dcomplex> projectionShifts(const Pencil<T>& pencil, std::vector<T>& y, int64_t q,
                                       bool realData, bool realShifts, ProjectionWork<T>& work) {
    const int64_t n = pencil.n;
    int64_t columns = q;
    std::vector<dcomplex> shifts;
    constexpr int extensions = 2;
    for (int attempt = 0; attempt <= extensions && shifts.empty(); ++attempt) {
        int64_t kept = 0, rank = 0;
        const std::vector<dcomplex> ritz =
            projectedEigenvalues(pencil, y, columns, work, kept, rank);
        for (const dcomplex& value : ritz) {
            dcomplex s = std::conj(value);
            if (!std::isfinite(s.real()) || !std::isfinite(s.imag())) continue;
            if (s.real() > 0.0) s = -std::conj(s);
            if (realShifts) s = s.real();
            // On the imaginary axis (to rounding) a shift removes nothing.
            if (!(s.real() < -1e-8 * std::abs(s))) continue;
            if (realData && s.imag() < 0.0) continue;
            shifts.push_back(s);
        }
        if (!shifts.empty() || rank == 0) break;
        // [Q, F Q]: one step of a Krylov space further.
        const size_t size = static_cast<size_t>(n) * static_cast<size_t>(rank);
        std::vector<T> space(2 * size);
        gemm("N", "N", n, rank, kept, T(1.0), y.data(), n, work.vectors.data(), kept, T(0.0),
             space.data(), n);
        pencil.multiplyF(space.data(), rank, space.data() + size);
        y.swap(space);
        columns = 2 * rank;
    }
    return shifts;
}

template <typename T>
std::vector<dcomplex> ritzValues(const Pencil<T>& pencil, std::vector<T>& y, int64_t q,
                                 ProjectionWork<T>& work) {
    int64_t kept = 0, rank = 0;
    return projectedEigenvalues(pencil, y, q, work, kept, rank);
}

template std::vector<dcomplex> ritzValues(const Pencil<double>&, std::vector<double>&, int64_t,
                                          ProjectionWork<double>&);
template std::vector<dcomplex> ritzValues(const Pencil<dcomplex>&, std::vector<dcomplex>&, int64_t,
                                          ProjectionWork<dcomplex>&);
template std::vector<dcomplex> projectionShifts(const Pencil<double>&, std::vector<double>&,
                                                int64_t, bool, bool, ProjectionWork<double>&);
template std::vector<dcomplex> projectionShifts(const Pencil<dcomplex>&, std::vector<dcomplex>&,
                                                int64_t, bool, bool, ProjectionWork<dcomplex>&);

void ShiftPool::add(const std::vector<dcomplex>& candidates) {
    for (const dcomplex& c : candidates) {
        double value = 0.0;
        for (const dcomplex& p : used_) value += logFactor(c, p);
        candidates_.push_back(c);
        logModulus_.push_back(value);
    }
}

void ShiftPool::use(dcomplex shift) {
    used_.push_back(shift);
    for (size_t i = 0; i < candidates_.size(); ++i)
        logModulus_[i] += logFactor(candidates_[i], shift);
}

bool ShiftPool::best(dcomplex& shift) const {
    double largest = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < candidates_.size(); ++i) {
        if (logModulus_[i] > largest) {
            largest = logModulus_[i];
            shift = candidates_[i];
        }
    }
    return largest > -std::numeric_limits<double>::infinity();
}
