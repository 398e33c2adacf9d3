#include "core/certificate.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "common/residual_threshold.h"
#include "core/scaling.h"

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
// Stands for the exponent of a term that is exactly zero.
constexpr int kAbsent = std::numeric_limits<int>::min() / 4;
// Real degrees of freedom of the estimate's vectors.
constexpr int kDegrees = 16;
// A block of vectors is scaled by at most 2^kStepLimit before a product,
// so that no Gaussian element comes near the subnormal range.
constexpr int kStepLimit = 900;
// The exact value copies an operand whose norm lies within 2^+-kUnscaledRange
// as it stands (and scales the others to norms in [1, 2)): its products of
// up to four such operands, summed over at most 2^62 terms, stay within
// 2^+-470 of one, far from overflow and from the subnormal range.
constexpr int kUnscaledRange = 100;
// A plain sum of squares (by DDOT) within 2^+-kPlainSquaresRange is the
// sum itself to rounding: no square overflowed, and the squares that
// underflowed, each below 2^-1022, add less than 2^-990 to it.
constexpr int kPlainSquaresRange = 800;
const lapack_int kUnitStride = 1;

template <typename T>
constexpr bool isComplex = std::is_same<T, dcomplex>::value;

// The library routine of each element type.
double frobenius(int m, int n, const double* x) { return dlange("F", &m, &n, x, &m, nullptr); }
double frobenius(int m, int n, const dcomplex* x) { return zlange("F", &m, &n, x, &m, nullptr); }
double hermitianFrobenius(int n, const double* x) { return dlansy("F", "U", &n, x, &n, nullptr); }
double hermitianFrobenius(int n, const dcomplex* x) { return zlanhe("F", "U", &n, x, &n, nullptr); }
void copy(int m, int n, const double* a, int lda, double* b, int ldb) {
    dlacpy("A", &m, &n, a, &lda, b, &ldb);
}
void copy(int m, int n, const dcomplex* a, int lda, dcomplex* b, int ldb) {
    zlacpy("A", &m, &n, a, &lda, b, &ldb);
}
template <typename T>
void copy(int m, int n, const T* a, int lda, T* b) {
    copy(m, n, a, lda, b, m);
}
const char* adjoint(double) { return "T"; }
const char* adjoint(dcomplex) { return "C"; }
// x (n x k, leading dimension ldx) := op(u) x, u upper triangular.
void triangularProduct(const char* trans, int n, int k, const double* u, int ldu, double* x,
                       int ldx) {
    const double one = 1.0;
    dtrmm("L", "U", trans, "N", &n, &k, &one, u, &ldu, x, &ldx);
}
void triangularProduct(const char* trans, int n, int k, const dcomplex* u, int ldu, dcomplex* x,
                       int ldx) {
    const dcomplex one = 1.0;
    ztrmm("L", "U", trans, "N", &n, &k, &one, u, &ldu, x, &ldx);
}
// c := alpha op(a) b + beta c, a (m x l, or l x m when transposed).
void product(const char* trans, int m, int k, int l, double alpha, const double* a, int lda,
             const double* b, double beta, double* c) {
    dgemm(trans, "N", &m, &k, &l, &alpha, a, &lda, b, &l, &beta, c, &m);
}
void product(const char* trans, int m, int k, int l, double alpha, const dcomplex* a, int lda,
             const dcomplex* b, double beta, dcomplex* c) {
    const dcomplex za = alpha, zb = beta;
    zgemm(trans, "N", &m, &k, &l, &za, a, &lda, b, &l, &zb, c, &m);
}
// c (m x k, leading dimension ldc) := a^H b + beta c, a (l x m) and b
// (l x k) with leading dimensions lda and ldb.
void adjointProduct(int m, int k, int l, const double* a, int lda, const double* b, int ldb,
                    double beta, double* c, int ldc) {
    const double one = 1.0;
    dgemm("T", "N", &m, &k, &l, &one, a, &lda, b, &ldb, &beta, c, &ldc);
}
void adjointProduct(int m, int k, int l, const dcomplex* a, int lda, const dcomplex* b, int ldb,
                    double beta, dcomplex* c, int ldc) {
    const dcomplex one = 1.0, zb = beta;
    zgemm("C", "N", &m, &k, &l, &one, a, &lda, b, &ldb, &zb, c, &ldc);
}
// c := alpha a^H a + beta c (upper triangle), a (k x n).
void gram(int n, int k, double alpha, const double* a, double beta, double* c) {
    dsyrk("U", "T", &n, &k, &alpha, a, &k, &beta, c, &n);
}
void gram(int n, int k, double alpha, const dcomplex* a, double beta, dcomplex* c) {
    zherk("U", "C", &n, &k, &alpha, a, &k, &beta, c, &n);
}
// c := alpha (v^H w + w^H v) (upper triangle), v and w n x n.
void symmetricSum(int n, double alpha, const double* v, const double* w, double* c) {
    const double zero = 0.0;
    dsyr2k("U", "T", &n, &n, &alpha, v, &n, w, &n, &zero, c, &n);
}
void symmetricSum(int n, double alpha, const dcomplex* v, const dcomplex* w, dcomplex* c) {
    const dcomplex za = alpha;
    const double zero = 0.0;
    zher2k("U", "C", &n, &n, &za, v, &n, w, &n, &zero, c, &n);
}
void axpy(int64_t count, double alpha, const double* x, double* y) {
    for (int64_t i = 0; i < count; ++i) y[i] += alpha * x[i];
}
void axpy(int64_t count, double alpha, const dcomplex* x, dcomplex* y) {
    for (int64_t i = 0; i < count; ++i) y[i] += alpha * x[i];
}

