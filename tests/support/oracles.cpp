#include "tests/support/oracles.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using Elements = std::vector<dcomplex>;

const double kInf = std::numeric_limits<double>::infinity();
const double kEps = std::numeric_limits<double>::epsilon();

size_t squared(int n) { return static_cast<size_t>(n) * static_cast<size_t>(n); }

double frobenius(int rows, int columns, const dcomplex* m) {
    if (rows == 0 || columns == 0) return 0.0;
    return zlange("F", &rows, &columns, m, &rows, nullptr);
}

// c = op(a) op(b) for n x n matrices.
Elements product(const char* ta, const char* tb, int n, const Elements& a, const Elements& b) {
    Elements c(squared(n));
    const dcomplex one(1.0, 0.0), zero(0.0, 0.0);
    zgemm(ta, tb, &n, &n, &n, &one, a.data(), &n, b.data(), &n, &zero, c.data(), &n);
    return c;
}

// B^H B for a p x n B.
Elements gramOfRows(int n, int p, const dcomplex* b) {
    Elements c(squared(n), 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            for (int r = 0; r < p; ++r)
                c[static_cast<size_t>(j) * n + i] += std::conj(b[static_cast<size_t>(i) * p + r]) *
                                                     b[static_cast<size_t>(j) * p + r];
    return c;
}

void requireDomain(char domain) {
    if (domain != 'C' && domain != 'D')
        throw std::invalid_argument(std::string("oracle: domain must be C or D, not ") + domain);
}

// X = sum over k of (M^H)^k W M^k, the solution of M^H X M - X = -W for a
// spectral radius of M below 1, by squaring: X <- X + M^H X M, M <- M M.
// NaN when the sum does not settle.
Elements smithSum(int n, Elements m, Elements x) {
    for (int step = 0; step < 100; ++step) {
        const Elements term = product("C", "N", n, m, product("N", "N", n, x, m));
        for (size_t i = 0; i < x.size(); ++i) x[i] += term[i];
        const double termNorm = frobenius(n, n, term.data());
        if (termNorm <= 0.25 * kEps * frobenius(n, n, x.data())) return x;
        m = product("N", "N", n, m, m);
    }
    return Elements(x.size(), dcomplex(std::nan(""), 0.0));
}

// The triangular operators, K vec(X) = vec(T^H X + X T) ("C") or
// vec(T^H X T - X) ("D"); solves K y = v (adjoint false) or K^H y = v in
// place, v holding an n x n matrix.
void solveTriangular(char domain, bool adjoint, int n, const Elements& t, dcomplex* v) {
    if (domain == 'C') {
        const lapack_int plus = 1;
        double scale = 1.0;
        lapack_int info = 0;
        // T^H Y + Y T = V, or for K^H: T Y + Y T^H = V. ZTRSYL takes dot
        // products along rows of T and Y, and OpenBLAS 0.3.21's ZDOTU and
        // ZDOTC read one stride past the last element of a strided vector:
        // copies with n spare elements keep that read inside them.
        const size_t spare = static_cast<size_t>(n);
        Elements tPadded(t), y(v, v + squared(n));
        tPadded.resize(squared(n) + spare);
        y.resize(squared(n) + spare);
        ztrsyl(adjoint ? "N" : "C", adjoint ? "C" : "N", &plus, &n, &n, tPadded.data(), &n,
               tPadded.data(), &n, y.data(), &n, &scale, &info);
        for (size_t i = 0; i < squared(n); ++i) v[i] = y[i] / scale;
        return;
    }
    // T^H Y T - Y = V is Smith's sum with W = -V; K^H swaps T and T^H.
    Elements w(v, v + squared(n));
    for (dcomplex& z : w) z = -z;
    Elements m = t;
    if (adjoint)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                m[static_cast<size_t>(j) * n + i] = std::conj(t[static_cast<size_t>(i) * n + j]);
    const Elements y = smithSum(n, m, w);
    std::copy(y.begin(), y.end(), v);
}

// v <- K v (adjoint false) or K^H v, v holding an n x n matrix.
void applyTriangular(char domain, bool adjoint, int n, const Elements& t, dcomplex* v) {
    const Elements x(v, v + squared(n));
    // "C": T^H X + X T, K^H: T X + X T^H; "D": T^H X T - X, K^H: T X T^H - X.
    const char* left = adjoint ? "N" : "C";
    const char* right = adjoint ? "C" : "N";
    Elements result;
    if (domain == 'C') {
        result = product(left, "N", n, t, x);
        const Elements second = product("N", right, n, x, t);
        for (size_t i = 0; i < result.size(); ++i) result[i] += second[i];
    } else {
        result = product(left, "N", n, t, product("N", right, n, x, t));
        for (size_t i = 0; i < result.size(); ++i) result[i] -= x[i];
    }
    std::copy(result.begin(), result.end(), v);
}

// The 1-norm of an n^2 x n^2 operator from its products apply(adjoint, v).
template <typename Apply>
double estimateNorm1(int n, const Apply& apply) {
    const int order = n * n;
    Elements v(order), x(order);
    double estimate = 0.0;
    lapack_int kase = 0, save[3] = {0, 0, 0};
    do {
        zlacn2_(&order, v.data(), x.data(), &estimate, &kase, save);
        if (kase != 0) apply(kase == 2, x.data());
    } while (kase != 0);
    return estimate;
}

}  // namespace

