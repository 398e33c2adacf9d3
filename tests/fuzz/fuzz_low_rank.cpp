#include "tests/fuzz/fuzz_low_rank.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "common/fortran.h"
#include "lowrank/low_rank.h"
#include "tests/fuzz/fuzz_matrices.h"

namespace {

using namespace fuzz;

// A matrix in the solver's compressed-column form (every element, zeros
// left out), holding its arrays.
struct Sparse {
    std::vector<int64_t> starts{0}, rows;
    std::vector<double> values;
    SparseMatrixView view;
};

Sparse sparseOf(const Matrix& m) {
    Sparse s;
    for (int32_t c = 0; c < m.columns; ++c) {
        for (int32_t r = 0; r < m.rows; ++r) {
            const dcomplex x = get(m, r, c);
            if (x == 0.0) continue;
            s.rows.push_back(r);
            s.values.push_back(x.real());
            if (m.complex) s.values.push_back(x.imag());
        }
        s.starts.push_back(static_cast<int64_t>(s.rows.size()));
    }
    s.view = {m.rows, m.columns, s.starts.data(), s.rows.data(), s.values.data(), m.complex};
    return s;
}

struct LowRankCall {
    std::ostringstream description;
    char domain = 'C';
    Matrix a, e, b;  // b unscaled
    bool hasE = false, complex = false;
    int exponent = 0;  // B is scaled by 2^exponent
};

LowRankCall generate(uint64_t seed, uint64_t index) {
    Rng rng(fuzzCallSeed(seed, index));
    LowRankCall call;
    call.domain = chance(rng, 0.5) ? 'C' : 'D';
    const int32_t n = uniformInt(rng, 1, 30), p = uniformInt(rng, 1, 3);
    call.complex = chance(rng, 0.3);
    call.hasE = chance(rng, 0.4);
    static constexpr Shape shapes[] = {Shape::general, Shape::tridiagonal, Shape::diagonal,
                                       Shape::upperTriangular};
    const Shape shape = pick(rng, shapes);
    if (call.hasE) {
        call.a = structuredStable(call.domain, n, draw(rng), structureOf(shape));
        keepShape(call.a, shape);
        call.e = nearIdentity(n, draw(rng));
        keepShape(call.e, shapeOfE(shape));
        if (call.complex) {
            makeComplex(call.a);
            makeComplex(call.e);
        }
    } else {
        call.a = stableMatrix(rng, call.domain, n, call.complex, shape);
        if (call.complex) makeComplex(call.a);
    }
    call.b = randomMatrix(p, n, draw(rng), call.complex);
    // 2^exponent B keeps every element of B normal: from the smallest
    // element near the bottom of the range to the largest near the top,
    // half the time within 60 binades of one end.
    double smallest = std::numeric_limits<double>::max(), largest = 0.0;
    for (int32_t c = 0; c < n; ++c)
        for (int32_t r = 0; r < p; ++r) {
            const dcomplex x = get(call.b, r, c);
            for (const double part : {x.real(), x.imag()})
                if (part != 0.0) {
                    smallest = std::min(smallest, std::abs(part));
                    largest = std::max(largest, std::abs(part));
                }
        }
    const int low = -1021 - std::ilogb(smallest), high = 1022 - std::ilogb(largest);
    const double u = uniform(rng, 0.0, 1.0);
    call.exponent = u < 0.25  ? uniformInt(rng, low, low + 60)
                    : u < 0.5 ? uniformInt(rng, high - 60, high)
                    : u < 0.6 ? 0
                              : uniformInt(rng, low, high);
    call.description << "low-rank: " << call.domain << (call.complex ? " complex" : " real")
                     << " n=" << n << " p=" << p << (call.hasE ? " with E" : "") << ", "
                     << shapeName(shape) << " A; B times 2^" << call.exponent;
    return call;
}

Matrix scaled(Matrix m, int exponent) {
    for (double& x : m.real) x = std::ldexp(x, exponent);
    for (double& x : m.imag) x = std::ldexp(x, exponent);
    return m;
}

LowRankResult solveLowRank(const LowRankCall& call, const Matrix& b) {
    const Sparse a = sparseOf(call.a);
    Sparse e;
    if (call.hasE) e = sparseOf(call.e);
    const std::vector<dcomplex> z = interleaved(b);
    std::vector<double> values;
    for (const dcomplex& x : z) {
        values.push_back(x.real());
        if (call.complex) values.push_back(x.imag());
    }
    const DenseMatrixView bView{b.rows, b.columns, values.data(), call.complex};
    LowRankOptions options;
    options.threads = 1;
    return lowRankFactor(call.domain, a.view, call.hasE ? &e.view : nullptr, bView, options);
}

// The factor as a complex k x n matrix, times 2^exponent.
std::vector<dcomplex> factorOf(const LowRankResult& r, int exponent) {
    std::vector<dcomplex> l(static_cast<size_t>(r.rank * r.order));
    for (size_t i = 0; i < l.size(); ++i) {
        const dcomplex x =
            r.complex ? dcomplex(r.factor[2 * i], r.factor[2 * i + 1]) : dcomplex(r.factor[i]);
        l[i] = dcomplex(std::ldexp(x.real(), exponent), std::ldexp(x.imag(), exponent));
    }
    return l;
}

// X = L^H L for L (k x n).
std::vector<dcomplex> gramOf(int k, int n, const std::vector<dcomplex>& l) {
    std::vector<dcomplex> x(static_cast<size_t>(n) * n);
    const dcomplex one = 1.0, zero = 0.0;
    if (k > 0) zgemm("C", "N", &n, &n, &k, &one, l.data(), &k, l.data(), &k, &zero, x.data(), &n);
    return x;
}

double frobenius(const std::vector<dcomplex>& m) {
    double sum = 0.0;
    for (const dcomplex& x : m) sum += std::norm(x);
    return std::sqrt(sum);
}

// ||R||_F for X: A^H X E + E^H X A + B^H B ("C") or A^H X A - E^H X E +
// B^H B ("D").
double residualNorm(const LowRankCall& call, const std::vector<dcomplex>& x) {
    int n = call.a.columns, p = call.b.rows;
    const std::vector<dcomplex> a = interleaved(call.a), b = interleaved(call.b);
    std::vector<dcomplex> e(static_cast<size_t>(n) * n, 0.0);
    if (call.hasE) {
        e = interleaved(call.e);
    } else {
        for (int i = 0; i < n; ++i) e[static_cast<size_t>(i) * n + i] = 1.0;
    }
    const dcomplex one = 1.0, zero = 0.0, minusOne = -1.0;
    std::vector<dcomplex> r(x.size()), xa(x.size()), xe(x.size());
    zgemm("C", "N", &n, &n, &p, &one, b.data(), &p, b.data(), &p, &zero, r.data(), &n);
    zgemm("N", "N", &n, &n, &n, &one, x.data(), &n, a.data(), &n, &zero, xa.data(), &n);
    zgemm("N", "N", &n, &n, &n, &one, x.data(), &n, e.data(), &n, &zero, xe.data(), &n);
    if (call.domain == 'C') {
        zgemm("C", "N", &n, &n, &n, &one, a.data(), &n, xe.data(), &n, &one, r.data(), &n);
        zgemm("C", "N", &n, &n, &n, &one, e.data(), &n, xa.data(), &n, &one, r.data(), &n);
    } else {
        zgemm("C", "N", &n, &n, &n, &one, a.data(), &n, xa.data(), &n, &one, r.data(), &n);
        zgemm("C", "N", &n, &n, &n, &minusOne, e.data(), &n, xe.data(), &n, &one, r.data(), &n);
    }
    return frobenius(r);
}

}  // namespace