void sumOfSquares(int count, const double* x, double* scale, double* sumsq) {
    dlassq_(&count, x, &kUnitStride, scale, sumsq);
}
void sumOfSquares(int count, const dcomplex* x, double* scale, double* sumsq) {
    zlassq_(&count, x, &kUnitStride, scale, sumsq);
}

// A Frobenius norm as mantissa 2^-k ||M|| in [1, 2) and exponent k (0 and
// kAbsent for a zero matrix; a NaN mantissa when M holds Inf or NaN), from
// LAPACK's scaled sums of squares, so that a norm beyond the largest double
// is still found.
struct ScaledNorm {
    double mantissa = 0.0;
    int exponent = kAbsent;
    bool finite() const { return std::isfinite(mantissa); }
};

// The norm of a positive finite value.
ScaledNorm normOfValue(double value) {
    ScaledNorm norm;
    const int k = std::ilogb(value);
    norm.mantissa = std::ldexp(value, -k);
    norm.exponent = k;
    return norm;
}

template <typename T>
ScaledNorm scaledNorm(int rows, int cols, const T* m, int ld) {
    // Contiguous elements of moderate size: one plain sum of squares, which
    // costs a fraction of the scaled one (Inf or NaN fail the test too).
    const int64_t reals = (isComplex<T> ? 2 : 1) * static_cast<int64_t>(rows) * cols;
    if (ld == rows && reals > 0 && reals <= std::numeric_limits<lapack_int>::max()) {
        const auto count = static_cast<lapack_int>(reals);
        const double* x = reinterpret_cast<const double*>(m);
        const double sum = ddot_(&count, x, &kUnitStride, x, &kUnitStride);
        if (sum >= std::ldexp(1.0, -kPlainSquaresRange) &&
            sum <= std::ldexp(1.0, kPlainSquaresRange))
            return normOfValue(std::sqrt(sum));
    }
    double scale = 0.0, sumsq = 1.0;
    for (int c = 0; c < cols && rows > 0; ++c)
        sumOfSquares(rows, m + static_cast<std::ptrdiff_t>(c) * ld, &scale, &sumsq);
    ScaledNorm norm;
    if (!std::isfinite(scale) || !std::isfinite(sumsq)) {
        norm.mantissa = std::nan("");
        norm.exponent = 0;
        return norm;
    }
    if (!(scale > 0.0) || !(sumsq > 0.0)) return norm;
    // ||M|| = scale sqrt(sumsq) = 2^ks (scale 2^-ks) sqrt(sumsq).
    const int ks = std::ilogb(scale);
    norm = normOfValue(std::ldexp(scale, -ks) * std::sqrt(sumsq));
    norm.exponent += ks;
    return norm;
}