OracleSolution kroneckerSolve(char domain, int n, int p, const dcomplex* a, const dcomplex* e,
                              const dcomplex* b) {
    requireDomain(domain);
    if (n < 0 || n > kroneckerMaxOrder)
        throw std::invalid_argument("kroneckerSolve: order " + std::to_string(n) + " outside 0.." +
                                    std::to_string(kroneckerMaxOrder));
    OracleSolution solution;
    solution.n = n;
    if (n == 0) return solution;

    const auto at = [n](const dcomplex* m, int i, int j) {
        return m[static_cast<size_t>(j) * n + i];
    };
    const auto eAt = [&](int i, int j) {
        return e != nullptr ? at(e, i, j) : dcomplex(i == j ? 1.0 : 0.0, 0.0);
    };
    // Row (i, j) of K vec(X) = vec(L X R) sums R(l, j) L(i, k) X(k, l).
    const int order = n * n;
    Elements k(squared(order));
    for (int l = 0; l < n; ++l)
        for (int kk = 0; kk < n; ++kk)
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const dcomplex first = domain == 'C' ? eAt(l, j) * std::conj(at(a, kk, i))
                                                         : at(a, l, j) * std::conj(at(a, kk, i));
                    const dcomplex second = domain == 'C' ? at(a, l, j) * std::conj(eAt(kk, i))
                                                          : -eAt(l, j) * std::conj(eAt(kk, i));
                    k[static_cast<size_t>(l * n + kk) * order + (j * n + i)] = first + second;
                }

    solution.x = gramOfRows(n, p, b);
    for (dcomplex& z : solution.x) z = -z;

    const double norm = zlange("1", &order, &order, k.data(), &order, nullptr);
    std::vector<lapack_int> pivots(order);
    const lapack_int one = 1;
    lapack_int info = 0;
    zgesv_(&order, &one, k.data(), &order, pivots.data(), solution.x.data(), &order, &info);
    if (info != 0) {
        solution.x.assign(squared(n), dcomplex(std::nan(""), 0.0));
        solution.condition = kInf;
        return solution;
    }
    double reciprocal = 0.0;
    Elements work(2 * static_cast<size_t>(order));
    std::vector<double> rwork(2 * static_cast<size_t>(order));
    zgecon("1", &order, k.data(), &order, &norm, &reciprocal, work.data(), rwork.data(), &info);
    solution.condition = reciprocal > 0.0 ? 1.0 / reciprocal : kInf;
    return solution;
}