std::string describeLowRankFuzzCall(uint64_t seed, uint64_t index) {
    return generate(seed, index).description.str();
}

FuzzOutcome runLowRankFuzzCall(uint64_t seed, uint64_t index) {
    const LowRankCall call = generate(seed, index);
    FuzzOutcome outcome;
    outcome.description = call.description.str();
    outcome.residual = std::numeric_limits<double>::quiet_NaN();
    const int32_t n = call.a.columns;
    const double tolerance = LowRankOptions().tolerance;

    LowRankResult reference;
    try {
        reference = solveLowRank(call, call.b);
    } catch (const LowRankError& error) {
        outcome.finding = std::string("the unscaled problem was refused: ") + error.what();
        return outcome;
    }
    const auto binadesOf = [](const LowRankResult& result, int exponent) {
        double largest = 0.0;
        for (const double x : result.factor) largest = std::max(largest, std::abs(x));
        return exponent + std::log2(largest);
    };
    // A refusal as too large is due where 2^exponent L reaches the top of
    // the range.
    const bool representable = binadesOf(reference, call.exponent) < 1022.0;

    LowRankResult r;
    try {
        r = solveLowRank(call, scaled(call.b, call.exponent));
    } catch (const LowRankError& error) {
        outcome.identifier = lowRankErrorIdentifier(error.kind);
        outcome.message = error.what();
        if (representable || error.kind != LowRankErrorKind::tooLarge)
            outcome.finding = "B times 2^" + std::to_string(call.exponent) +
                              " was refused: " + outcome.identifier + " / " + outcome.message;
        return outcome;
    }
    outcome.returned = true;
    if (r.order != n) return outcome.finding = "a factor of the wrong order", outcome;
    if (r.rank <= 0) return outcome.finding = "an empty factor for a nonzero B", outcome;
    for (const double x : r.factor)
        if (!std::isfinite(x)) return outcome.finding = "a non-finite factor element", outcome;
    // The factor is judged in full when its largest element lies 2^60 above
    // the subnormal range (the elements it loses there lie below 2^-60 of
    // it); below, for its form alone.
    if (!(binadesOf(r, 0) > -962.0)) return outcome;

    // The factor scaled back, exactly, and judged with the unscaled B: as
    // ||R||_F <= sqrt(n) ||R||_2 and ||B^H B||_2 <= ||B||_F^2, a factor that
    // meets the tolerance has ||R||_F <= sqrt(n) tol ||B||_F^2.
    const std::vector<dcomplex> l = factorOf(r, -call.exponent);
    const std::vector<dcomplex> x = gramOf(static_cast<int>(r.rank), n, l);
    double normB = 0.0;
    for (const dcomplex& v : interleaved(call.b)) normB += std::norm(v);
    outcome.residual = residualNorm(call, x) / normB;
    outcome.residualJudged = true;
    const double bound = std::sqrt(static_cast<double>(n)) * tolerance;
    if (!(outcome.residual <= bound)) {
        std::ostringstream text;
        text << "relative residual " << outcome.residual << " (Frobenius) above " << bound;
        outcome.finding = text.str();
        return outcome;
    }
    // The same solution as for the unscaled B, to the accuracy that both
    // certified residuals allow on these well-conditioned problems.
    const std::vector<dcomplex> x0 =
        gramOf(static_cast<int>(reference.rank), n, factorOf(reference, 0));
    std::vector<dcomplex> difference(x.size());
    for (size_t i = 0; i < x.size(); ++i) difference[i] = x[i] - x0[i];
    const double distance = frobenius(difference) / frobenius(x0);
    if (!(distance <= 1e-6)) {
        std::ostringstream text;
        text << "X differs from the unscaled problem's by " << distance << " (relative)";
        outcome.finding = text.str();
    }
    return outcome;
}