// The Frobenius norm of a matrix of moderate size (rows x cols, leading
// dimension rows).
template <typename T>
double plainNorm(int rows, int cols, const T* m) {
    const ScaledNorm norm = scaledNorm(rows, cols, m, rows);
    return norm.exponent == kAbsent ? 0.0 : std::ldexp(norm.mantissa, norm.exponent);
}

// The data, with the norms of its operands.
template <typename T>
struct Operands {
    bool continuous;
    int n, p;
    const T *a, *e, *b, *u;
    ScaledNorm normA, normE, normB, normU;
    int kA = 0, kE = 0, kB = 0, kUs = 0, kU = 0;
    // The exact value's copies 2^-c M of A, E, B and U, and eU, the power
    // of two that makes the copy of U the factor 2^uExponent U.
    int cA = 0, cE = 0, cB = 0, cU = 0, eU = 0;

    Operands(bool c, int n_, int p_, const T* a_, const T* e_, const T* b_, const T* u_, int uExp)
        : continuous(c), n(n_), p(p_), a(a_), e(e_), b(b_), u(u_) {
        normA = scaledNorm(n, n, a, n);
        if (e != nullptr) {
            normE = scaledNorm(n, n, e, n);
        } else {
            normE.mantissa = 1.0;  // the identity counts with norm 1
            normE.exponent = 0;
        }
        if (p > 0) normB = scaledNorm(p, n, b, p);
        normU = scaledNorm(n, n, u, n);
        kA = normA.exponent;
        kE = normE.exponent;
        kB = normB.exponent;
        kUs = normU.exponent;
        kU = kUs == kAbsent ? kAbsent : kUs + uExp;
        cA = copyExponent(kA);
        cE = copyExponent(kE);
        cB = copyExponent(kB);
        cU = copyExponent(kUs);
        eU = cU + uExp;
    }
    static int copyExponent(int k) { return k == kAbsent || std::abs(k) <= kUnscaledRange ? 0 : k; }
    bool hasE() const { return e != nullptr; }
    bool finite() const {
        return normA.finite() && normE.finite() && normB.finite() && normU.finite();
    }
    // The value for a zero factor or non-finite data, when it is one of them.
    bool settled(double* value) const {
        if (!finite()) {
            *value = std::nan("");
            return true;
        }
        if (normU.exponent != kAbsent) return false;
        *value = normB.exponent != kAbsent ? std::numeric_limits<double>::infinity() : 0.0;
        return true;
    }
};

// The powers of two of the residual's terms and of the denominator's, and
// the weight 2^(k - top) of each, top the largest of them.
struct TermPowers {
    int first = kAbsent, second = kAbsent, rhs = kAbsent, top = 0;
    double weight(int k) const { return k == kAbsent ? 0.0 : std::ldexp(1.0, k - top); }
};

template <typename T>
TermPowers termPowers(const Operands<T>& d) {
    TermPowers t;
    if (d.continuous) {
        t.first = d.kA == kAbsent ? kAbsent : 2 * d.kU + d.kA + d.kE;  // A^H X E (and its adjoint)
    } else {
        t.first = d.kA == kAbsent ? kAbsent : 2 * (d.kU + d.kA);  // A^H X A
        t.second = 2 * (d.kU + d.kE);                             // E^H X E
    }
    t.rhs = d.kB == kAbsent ? kAbsent : 2 * d.kB;
    t.top = std::max({t.first, t.second, t.rhs});
    return t;
}