OracleSolution kroneckerSolve(char domain, int n, int p, const double* a, const double* e,
                              const double* b) {
    const Elements ac(a, a + squared(n)), bc(b, b + static_cast<size_t>(p) * n);
    const Elements ec = e != nullptr ? Elements(e, e + squared(n)) : Elements();
    return kroneckerSolve(domain, n, p, ac.data(), e != nullptr ? ec.data() : nullptr, bc.data());
}

OracleSolution kroneckerSolve(char domain, const Matrix& a, const Matrix* e, const Matrix& b) {
    const bool hasE = e != nullptr && e->columns > 0;
    const Elements az = interleaved(a), bz = interleaved(b);
    const Elements ez = hasE ? interleaved(*e) : Elements();
    return kroneckerSolve(domain, a.rows, b.rows, az.data(), hasE ? ez.data() : nullptr, bz.data());
}

OracleSolution triangularSolve(char domain, int n, int p, const dcomplex* t, const dcomplex* b) {
    requireDomain(domain);
    OracleSolution solution;
    solution.n = n;
    if (n == 0) return solution;

    Elements upper(t, t + squared(n));
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) upper[static_cast<size_t>(j) * n + i] = 0.0;

    solution.x = gramOfRows(n, p, b);
    for (dcomplex& z : solution.x) z = -z;
    solveTriangular(domain, false, n, upper, solution.x.data());

    // ||K||_1 and ||K^-1||_1 by LAPACK's estimator, on products with K and
    // K^H and on solves with them.
    const double normK = estimateNorm1(
        n, [&](bool adjoint, dcomplex* v) { applyTriangular(domain, adjoint, n, upper, v); });
    const double inverseNorm = estimateNorm1(
        n, [&](bool adjoint, dcomplex* v) { solveTriangular(domain, adjoint, n, upper, v); });
    solution.condition = std::isfinite(inverseNorm) ? normK * inverseNorm : kInf;
    return solution;
}

OracleSolution schurSolve(char domain, const Matrix& a, const Matrix& b) {
    int n = a.rows, p = b.rows;
    if (n == 0) return triangularSolve(domain, 0, p, nullptr, nullptr);
    Elements t = interleaved(a), q(t.size()), w(n), work(static_cast<size_t>(8) * n);
    std::vector<double> rwork(n);
    int sdim = 0, info = 0, lwork = 8 * n;
    zgees("V", "N", nullptr, &n, t.data(), &n, &sdim, w.data(), q.data(), &n, work.data(), &lwork,
          rwork.data(), nullptr, &info);
    if (info != 0) throw std::runtime_error("schurSolve: ZGEES failed");
    const Elements bz = interleaved(b);
    Elements bq(static_cast<size_t>(p) * n);
    const dcomplex one = 1.0, zero = 0.0;
    if (p > 0) zgemm("N", "N", &p, &n, &n, &one, bz.data(), &p, q.data(), &n, &zero, bq.data(), &p);
    OracleSolution solution = triangularSolve(domain, n, p, t.data(), bq.data());
    solution.x = product("N", "C", n, product("N", "N", n, q, solution.x), q);
    return solution;
}

double oracleDistance(const OracleSolution& oracle, const dcomplex* u) {
    const int n = oracle.n;
    if (n == 0) return 0.0;
    const Elements factor(u, u + squared(n));
    Elements difference = product("C", "N", n, factor, factor);
    for (size_t i = 0; i < difference.size(); ++i) difference[i] -= oracle.x[i];
    const double distance = frobenius(n, n, difference.data());
    const double bound = kEps * oracle.condition * frobenius(n, n, oracle.x.data());
    if (std::isnan(distance) || std::isnan(bound)) return std::nan("");
    if (distance == 0.0) return 0.0;
    return bound > 0.0 ? distance / bound : kInf;
}

double oracleDistance(const OracleSolution& oracle, const double* u) {
    const Elements uc(u, u + squared(oracle.n));
    return oracleDistance(oracle, uc.data());
}

double oracleDistance(const OracleSolution& oracle, const Matrix& u) {
    const Elements uz = interleaved(u);
    return oracleDistance(oracle, uz.data());
}
