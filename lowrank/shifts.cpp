#include "lowrank/shifts.h"

#include <cmath>
#include <limits>

namespace {

// log |(z - p) / (z + conj(p))|; -inf at z = p.
double logFactor(dcomplex z, dcomplex p) {
    return std::log(std::abs(z - p)) - std::log(std::abs(z + std::conj(p)));
}

// The eigenvalues of (Q^H F Q, Q^H G Q) for an orthonormal basis Q of the
// span of the columns of y, and in q the basis for an extension.
template <typename T>
std::vector<dcomplex> ritzValues(const Pencil<T>& pencil, std::vector<T>& y, int64_t columns,
                                 std::vector<T>& basis, std::vector<T>& fBasis, int64_t& rank) {
    const int64_t n = pencil.n;
    const size_t length = static_cast<size_t>(n);
    // Columns of unit length, so that a small residual's columns count.
    int64_t kept = 0;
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
    std::vector<T> g(static_cast<size_t>(kept * kept));
    gram(n, kept, y.data(), n, g.data());
    const std::vector<double> d = hermitianEigen(kept, g.data(), kept, true);
    // Directions the columns determine to about 1e-5 relative accuracy or
    // better; the rest would only add rounding to the projected pencil.
    const double floor = 1e-10 * d.back();
    int64_t first = 0;
    while (first < kept && !(d[first] > floor)) ++first;
    rank = kept - first;
    for (int64_t j = first; j < kept; ++j) {
        const double scale = 1.0 / std::sqrt(d[j]);
        T* v = g.data() + static_cast<size_t>(j * kept);
        for (int64_t i = 0; i < kept; ++i) v[i] *= scale;
    }
    basis.assign(length * static_cast<size_t>(rank), T(0.0));
    gemm("N", "N", n, rank, kept, T(1.0), y.data(), n, g.data() + first * kept, kept, T(0.0),
         basis.data(), n);
    fBasis.assign(basis.size(), T(0.0));
    std::vector<T> gBasis(basis.size(), T(0.0));
    pencil.multiplyF(basis.data(), rank, fBasis.data());
    pencil.addG(T(1.0), basis.data(), rank, gBasis.data());
    std::vector<T> h(static_cast<size_t>(rank * rank)), e(h.size());
    gemm("C", "N", rank, rank, n, T(1.0), basis.data(), n, fBasis.data(), n, T(0.0), h.data(),
         rank);
    gemm("C", "N", rank, rank, n, T(1.0), basis.data(), n, gBasis.data(), n, T(0.0), e.data(),
         rank);
    return pencilEigenvalues(rank, h.data(), e.data());
}

}  // namespace

template <typename T>
std::vector<dcomplex> projectionShifts(const Pencil<T>& pencil, const T* y, int64_t q,
                                       bool realData, bool realShifts) {
    const size_t length = static_cast<size_t>(pencil.n);
    std::vector<T> space(y, y + length * static_cast<size_t>(q));
    std::vector<T> basis, fBasis;
    int64_t columns = q;
    std::vector<dcomplex> shifts;
    constexpr int extensions = 2;
    for (int attempt = 0; attempt <= extensions && shifts.empty(); ++attempt) {
        int64_t rank = 0;
        const std::vector<dcomplex> ritz = ritzValues(pencil, space, columns, basis, fBasis, rank);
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
        space = basis;
        space.insert(space.end(), fBasis.begin(), fBasis.end());
        columns = 2 * rank;
    }
    return shifts;
}

template std::vector<dcomplex> projectionShifts(const Pencil<double>&, const double*, int64_t, bool,
                                                bool);
template std::vector<dcomplex> projectionShifts(const Pencil<dcomplex>&, const dcomplex*, int64_t,
                                                bool, bool);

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

dcomplex ShiftPool::best() const {
    size_t best = 0;
    double largest = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < candidates_.size(); ++i) {
        if (logModulus_[i] > largest) {
            largest = logModulus_[i];
            best = i;
        }
    }
    return candidates_[best];
}