// eps times the denominator for ||X|| = 2^(2 kU) normXs, in units of 2^top.
template <typename T>
double denominator(const Operands<T>& d, const TermPowers& t, double normXs) {
    const double as = d.normA.mantissa, es = d.normE.mantissa, bs = d.normB.mantissa;
    const double terms =
        d.continuous ? t.weight(t.first) * 2.0 * as * es * normXs + t.weight(t.rhs) * bs * bs
                     : (t.weight(t.first) * as * as + t.weight(t.second) * es * es) * normXs +
                           t.weight(t.rhs) * bs * bs;
    return kEps * terms;
}

double ratio(double numerator, double denominator) {
    if (std::isnan(numerator) || std::isnan(denominator)) return std::nan("");
    if (numerator == 0.0) return 0.0;
    return denominator > 0.0 ? numerator / denominator : std::numeric_limits<double>::infinity();
}

// destination (rows x cols, leading dimension destinationLd) = 2^-k source
// (leading dimension sourceLd): exact, as powers of two are, but where a
// result is subnormal, far below the size that matters here.
template <typename T>
void scaledCopy(int rows, int cols, const T* source, int sourceLd, int k, T* destination,
                int destinationLd) {
    copy(rows, cols, source, sourceLd, destination, destinationLd);
    if (k != 0 && k != kAbsent) scaleByPowerOfTwo(rows, cols, destination, destinationLd, -k);
}
template <typename T>
void scaledCopy(int rows, int cols, const T* source, int sourceLd, int k, T* destination) {
    scaledCopy(rows, cols, source, sourceLd, k, destination, rows);
}

// A block of the caller's work, given back when it goes out of scope; none
// for a zero count.
struct Block {
    double* data;
    const CertificateScratch& scratch;
    Block(const CertificateScratch& s, int64_t count)
        : data(count > 0 ? s.grab(s.context, count) : nullptr), scratch(s) {}
    ~Block() {
        if (data != nullptr) scratch.release(scratch.context, data);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
};

// The exact value works on the copies Uc, Ac, Ec and Bc (Operands: 2^-cM M,
// and U = 2^eU Uc): the terms' powers of two for them, and eps times the
// denominator in units of 2^top for ||X|| = 2^(2 eU) ||Uc^H Uc||.
template <typename T>
TermPowers copyTermPowers(const Operands<T>& d) {
    TermPowers t;
    if (d.continuous) {
        t.first = d.kA == kAbsent ? kAbsent : 2 * d.eU + d.cA + d.cE;  // Ac^H Xc Ec
    } else {
        t.first = d.kA == kAbsent ? kAbsent : 2 * (d.eU + d.cA);  // Ac^H Xc Ac
        t.second = 2 * (d.eU + d.cE);                             // Ec^H Xc Ec
    }
    t.rhs = d.kB == kAbsent ? kAbsent : 2 * d.cB;
    t.top = std::max({t.first, t.second, t.rhs});
    return t;
}

template <typename T>
double copyDenominator(const Operands<T>& d, const TermPowers& t, double normXc) {
    const double as = d.normA.mantissa, es = d.normE.mantissa, bs = d.normB.mantissa;
    const int kX = 2 * d.eU - t.top;  // ||X|| = 2^(kX + top) normXc
    double terms = 0.0;
    if (d.continuous) {
        if (d.kA != kAbsent) terms += std::ldexp(2.0 * as * es * normXc, d.kA + d.kE + kX);
    } else {
        if (d.kA != kAbsent) terms += std::ldexp(as * as * normXc, 2 * d.kA + kX);
        terms += std::ldexp(es * es * normXc, 2 * d.kE + kX);
    }
    if (d.kB != kAbsent) terms += std::ldexp(bs * bs, 2 * d.kB - t.top);
    return kEps * terms;
}

// x (rows x cols, leading dimension ld) := -x.
template <typename T>
void negate(int rows, int cols, T* x, int ld) {
    for (int c = 0; c < cols; ++c)
        for (int r = 0; r < rows; ++r) x[static_cast<std::ptrdiff_t>(c) * ld + r] *= -1.0;
}

// The exact value from triangular products: V = Uc Ac and W = Uc Ec by
// xTRMM, the residual's upper triangle by xSYR2K or xSYRK, B^H B by xSYRK on
// panels of n rows of B, and ||X|| from xSYRK's Uc^H Uc.
template <typename T>
double triangularResidual(const Operands<T>& d, const CertificateScratch& scratch) {
    const int n = d.n, p = d.p;
    const int64_t nn = static_cast<int64_t>(n) * n;
    const int64_t elements = isComplex<T> ? 2 : 1;
    // Taken and released in stack order.
    Block usBlock(scratch, elements * nn), vBlock(scratch, elements * nn),
        rBlock(scratch, elements * nn), wBlock(scratch, d.hasE() ? elements * nn : 0);
    T* us = reinterpret_cast<T*>(usBlock.data);
    T* v = reinterpret_cast<T*>(vBlock.data);
    T* r = reinterpret_cast<T*>(rBlock.data);
    T* w = d.hasE() ? reinterpret_cast<T*>(wBlock.data) : us;

    scaledCopy(n, n, d.u, n, d.cU, us);
    gram(n, n, 1.0, us, 0.0, r);  // Uc^H Uc
    const double normXc = hermitianFrobenius(n, r);

    if (d.kA != kAbsent) {
        scaledCopy(n, n, d.a, n, d.cA, v);
        triangularProduct("N", n, n, us, n, v, n);
    }
    if (d.hasE()) {
        scaledCopy(n, n, d.e, n, d.cE, w);
        triangularProduct("N", n, n, us, n, w, n);
    }
    const TermPowers t = copyTermPowers(d);
    if (d.continuous) {
        const double alpha = t.weight(t.first);
        std::fill(r, r + nn, T(0.0));
        if (alpha != 0.0) symmetricSum(n, alpha, v, w, r);
    } else {
        const double alpha = t.weight(t.first), minusBeta = -t.weight(t.second);
        if (d.hasE()) {
            gram(n, n, minusBeta, w, 0.0, r);
        } else {
            // r holds Uc^H Uc = W^H W already.
            gram(n, n, 0.0, v, minusBeta, r);
        }
        if (alpha != 0.0) gram(n, n, alpha, v, 1.0, r);
    }
    // + B^H B, n rows of B at a time through V.
    const double alphaB = t.weight(t.rhs);
    for (int first = 0; alphaB != 0.0 && first < p; first += n) {
        const int rows = std::min(n, p - first);
        scaledCopy(rows, n, d.b + first, p, d.cB, v);
        gram(n, rows, alphaB, v, 1.0, r);
    }
    return ratio(hermitianFrobenius(n, r), copyDenominator(d, t, normXc));
}

// The rows of B that the stacked form takes in one product.
int stackedRowsOfB(int n) { return std::max(2 * n, 16); }

// The exact value from one product of stacked operands: with V = Uc Ac
// and W = Uc Ec by xTRMM (W = Uc without E), weights w of the terms and
// the rows of Bc in panels of stackedRowsOfB(n),
//   [V; W; Uc; Bc]^H [[w1 W, 0]; [w1 V, 0]; [0, Uc]; [wB Bc, 0]]  ("C")
//   [V; W; Uc; Bc]^H [[w1 V, 0]; [-w2 W, 0]; [0, Uc]; [wB Bc, 0]] ("D")
// by one xGEMM is [R, X] (without E the rows of W are those of Uc, whose
// block is then [w1 V, Uc] or [-w2 Uc, Uc]); a further panel of B adds
// its product to R. Both triangles of R are formed.
template <typename T>
double stackedResidual(const Operands<T>& d, const CertificateScratch& scratch) {
    const int n = d.n, p = d.p;
    const bool hasE = d.hasE();
    const TermPowers t = copyTermPowers(d);
    const int panel = t.rhs == kAbsent ? 0 : std::min(p, stackedRowsOfB(n));
    const int rowW = n, rowU = hasE ? 2 * n : n, rowB = rowU + n, m = rowB + panel;
    const int64_t s1Count = static_cast<int64_t>(m) * n, nn = static_cast<int64_t>(n) * n;
    const int64_t elements = isComplex<T> ? 2 : 1;
    Block work(scratch, elements * (3 * s1Count + 2 * nn));
    T* s1 = reinterpret_cast<T*>(work.data);
    T* s2 = s1 + s1Count;
    T* c = s2 + 2 * s1Count;
    std::fill(s2, s2 + 2 * s1Count, T(0.0));

    T* v = s1;
    T* uc = s1 + rowU;
    T* w = hasE ? s1 + rowW : uc;
    scaledCopy(n, n, d.u, n, d.cU, uc, m);
    scaledCopy(n, n, d.a, n, d.cA, v, m);
    triangularProduct("N", n, n, uc, m, v, m);
    if (hasE) {
        scaledCopy(n, n, d.e, n, d.cE, w, m);
        triangularProduct("N", n, n, uc, m, w, m);
    }
    // The partner of a block of S1 in S2: weight 2^(power - top) times
    // source, negated where asked; none for an absent term.
    const auto partner = [&](int row, const T* source, int power, bool negated) {
        if (power == kAbsent) return;
        T* block = s2 + row;
        scaledCopy(n, n, source, m, t.top - power, block, m);
        if (negated) negate(n, n, block, m);
    };
    if (d.continuous) {
        partner(0, w, t.first, false);
        partner(hasE ? rowW : rowU, v, t.first, false);
    } else {
        partner(0, v, t.first, false);
        partner(hasE ? rowW : rowU, w, t.second, true);
    }
    copy(n, n, uc, m, s2 + s1Count + rowU, m);

    // The first product takes the first panel of B, each further one adds
    // its panel's share to R.
    if (panel > 0) {
        scaledCopy(panel, n, d.b, p, d.cB, s1 + rowB, m);
        scaledCopy(panel, n, s1 + rowB, m, t.top - t.rhs, s2 + rowB, m);
    }
    adjointProduct(n, 2 * n, m, s1, m, s2, m, 0.0, c, n);
    for (int first = panel; panel > 0 && first < p; first += panel) {
        const int rows = std::min(panel, p - first);
        scaledCopy(rows, n, d.b + first, p, d.cB, s1 + rowB, m);
        scaledCopy(rows, n, s1 + rowB, m, t.top - t.rhs, s2 + rowB, m);
        adjointProduct(n, n, rows, s1 + rowB, m, s2 + rowB, m, 1.0, c, n);
    }
    return ratio(plainNorm(n, n, c), copyDenominator(d, t, plainNorm(n, n, c + nn)));
}

template <typename T>
double exactResidual(const Operands<T>& d, const CertificateScratch& scratch, ResidualForm form) {
    double settled = 0.0;
    if (d.settled(&settled)) return settled;
    if (form == ResidualForm::byOrder)
        form = d.n < stackedResidualOrder(isComplex<T>) ? ResidualForm::stacked
                                                        : ResidualForm::triangular;
    return form == ResidualForm::stacked ? stackedResidual(d, scratch)
                                         : triangularResidual(d, scratch);
}

// x (rows x cols, leading dimension rows) := 2^exponent x.
template <typename T>
void scaleBlock(int rows, int cols, T* x, int exponent) {
    if (exponent != 0 && exponent != kAbsent) scaleByPowerOfTwo(rows, cols, x, rows, exponent);
}

// The products of the estimate on blocks of k vectors: z (the Gaussian
// vectors), x and y (n x k), sum (n x k) and bz (p x k). Each product with
// an operand 2^kM Ms yields the product with Ms: the block is scaled by
// 2^-pre before it (|pre| <= kStepLimit) and by the rest after it, so that
// neither a vector nor a product leaves the range of normal numbers.
template <typename T>
struct Estimator {
    const Operands<T>& d;
    int k;
    T *z, *x, *y, *sum, *bz;

    static int before(int exponent) {
        return exponent == kAbsent ? 0 : std::clamp(exponent, -kStepLimit, kStepLimit);
    }
    static int after(int exponent) { return exponent == kAbsent ? 0 : exponent - before(exponent); }

    // x := Us x or Us^H x.
    void byFactor(const char* trans) {
        scaleBlock(d.n, k, x, -before(d.kUs));
        triangularProduct(trans, d.n, k, d.u, d.n, x, d.n);
        scaleBlock(d.n, k, x, -after(d.kUs));
    }
    // x := op(Ms) source, M n x n (through y; source may be x).
    void bySquare(const char* trans, const T* m, int exponent, const T* source) {
        copy(d.n, k, source, d.n, y);
        scaleBlock(d.n, k, y, -before(exponent));
        product(trans, d.n, k, d.n, 1.0, m, d.n, y, 0.0, x);
        scaleBlock(d.n, k, x, -after(exponent));
    }
    // sum += weight op(M2s)^H Us^H Us M1s z, M1 and M2 A or E (null: the
    // identity of a missing E).
    void addChain(const T* m1, int k1, const T* m2, int k2, double weight) {
        if (weight == 0.0) return;
        const char* h = adjoint(T());
        if (m1 != nullptr) {
            bySquare("N", m1, k1, z);
        } else {
            copy(d.n, k, z, d.n, x);
        }
        byFactor("N");
        byFactor(h);
        if (m2 != nullptr) bySquare(h, m2, k2, x);
        axpy(static_cast<int64_t>(d.n) * k, weight, x, sum);
    }
    // sum += weight Bs^H Bs z.
    void addRightHandSide(double weight) {
        if (weight == 0.0) return;
        const int n = d.n, p = d.p;
        copy(n, k, z, n, y);
        scaleBlock(n, k, y, -before(d.kB));
        product("N", p, k, n, 1.0, d.b, p, y, 0.0, bz);
        scaleBlock(p, k, bz, -after(d.kB) - before(d.kB));
        product(adjoint(T()), n, k, p, 1.0, d.b, p, bz, 0.0, y);
        scaleBlock(n, k, y, -after(d.kB));
        axpy(static_cast<int64_t>(n) * k, weight, y, sum);
    }

    // ||R Z||_F / sqrt(degrees) in units of 2^top; ||X Z||_F / sqrt(degrees)
    // for Xs = Us^H Us into normXs.
    double estimate(double* normXs) {
        const int n = d.n;
        const TermPowers t = termPowers(d);
        std::fill(sum, sum + static_cast<int64_t>(n) * k, T(0.0));
        const T* e = d.hasE() ? d.e : nullptr;
        if (d.continuous) {
            addChain(e, d.kE, d.a, d.kA, t.weight(t.first));
            addChain(d.a, d.kA, e, d.kE, t.weight(t.first));
        } else {
            addChain(d.a, d.kA, d.a, d.kA, t.weight(t.first));
            addChain(e, d.kE, e, d.kE, -t.weight(t.second));
        }
        addRightHandSide(t.weight(t.rhs));
        copy(n, k, z, n, x);
        byFactor("N");
        byFactor(adjoint(T()));
        const double degrees = std::sqrt(static_cast<double>(kDegrees));
        *normXs = frobenius(n, k, x) / degrees;
        return frobenius(n, k, sum) / degrees;
    }
};

template <typename T>
double estimateResidual(const Operands<T>& d, const CertificateScratch& scratch) {
    const int n = d.n, p = d.p;
    double settled = 0.0;
    if (d.settled(&settled)) return settled;
    const int k = isComplex<T> ? kDegrees / 2 : kDegrees;
    const int64_t elements = isComplex<T> ? 2 : 1;
    const int64_t blockCount = static_cast<int64_t>(n) * k;
    const int64_t rhsCount = static_cast<int64_t>(p) * k;
    Block work(scratch, elements * (4 * blockCount + rhsCount));
    Estimator<T> est{d, k, nullptr, nullptr, nullptr, nullptr, nullptr};
    est.z = reinterpret_cast<T*>(work.data);
    est.x = est.z + blockCount;
    est.y = est.x + blockCount;
    est.sum = est.y + blockCount;
    est.bz = est.sum + blockCount;
    // Standard Gaussian elements (real and imaginary parts alike), from a
    // fixed seed, so that a call's verdict does not change between runs.
    lapack_int seed[4] = {1989, 2467, 3001, 1021};
    const lapack_int gaussian = 3;
    const int64_t reals = elements * blockCount;
    for (int64_t first = 0; first < reals;) {
        const auto length = static_cast<lapack_int>(std::min<int64_t>(reals - first, 1 << 30));
        dlarnv_(&gaussian, seed, &length, reinterpret_cast<double*>(est.z) + first);
        first += length;
    }
    double normXs = 0.0;
    const double residual = est.estimate(&normXs);
    return ratio(residual, denominator(d, termPowers(d), normXs));
}

template <typename T>
FactorCheck certify(const Operands<T>& d, const CertificateScratch& scratch) {
    FactorCheck check;
    if (d.n <= 0) {
        check.exact = check.certified = true;
        return check;
    }
    if (d.n > exactCertificateOrder) {
        check.residual = estimateResidual(d, scratch);
        if (check.residual <= certifyingEstimate) {
            check.certified = true;
            return check;
        }
    }
    check.residual = exactResidual(d, scratch, ResidualForm::byOrder);
    check.exact = true;
    check.certified = check.residual <= residualThreshold;
    return check;
}

}  // namespace

template <typename T>
FactorCheck certifyFactor(bool continuous, int n, int p, const T* a, const NotDeduced<T>* e,
                          const T* b, const T* u, int uExponent,
                          const CertificateScratch& scratch) {
    if (n <= 0) return certify(Operands<T>(continuous, 0, 0, a, e, b, u, 0), scratch);
    return certify(Operands<T>(continuous, n, p, a, e, b, u, uExponent), scratch);
}

template <typename T>
double factorResidual(bool continuous, int n, int p, const T* a, const NotDeduced<T>* e, const T* b,
                      const T* u, int uExponent, const CertificateScratch& scratch,
                      ResidualForm form) {
    if (n <= 0) return 0.0;
    return exactResidual(Operands<T>(continuous, n, p, a, e, b, u, uExponent), scratch, form);
}

template <typename T>
double estimatedFactorResidual(bool continuous, int n, int p, const T* a, const NotDeduced<T>* e,
                               const T* b, const T* u, int uExponent,
                               const CertificateScratch& scratch) {
    if (n <= 0) return 0.0;
    return estimateResidual(Operands<T>(continuous, n, p, a, e, b, u, uExponent), scratch);
}

#define GRAMCHOL_CERTIFICATE_FOR(T)                                                              \
    template FactorCheck certifyFactor(bool, int, int, const T*, const NotDeduced<T>*, const T*, \
                                       const T*, int, const CertificateScratch&);                \
    template double factorResidual(bool, int, int, const T*, const NotDeduced<T>*, const T*,     \
                                   const T*, int, const CertificateScratch&, ResidualForm);      \
    template double estimatedFactorResidual(bool, int, int, const T*, const T*, const T*,        \
                                            const T*, int, const CertificateScratch&);
GRAMCHOL_CERTIFICATE_FOR(double)
GRAMCHOL_CERTIFICATE_FOR(dcomplex)
#undef GRAMCHOL_CERTIFICATE_FOR
