#include "real/factor_solvers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/fortran.h"
#include "core/trailing_factor.h"

namespace {

const int kOne = 1;
constexpr int kBlockSize = kRealFactorSolverBlockSize;
// Block size of the structured QR steps of the discrete block variant.
constexpr int kQrBlockSize = kTrailingQrBlockSize;
// Columns of T22 whose products are accumulated by DGEMM at once, at the
// least, in the coupling equations.
constexpr int kLeastChunk = 8;

// Whether the rows and columns j, j + 1 of the quasi-triangular t form a
// 2 x 2 block: a subdiagonal element that is not below rounding of the
// block. One that is (|t(j+1,j)| <= eps (|t(j,j)| + |t(j,j+1)| +
// |t(j+1,j+1)|), which DHSEQR leaves where the diagonal elements are equal)
// makes the block triangular to rounding, a real eigenvalue twice: the
// solvers take it as two 1 x 1 blocks, so solving the equation for t with
// that element zero, a perturbation below rounding of t. Read as a pair,
// its tiny imaginary part would leave U11 to rounding and U12 to noise.
bool startsPair(const double *t, int ldt, int j) {
    const double below = std::abs(*at(t, ldt, j + 1, j));
    if (below == 0.0) return false;
    const double block = std::abs(*at(t, ldt, j, j)) + std::abs(*at(t, ldt, j, j + 1)) +
                         std::abs(*at(t, ldt, j + 1, j + 1));
    return !(below <= std::numeric_limits<double>::epsilon() * block);
}

// The order (1 or 2) of the diagonal block of the quasi-triangular t
// (order n) that starts at j.
int blockOrder(int n, const double *t, int ldt, int j) {
    return j + 1 < n && startsPair(t, ldt, j) ? 2 : 1;
}

}  // namespace

bool isLowerTriangularPair(const double *t, int ldt, int j) {
    if (!startsPair(t, ldt, j)) return false;
    const double above = std::abs(*at(t, ldt, j, j + 1));
    const double block = std::abs(*at(t, ldt, j, j)) + std::abs(*at(t, ldt, j + 1, j)) +
                         std::abs(*at(t, ldt, j + 1, j + 1));
    return above <= std::numeric_limits<double>::epsilon() * block;
}

void permuteLowerTriangularPairs(int n, double *t, int ldt, int rows, double *q, int ldq) {
    for (int j = 0; j + 1 < n;) {
        if (!isLowerTriangularPair(t, ldt, j)) {
            j += blockOrder(n, t, ldt, j);
            continue;
        }
        // Rows j and j + 1 from column j on, then columns j and j + 1 down
        // to row j + 1: the rest of both is zero.
        const int rowLength = n - j, columnLength = j + 2;
        dswap_(&rowLength, at(t, ldt, j, j), &ldt, at(t, ldt, j + 1, j), &ldt);
        dswap_(&columnLength, at(t, ldt, 0, j), &kOne, at(t, ldt, 0, j + 1), &kOne);
        dswap_(&rows, at(q, ldq, 0, j), &kOne, at(q, ldq, 0, j + 1), &kOne);
        j += 2;
    }
}

namespace {

// 0 when the eigenvalues of T's diagonal block at j lie inside the stable
// region of the domain, 1 on its boundary, 2 beyond. In canonical form a
// 2 x 2 block [a b; c a] has the eigenvalues a +- i sqrt(|b c|).
int blockStatus(bool continuous, const double *t, int ldt, int j, int order) {
    const double a = *at(t, ldt, j, j);
    if (continuous) return a < 0.0 ? 0 : (a == 0.0 ? 1 : 2);
    double modulus = std::abs(a);
    if (order == 2) {
        const double omega =
            std::sqrt(std::abs(*at(t, ldt, j, j + 1))) * std::sqrt(std::abs(*at(t, ldt, j + 1, j)));
        modulus = std::hypot(a, omega);
    }
    return modulus < 1.0 ? 0 : (modulus == 1.0 ? 1 : 2);
}

// The start of the first diagonal block of t that the recursion refuses, or n.
int firstFailure(bool continuous, int n, const double *t, int ldt) {
    for (int j = 0; j < n;) {
        const int order = blockOrder(n, t, ldt, j);
        if (blockStatus(continuous, t, ldt, j, order) != 0) return j;
        j += order;
    }
    return n;
}

// The order of the next block step from start: nb columns, one fewer when
// the nb-th column begins... ends inside a 2 x 2 block.
int blockStepOrder(const double *t, int ldt, int start) {
    return startsPair(t, ldt, start + kBlockSize - 1) ? kBlockSize - 1 : kBlockSize;
}

// ---- 2 x 2 blocks: the complex triangular form of a pair ------------------

// For a block [a b; c a] in canonical form (b c < 0), the unitary
//   Z = [alpha, i sigma beta; i sigma beta, alpha],
// alpha = sqrt(|b| / (|b| + |c|)), beta = sqrt(|c| / (|b| + |c|)),
// sigma = sign(b), has det Z = 1 and Z^H T Z = [lambda tau; 0 conj(lambda)]
// with lambda = a + i sqrt(|b c|) and tau = b + c.
struct PairBasis {
    double alpha = 0.0, beta = 0.0, sigma = 1.0, tau = 0.0;
    dcomplex lambda;
};

PairBasis pairBasis(const double *t, int ldt) {
    const double a = *at(t, ldt, 0, 0), c = *at(t, ldt, 1, 0), b = *at(t, ldt, 0, 1);
    const double absB = std::abs(b), absC = std::abs(c), sum = absB + absC;
    PairBasis z;
    z.alpha = std::sqrt(absB / sum);
    z.beta = std::sqrt(absC / sum);
    z.sigma = b > 0.0 ? 1.0 : -1.0;
    z.tau = b + c;
    z.lambda = dcomplex(a, std::sqrt(absB) * std::sqrt(absC));
    return z;
}

// The real factor of a pair. For the complex factor Uc = [u1 mu; 0 u2] of
// the pair's equation in Z's coordinates, Wc = Uc Z^H has the real Gram
// matrix X11, so Wc = Qc U11 with U11 real upper triangular (non-negative
// diagonal): u11 = ||w1||, u12 = Re(q^H w2) with q = w1 / u11 (w1, w2 Wc's
// columns), and u22 = |det Wc| / u11 = u1 u2 / u11, free of cancellation
// where u11 is accurate. On a nearly real pair (a double real eigenvalue to
// rounding) w1 is a near cancellation of u1 alpha and beta mu, so u11 is
// accurate only to rounding of Wc, and the determinant formula fails; u22 =
// sqrt(||w2||^2 - u12^2) then keeps U11^T U11 = Wc^H Wc to rounding of Wc,
// which is all that the equation asks of U11 (X11 determines U11 only to
// that accuracy there). The determinant's value is kept wherever it agrees
// with ||w2||^2 to rounding. Returns false when w1 vanishes, which happens
// only when the pair's data underflows.
struct PairFactor {
    double u11 = 0.0, u12 = 0.0, u22 = 0.0;
};

bool realPairFactor(const PairBasis &z, double u1, dcomplex mu, double u2, PairFactor *f) {
    const dcomplex is(0.0, z.sigma * z.beta);
    const dcomplex w00 = u1 * z.alpha - is * mu, w10 = -is * u2;
    const dcomplex w01 = -is * u1 + z.alpha * mu, w11 = z.alpha * u2;
    const double r11 = std::hypot(std::abs(w00), std::abs(w10));
    if (!(r11 > 0.0)) return false;
    const dcomplex q0 = w00 / r11, q1 = w10 / r11;
    f->u11 = r11;
    f->u12 = (std::conj(q0) * w01 + std::conj(q1) * w11).real();
    const double second = std::hypot(std::abs(w01), std::abs(w11));
    const double fromDeterminant = (u1 / r11) * u2;
    const double mismatch =
        std::abs((f->u12 - second) * (f->u12 + second) + fromDeterminant * fromDeterminant);
    constexpr double kAgreement = 64.0 * std::numeric_limits<double>::epsilon();
    if (mismatch <= kAgreement * second * second) {
        f->u22 = fromDeterminant;
    } else {
        const double remainder = (second - std::abs(f->u12)) * (second + std::abs(f->u12));
        f->u22 = std::sqrt(std::max(0.0, remainder));
    }
    return true;
}

// The k with 2^k |largest| in [1, 2): 0 for zero, Inf or NaN.
int exponentToUnity(double largest) {
    return largest > 0.0 && std::isfinite(largest) ? -std::ilogb(largest) : 0;
}

// The largest modulus of count values at x with stride; NaN when one is NaN.
double largestModulus(int count, const double *x, int stride) {
    double largest = 0.0;
    for (int i = 0; i < count; ++i) {
        const double modulus = std::abs(x[static_cast<std::ptrdiff_t>(i) * stride]);
        if (!(modulus <= largest)) largest = modulus;
    }
    return largest;
}

// x := x / norm * scale, or zero when norm is zero (complex or real x).
template <typename Element>
void normalize(int count, Element *x, double norm, double scale) {
    if (norm == 0.0) {
        std::fill_n(x, count, Element(0.0));
        return;
    }
    for (int r = 0; r < count; ++r) x[r] = x[r] / norm * scale;
}

// The G (m x 2, leading dimension m, orthonormal columns) with K = G V,
// for K (m x 2, leading dimension m; overwritten) and a 2 x 2 V
// (leading dimension 2) with the same Gram matrix: from the QR
// factorisations K = Qk Rk (Householder) and V = Qv Rv (a rotation, DLARTG),
// G = Qk D Qv^T with D the signs that make Rk = D Rv. Nothing is divided by
// V, so G stays an orthogonal image of K when V is ill-conditioned, which
// is what the trailing equations need. work: 4 doubles.
void orthonormalFactor(int m, double *k, const double *v, double *g, double *work) {
    const int two = 2;
    double tau[2];
    int info = 0;
    dgeqr2_(&m, &two, k, &m, tau, work, &info);
    const double rk0 = k[0], rk1 = k[1 + m];
    dorg2r_(&m, &two, &two, k, &m, tau, work, &info);
    double c = 1.0, sn = 0.0, rv0 = 0.0;
    dlartg_(&v[0], &v[1], &c, &sn, &rv0);
    const double rv1 = -sn * v[2] + c * v[3];
    const auto sign = [](double x) { return x < 0.0 ? -1.0 : 1.0; };
    const double d0 = sign(rk0) * sign(rv0), d1 = sign(rk1) * sign(rv1);
    // Qv = [c -sn; sn c]: G(:,0) = d0 c Qk(:,0) - d1 sn Qk(:,1),
    // G(:,1) = d0 sn Qk(:,0) + d1 c Qk(:,1).
    for (int r = 0; r < m; ++r) {
        const double q0 = d0 * k[r], q1 = d1 * k[r + m];
        g[r] = c * q0 - sn * q1;
        g[r + m] = sn * q0 + c * q1;
    }
}

// ---- the diagonal blocks, continuous time ----------------------------------

// A 1 x 1 block lambda with right-hand side column b (rows values):
// u = ||b|| / sqrt(-2 lambda) and b := M = b / u, computed as the direction
// of b times sqrt(-2 lambda) so that nothing is divided by a small u. The
// direction is taken from b scaled by a power of two to a largest element
// of about 1, so that a column of tiny or subnormal elements, whose norm
// has few digits, still gives ||M||^2 = -2 lambda to rounding, which the
// trailing equation relies on. Returns false for b = 0 (U's row and b stay
// zero).
bool continuousSingle(int rows, double lambda, double *b, double *u) {
    const double largest = largestModulus(rows, b, 1);
    if (largest == 0.0) return false;
    const int k = exponentToUnity(largest);
    if (k != 0)
        for (int r = 0; r < rows; ++r) b[r] = std::ldexp(b[r], k);
    const double norm = dnrm2_(&rows, b, &kOne);
    const double root = std::sqrt(-2.0 * lambda);
    *u = std::ldexp(norm / root, -k);
    normalize(rows, b, norm, root);
    return true;
}

// A 2 x 2 block t (canonical form) with the right-hand side columns b
// (rows x 2, leading dimension ldb): U11 into u, b := M = B1 U11^-1, and
// A = S^T for S = U11 T11 U11^-1 into a (2 x 2, leading dimension 2). In Z's
// coordinates the complex column recursion gives the factor Uc, with
// r = sqrt(-2 Re lambda) and c1, c2 the columns of B1 Z,
//   u1 = ||c1|| / r, m1 = c1 / u1,  mu = -(m1^H c2 + u1 tau) / (2
//   conj(lambda)), u2 = ||c2 - m1 mu|| / r,
// and U11 from Uc Z^H = Qc U11; M and S then come from orthogonal factors
// (below). As for a 1 x 1 block, B1 is scaled by a power of two to a
// largest element of about 1 first (M and S do not depend on its scale,
// U11 is scaled back). Returns false for B1 = 0; a then receives T11^T,
// the block's own eigenvalues. work: 4 rows + 12 doubles.
bool continuousPair(int rows, const double *t, int ldt, double *b, int ldb, double *u, int ldu,
                    double *a, dcomplex *work) {
    double *b0 = b;
    double *b1 = b + ldb;
    const auto setTrivial = [&] {
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) a[i + 2 * j] = *at(t, ldt, j, i);
    };
    double largest = largestModulus(rows, b0, 1);
    const double second = largestModulus(rows, b1, 1);
    if (!(second <= largest)) largest = second;
    if (largest == 0.0) {
        setTrivial();
        return false;
    }
    const int k = exponentToUnity(largest);
    if (k != 0)
        for (int r = 0; r < rows; ++r) {
            b0[r] = std::ldexp(b0[r], k);
            b1[r] = std::ldexp(b1[r], k);
        }
    const PairBasis z = pairBasis(t, ldt);
    const dcomplex is(0.0, z.sigma * z.beta);
    dcomplex *c1 = work;
    dcomplex *c2 = work + rows;
    for (int r = 0; r < rows; ++r) {
        c1[r] = z.alpha * b0[r] + is * b1[r];
        c2[r] = is * b0[r] + z.alpha * b1[r];
    }
    const double root = std::sqrt(-2.0 * z.lambda.real());
    const double norm1 = dznrm2_(&rows, c1, &kOne);
    const double u1 = norm1 / root;
    normalize(rows, c1, norm1, root);
    dcomplex product = 0.0;
    for (int r = 0; r < rows; ++r) product += std::conj(c1[r]) * c2[r];
    const dcomplex mu = -(product + u1 * z.tau) / (2.0 * std::conj(z.lambda));
    for (int r = 0; r < rows; ++r) c2[r] -= c1[r] * mu;
    const double u2 = dznrm2_(&rows, c2, &kOne) / root;

    PairFactor f;
    if (!realPairFactor(z, u1, mu, u2, &f)) {
        std::fill_n(b0, rows, 0.0);
        std::fill_n(b1, rows, 0.0);
        setTrivial();
        return false;
    }
    *at(u, ldu, 0, 0) = std::ldexp(f.u11, -k);
    *at(u, ldu, 0, 1) = std::ldexp(f.u12, -k);
    *at(u, ldu, 1, 1) = std::ldexp(f.u22, -k);

    // M and S by a Cayley transform with rho = |lambda|: as
    //   (T11 - rho)^T X11 (T11 - rho) = (T11 + rho)^T X11 (T11 + rho) + 2 rho
    //   B1^T B1,
    // K = [U11 (T11 + rho); sqrt(2 rho) B1] = G V with V = U11 (T11 - rho)
    // and G orthonormal; with Sc and N the two parts of G,
    //   S = rho (Sc - I)^-1 (Sc + I),   M = sqrt(2 rho) N (Sc - I)^-1,
    // for which S^T + S = -M^T M holds as G^T G = I does. The eigenvalues
    // of Sc - I have moduli of at least 1, so the 2 x 2 inverse is benign.
    // (M and S taken from the complex form directly would carry the phase
    // of c2 - m1 mu, which is noise when U11 is nearly singular: for a pair
    // near a double real eigenvalue that B1 reaches in one direction.)
    const double rho = std::abs(z.lambda), root2rho = std::sqrt(2.0 * rho);
    const double t00 = *at(t, ldt, 0, 0), t10 = *at(t, ldt, 1, 0), t01 = *at(t, ldt, 0, 1),
                 t11 = *at(t, ldt, 1, 1);
    const int m = rows + 2;
    auto *kMatrix = reinterpret_cast<double *>(work);
    double *gMatrix = kMatrix + 2 * m;
    double *qrWork = gMatrix + 2 * m;
    const auto productWithT = [&](double shift, double *out,
                                  int ld) {  // U11 (T11 + shift)
        out[0] = f.u11 * (t00 + shift) + f.u12 * t10;
        out[ld] = f.u11 * t01 + f.u12 * (t11 + shift);
        out[1] = f.u22 * t10;
        out[1 + ld] = f.u22 * (t11 + shift);
    };
    productWithT(rho, kMatrix, m);
    for (int r = 0; r < rows; ++r) {
        kMatrix[2 + r] = root2rho * b0[r];
        kMatrix[2 + r + m] = root2rho * b1[r];
    }
    double v[4];
    productWithT(-rho, v, 2);
    orthonormalFactor(m, kMatrix, v, gMatrix, qrWork);
    // W = (Sc - I)^-1.
    const double e00 = gMatrix[0] - 1.0, e10 = gMatrix[1], e01 = gMatrix[m],
                 e11 = gMatrix[1 + m] - 1.0;
    const double determinant = e00 * e11 - e01 * e10;
    const double w00 = e11 / determinant, w10 = -e10 / determinant, w01 = -e01 / determinant,
                 w11 = e00 / determinant;
    for (int r = 0; r < rows; ++r) {
        const double n0 = gMatrix[2 + r], n1 = gMatrix[2 + r + m];
        b0[r] = root2rho * (n0 * w00 + n1 * w10);
        b1[r] = root2rho * (n0 * w01 + n1 * w11);
    }
    // S = rho W (Sc + I), stored as A = S^T.
    const double p00 = gMatrix[0] + 1.0, p10 = gMatrix[1], p01 = gMatrix[m],
                 p11 = gMatrix[1 + m] + 1.0;
    const double s00 = rho * (w00 * p00 + w01 * p10), s01 = rho * (w00 * p01 + w01 * p11);
    const double s10 = rho * (w10 * p00 + w11 * p10), s11 = rho * (w10 * p01 + w11 * p11);
    a[0] = s00;
    a[1] = s01;
    a[2] = s10;
    a[3] = s11;
    return true;
}

// ---- the diagonal blocks, discrete time -------------------------------------

// sqrt(1 - modulus^2) without cancellation.
double unitDistance(double modulus) { return std::sqrt((1.0 - modulus) * (1.0 + modulus)); }

// A 1 x 1 block lambda whose right-hand side factor has the single
// element rho in its column (q = 1, or q = 0 for no row):
// u = |rho| / sqrt(1 - lambda^2) and G = [lambda; rho / u] (2 x 1).
// Returns false for rho = 0.
bool discreteSingle(int q, double lambda, const double *r, double *u, double *g) {
    if (q == 0 || r[0] == 0.0) return false;
    const double distance = unitDistance(std::abs(lambda));
    *u = std::abs(r[0]) / distance;
    g[0] = lambda;
    g[1] = std::copysign(distance, r[0]);
    return true;
}

// A 2 x 2 block t (canonical form) whose right-hand side factor has q = 1
// or 2 rows in its columns, r (upper trapezoidal, leading dimension ldr;
// r(2,1) is not read): U11 into u and G ((2 + q) x 2, leading dimension
// 2 + q) with [U11 T11; R11] = G U11 and orthonormal columns. In Z's
// coordinates R11 Z = Qb Rt (QR), and the complex column recursion maps
// (u1 lambda, rho1) to (u1, 0) and, after a rotation of [next; rho2] to
// [rho; 0], (u2 conj(lambda), rho) to (u2, 0), which gives the complex
// factor Uc and from Uc Z^H = Qc U11 the real one. Returns false for
// R11 = 0.
bool discretePair(int q, const double *t, int ldt, const double *r, int ldr, double *u, int ldu,
                  double *g) {
    if (q == 0) return false;
    // R11 scaled by a power of two to a largest element of about 1 (G does
    // not depend on its scale, U11 is scaled back).
    double r00 = r[0], r01 = *at(r, ldr, 0, 1);
    double r11 = q == 2 ? *at(r, ldr, 1, 1) : 0.0;
    const double values[3] = {r00, r01, r11};
    const double largest = largestModulus(3, values, 1);
    if (largest == 0.0) return false;
    const int k = exponentToUnity(largest);
    r00 = std::ldexp(r00, k);
    r01 = std::ldexp(r01, k);
    r11 = std::ldexp(r11, k);
    const PairBasis z = pairBasis(t, ldt);
    const dcomplex is(0.0, z.sigma * z.beta);
    // Rc = R11 Z, then Rt = G_b Rc with a rotation G_b = Qb^H (q = 2).
    dcomplex rc00 = z.alpha * r00 + is * r01, rc01 = is * r00 + z.alpha * r01;
    dcomplex rc10 = is * r11, rc11 = z.alpha * r11;
    double cb = 1.0;
    dcomplex sb = 0.0;
    if (q == 2) {
        dcomplex rotated;
        zlartg_(&rc00, &rc10, &cb, &sb, &rotated);
        const dcomplex top = cb * rc01 + sb * rc11;
        rc11 = -std::conj(sb) * rc01 + cb * rc11;
        rc00 = rotated;
        rc01 = top;
        rc10 = 0.0;
    }
    const dcomplex lambda = z.lambda, conjLambda = std::conj(lambda);
    const double modulus = std::abs(lambda), distance = unitDistance(modulus);

    // Column 1: (u1 lambda, rho1) -> (u1, 0) by F1 = [conj(lambda) conj(s1); -s1
    // lambda].
    const dcomplex rho1 = rc00, rho12 = rc01;
    const double absRho1 = std::abs(rho1);
    const double u1 = absRho1 / distance;
    dcomplex sigma1 = 0.0, mu = 0.0, next = rho12;
    if (u1 > 0.0) {
        sigma1 = rho1 / absRho1 * distance;
        mu =
            (conjLambda * u1 * z.tau + std::conj(sigma1) * rho12) / (1.0 - conjLambda * conjLambda);
        next = -sigma1 * (u1 * z.tau + mu * conjLambda) + lambda * rho12;
    }
    // Column 2: [next; rho2] -> [rho; 0] by a rotation, then
    // (u2 conj(lambda), rho) -> (u2, 0).
    double c2 = 1.0;
    dcomplex s2 = 0.0, rho = next;
    if (q == 2) zlartg_(&next, &rc11, &c2, &s2, &rho);
    const double absRho = std::abs(rho);
    const double u2 = absRho / distance;

    PairFactor f;
    if (!realPairFactor(z, u1, mu, u2, &f)) return false;
    *at(u, ldu, 0, 0) = std::ldexp(f.u11, -k);
    *at(u, ldu, 0, 1) = std::ldexp(f.u12, -k);
    *at(u, ldu, 1, 1) = std::ldexp(f.u22, -k);

    // G from the QR factorisation of K = [U11 T11; R11] = G U11 (the
    // scaled U11 and R11): an orthogonal image of K, also when U11 is
    // nearly singular (the complex F would carry noise into G then).
    const int order = 2 + q;
    const double t00 = *at(t, ldt, 0, 0), t10 = *at(t, ldt, 1, 0), t01 = *at(t, ldt, 0, 1),
                 t11 = *at(t, ldt, 1, 1);
    double kMatrix[8] = {};
    kMatrix[0] = f.u11 * t00 + f.u12 * t10;
    kMatrix[1] = f.u22 * t10;
    kMatrix[order] = f.u11 * t01 + f.u12 * t11;
    kMatrix[1 + order] = f.u22 * t11;
    kMatrix[2] = r00;
    kMatrix[2 + order] = r01;
    if (q == 2) kMatrix[3 + order] = r11;
    const double v[4] = {f.u11, 0.0, f.u12, f.u22};
    double qrWork[4];
    orthonormalFactor(order, kMatrix, v, g, qrWork);
    return true;
}

// The transpose TR = Qf^T ((k + q) x (k + q), leading dimension k + q) of
// an orthogonal Qf = [G C] whose first k columns are G ((k + q) x k,
// orthonormal columns, leading dimension k + q); C comes from the
// Householder QR factorisation of G.
void completeBasis(int k, int q, const double *g, double *tr) {
    const int order = k + q;
    double h[16], tau[4], work[4];
    std::fill_n(h, order * order, 0.0);
    std::copy(g, g + order * k, h);
    int info = 0;
    if (q > 0) {
        dgeqr2_(&order, &k, h, &order, tau, work, &info);
        dorg2r_(&order, &order, &k, h, &order, tau, work, &info);
    }
    for (int i = 0; i < order; ++i)
        for (int c = 0; c < order; ++c)
            tr[i + order * c] = i < k ? g[c + order * i] : h[c + order * i];
}

// ---- the coupling equations -------------------------------------------------

// The number of columns of T (order m) from first to the end of the chunk
// of about width columns that begins there, a 2 x 2 block kept whole.
int chunkEnd(int m, const double *t, int ldt, int first, int width) {
    int last = std::min(m, first + width);
    if (last < m && startsPair(t, ldt, last - 1)) ++last;
    return last;
}

// Solves k x = rhs for the order x order matrix k (order at most 4) by
// Gaussian elimination with partial pivoting; x replaces rhs. Pivots below
// a tiny multiple of the largest element are raised to it, as DLASY2 does:
// the matrices here are nonsingular for the stable blocks the solvers
// accept, and only a nearly singular equation comes near.
template <int order>
void solveSmallSystem(double (&k)[order][order], double (&rhs)[order]) {
    double largest = 0.0;
    for (int i = 0; i < order; ++i)
        for (int j = 0; j < order; ++j) largest = std::max(largest, std::abs(k[i][j]));
    const double tiny = std::max(std::numeric_limits<double>::epsilon() * largest,
                                 std::numeric_limits<double>::min());
    for (int step = 0; step < order; ++step) {
        int pivot = step;
        for (int i = step + 1; i < order; ++i)
            if (std::abs(k[i][step]) > std::abs(k[pivot][step])) pivot = i;
        if (pivot != step) {
            for (int j = step; j < order; ++j) std::swap(k[step][j], k[pivot][j]);
            std::swap(rhs[step], rhs[pivot]);
        }
        if (std::abs(k[step][step]) < tiny) k[step][step] = tiny;
        const double inverse = 1.0 / k[step][step];
        for (int i = step + 1; i < order; ++i) {
            const double factor = k[i][step] * inverse;
            for (int j = step + 1; j < order; ++j) k[i][j] -= factor * k[step][j];
            rhs[i] -= factor * rhs[step];
        }
    }
    for (int i = order - 1; i >= 0; --i) {
        double sum = rhs[i];
        for (int j = i + 1; j < order; ++j) sum -= k[i][j] * rhs[j];
        rhs[i] = sum / k[i][i];
    }
}

// Solves the small equation for z (kj x kl, leading dimension ldz, holding
// c on entry), A (kj x kj) and B (kl x kl) of order 1 or 2, through its
// Kronecker form on vec z:
//   stein false:  A z + z B = c,   (I (x) A + B^T (x) I) vec z = vec c;
//   stein true:   z - A z B = c,   (I - B^T (x) A) vec z = vec c.
// (DLASY2 solves the first kind too, but its generality costs twice the
// time of this in the solvers, which solve about n^2 / 8 of them.)
template <bool stein, int kj, int kl>
void solveSmallEquation(const double *a, int lda, const double *b, int ldb, double *z, int ldz) {
    constexpr int order = kj * kl;
    double k[order][order], rhs[order];
    for (int c = 0; c < kl; ++c)
        for (int r = 0; r < kj; ++r) {
            const int row = r + kj * c;
            rhs[row] = z[r + static_cast<std::ptrdiff_t>(c) * ldz];
            for (int c2 = 0; c2 < kl; ++c2)
                for (int r2 = 0; r2 < kj; ++r2) {
                    const double aElement = a[r + static_cast<std::ptrdiff_t>(r2) * lda];
                    const double bElement = b[c2 + static_cast<std::ptrdiff_t>(c) * ldb];
                    k[row][r2 + kj * c2] =
                        stein ? (r == r2 && c == c2 ? 1.0 : 0.0) - aElement * bElement
                              : (c == c2 ? aElement : 0.0) + (r == r2 ? bElement : 0.0);
                }
        }
    solveSmallSystem<order>(k, rhs);
    for (int c = 0; c < kl; ++c)
        for (int r = 0; r < kj; ++r) z[r + static_cast<std::ptrdiff_t>(c) * ldz] = rhs[r + kj * c];
}

template <bool stein>
void solveSmall(int kj, int kl, const double *a, int lda, const double *b, int ldb, double *z,
                int ldz) {
    if (kj == 2 && kl == 2) return solveSmallEquation<stein, 2, 2>(a, lda, b, ldb, z, ldz);
    if (kj == 2) return solveSmallEquation<stein, 2, 1>(a, lda, b, ldb, z, ldz);
    if (kl == 2) return solveSmallEquation<stein, 1, 2>(a, lda, b, ldb, z, ldz);
    solveSmallEquation<stein, 1, 1>(a, lda, b, ldb, z, ldz);
}

// The order (1 or 2) of the diagonal block of the lower quasi-triangular a
// (order k) that starts at j: a non-zero superdiagonal element marks a
// 2 x 2 block.
int lowerBlockOrder(int k, const double *a, int lda, int j) {
    return j + 1 < k && *at(a, lda, j, j + 1) != 0.0 ? 2 : 1;
}

// y(first:k, 0:columns) += x(first:k, 0:terms) f, with columns and terms
// at most 2, x's columns at x + b ldx and f (terms x columns) with leading
// dimension 2: each element of x loaded once for all its products.
template <int columns, int terms>
void addProducts(int first, int k, const double *x, int ldx, const double *f, double *y, int ldy) {
    for (int r = first; r < k; ++r) {
        double xr[terms];
        for (int b = 0; b < terms; ++b) xr[b] = x[r + static_cast<std::ptrdiff_t>(b) * ldx];
        for (int c = 0; c < columns; ++c) {
            double sum = 0.0;
            for (int b = 0; b < terms; ++b) sum += xr[b] * f[b + 2 * c];
            y[r + static_cast<std::ptrdiff_t>(c) * ldy] += sum;
        }
    }
}

void addProducts(int first, int k, int columns, int terms, const double *x, int ldx,
                 const double *f, double *y, int ldy) {
    if (columns == 2 && terms == 2) return addProducts<2, 2>(first, k, x, ldx, f, y, ldy);
    if (columns == 2) return addProducts<2, 1>(first, k, x, ldx, f, y, ldy);
    if (terms == 2) return addProducts<1, 2>(first, k, x, ldx, f, y, ldy);
    addProducts<1, 1>(first, k, x, ldx, f, y, ldy);
}

// ---- products with a block of order 1 or 2
//
// The column recursion's couplings multiply by one diagonal block of order
// k <= 2 at a time. There the level-3 calls are replaced by level-2 and
// level-1 ones, row by row: at these sizes they cost less (0.17 against
// 0.41 us for a continuous coupling with 8 columns on OpenBLAS), and they
// take none of the process-wide lock of OpenBLAS's level-3 buffers, for
// which threads solving small problems at once wait.
constexpr int kSmallBlock = 2;
// Products of up to this many terms are taken as rank-one updates too.
constexpr int kSmallRank = 4;

// B := alpha A B for A (k x k, k <= 2) upper ('U') or lower ('L')
// triangular and B k x m.
void smallTriangularTimes(char uplo, int k, int m, double alpha, const double *a, int lda,
                          double *b, int ldb) {
    if (m <= 0) return;
    if (k == 1) {
        const double scale = alpha * a[0];
        dscal_(&m, &scale, b, &ldb);
        return;
    }
    // The row that the other one's multiple is added to is the one that
    // keeps its old value longest.
    const bool upper = uplo == 'U';
    double *target = upper ? b : b + 1;
    const double *source = upper ? b + 1 : b;
    const double diagonal = alpha * *at(a, lda, upper ? 0 : 1, upper ? 0 : 1);
    const double coupling = alpha * *at(a, lda, upper ? 0 : 1, upper ? 1 : 0);
    const double other = alpha * *at(a, lda, upper ? 1 : 0, upper ? 1 : 0);
    dscal_(&m, &diagonal, target, &ldb);
    daxpy_(&m, &coupling, source, &ldb, target, &ldb);
    dscal_(&m, &other, b + (upper ? 1 : 0), &ldb);
}

// C := C + alpha X^T Y for X (rows x k, k <= 2, leading dimension ldx) and Y
// (rows x m); C is k x m.
void addSmallTransposedProduct(int k, int m, int rows, double alpha, const double *x, int ldx,
                               const double *y, int ldy, double *c, int ldc) {
    if (m <= 0 || rows <= 0) return;
    const double unit = 1.0;
    for (int i = 0; i < k; ++i)
        dgemv("T", &rows, &m, &alpha, y, &ldy, at(x, ldx, 0, i), &kOne, &unit, c + i, &ldc);
}

// C := C + alpha X Y for X (rows x k, k <= kSmallRank) and Y (k x m): one
// rank-one update per column of X.
void addSmallProduct(int rows, int m, int k, double alpha, const double *x, int ldx,
                     const double *y, int ldy, double *c, int ldc) {
    if (m <= 0 || rows <= 0) return;
    for (int i = 0; i < k; ++i)
        dger_(&rows, &m, &alpha, at(x, ldx, 0, i), &kOne, y + i, &ldy, c, &ldc);
}

// C := C + alpha X Y for X (k x terms, k <= 2) and Y (terms x m): one
// product of Y^T with a row of X per row of C.
void addSmallRowsProduct(int k, int m, int terms, double alpha, const double *x, int ldx,
                         const double *y, int ldy, double *c, int ldc) {
    if (m <= 0 || terms <= 0) return;
    const double unit = 1.0;
    for (int i = 0; i < k; ++i)
        dgemv("T", &terms, &m, &alpha, y, &ldy, x + i, &ldx, &unit, c + i, &ldc);
}

// Solves A Z + Z T = C for Z (k x m, leading dimension ldz, holding C on
// entry), with A = S^T (k x k) lower quasi-triangular, its 2 x 2 blocks
// marked by non-zero superdiagonal elements, and T (m x m) in canonical
// form. Columns of T are taken in chunks: inside a chunk each 1 x 1 or
// 2 x 2 block of T gets its share of the chunk's earlier columns, and the
// forward substitution over A's blocks solves each pair of blocks and
// updates the rows below by columns of A; the finished chunk's share of all
// later columns is one DGEMM.
void sylvesterCoupling(int k, int m, const double *a, int lda, const double *t, int ldt, double *z,
                       int ldz) {
    const double minusOne = -1.0, unit = 1.0;
    const int width = std::max(k, kLeastChunk);
    for (int first = 0; first < m;) {
        const int last = chunkEnd(m, t, ldt, first, width);
        for (int l = first; l < last;) {
            const int kl = blockOrder(m, t, ldt, l);
            double *zl = at(z, ldz, 0, l);
            for (int i = first; i < l; i += 2) {
                const int terms = std::min(2, l - i);
                double f[4];
                for (int c = 0; c < kl; ++c)
                    for (int b = 0; b < terms; ++b) f[b + 2 * c] = -*at(t, ldt, i + b, l + c);
                addProducts(0, k, kl, terms, at(z, ldz, 0, i), ldz, f, zl, ldz);
            }
            const double *tll = at(t, ldt, l, l);
            for (int j = 0; j < k;) {
                const int kj = lowerBlockOrder(k, a, lda, j);
                const double *ajj = at(a, lda, j, j);
                if (kj == 1 && kl == 1) {
                    // A(j,j) and T(l,l) are eigenvalues of stable blocks:
                    // their sum is negative.
                    zl[j] /= ajj[0] + tll[0];
                } else {
                    solveSmall<false>(kj, kl, ajj, lda, tll, ldt, zl + j, ldz);
                }
                // The solved rows' share of the rows below.
                double f[4];
                for (int c = 0; c < kl; ++c)
                    for (int b = 0; b < kj; ++b) f[b + 2 * c] = -*at(zl, ldz, j + b, c);
                addProducts(j + kj, k, kl, kj, at(a, lda, 0, j), lda, f, zl, ldz);
                j += kj;
            }
            l += kl;
        }
        const int rest = m - last, chunk = last - first;
        if (rest > 0 && k <= kSmallBlock)
            addSmallRowsProduct(k, rest, chunk, minusOne, at(z, ldz, 0, first), ldz,
                                at(t, ldt, first, last), ldt, at(z, ldz, 0, last), ldz);
        else if (rest > 0)
            dgemm("N", "N", &k, &rest, &chunk, &minusOne, at(z, ldz, 0, first), &ldz,
                  at(t, ldt, first, last), &ldt, &unit, at(z, ldz, 0, last), &ldz);
        first = last;
    }
}

// Solves Z - A Z T = C for Z (k x m, leading dimension ldz, holding C on
// entry), A and T as for sylvesterCoupling, and stores Y = Z T (leading
// dimension ldy). For each block l of T, with Y(:,l) the sum over the
// earlier blocks i of Z(:,i) T(i,l) and P(i) = Z(i,l) T(l,l),
//   Z(j,l) - A(j,j) Z(j,l) T(l,l) = C(j,l) + A(j,j) Y(j,l) + sum_{i<j} A(j,i)
//   (Y(i,l) + P(i)),
// and Y(:,l) + P becomes the finished column block of Y.
void steinCoupling(int k, int m, const double *a, int lda, const double *t, int ldt, double *z,
                   int ldz, double *y, int ldy) {
    const double unit = 1.0;
    const int width = std::max(k, kLeastChunk);
    for (int c = 0; c < m; ++c) std::fill_n(at(y, ldy, 0, c), k, 0.0);
    for (int first = 0; first < m;) {
        const int last = chunkEnd(m, t, ldt, first, width);
        for (int l = first; l < last;) {
            const int kl = blockOrder(m, t, ldt, l);
            double *zl = at(z, ldz, 0, l);
            double *yl = at(y, ldy, 0, l);
            for (int i = first; i < l; i += 2) {
                const int terms = std::min(2, l - i);
                double f[4];
                for (int c = 0; c < kl; ++c)
                    for (int b = 0; b < terms; ++b) f[b + 2 * c] = *at(t, ldt, i + b, l + c);
                addProducts(0, k, kl, terms, at(z, ldz, 0, i), ldz, f, yl, ldy);
            }
            const double *tll = at(t, ldt, l, l);
            for (int j = 0; j < k;) {
                const int kj = lowerBlockOrder(k, a, lda, j);
                const double *ajj = at(a, lda, j, j);
                for (int c = 0; c < kl; ++c)
                    for (int r = 0; r < kj; ++r) {
                        double sum = 0.0;
                        for (int b = 0; b < kj; ++b)
                            sum += ajj[r + static_cast<std::ptrdiff_t>(b) * lda] *
                                   yl[j + b + static_cast<std::ptrdiff_t>(c) * ldy];
                        zl[j + r + static_cast<std::ptrdiff_t>(c) * ldz] += sum;
                    }
                solveSmall<true>(kj, kl, ajj, lda, tll, ldt, zl + j, ldz);
                // Y(j,l) += Z(j,l) T(l,l); then its share of the rows below.
                for (int c = 0; c < kl; ++c)
                    for (int r = 0; r < kj; ++r) {
                        double sum = 0.0;
                        for (int b = 0; b < kl; ++b)
                            sum += zl[j + r + static_cast<std::ptrdiff_t>(b) * ldz] *
                                   tll[b + static_cast<std::ptrdiff_t>(c) * ldt];
                        yl[j + r + static_cast<std::ptrdiff_t>(c) * ldy] += sum;
                    }
                double f[4];
                for (int c = 0; c < kl; ++c)
                    for (int b = 0; b < kj; ++b) f[b + 2 * c] = *at(yl, ldy, j + b, c);
                addProducts(j + kj, k, kl, kj, at(a, lda, 0, j), lda, f, zl, ldz);
                j += kj;
            }
            l += kl;
        }
        const int rest = m - last, chunk = last - first;
        if (rest > 0 && k <= kSmallBlock)
            addSmallRowsProduct(k, rest, chunk, unit, at(z, ldz, 0, first), ldz,
                                at(t, ldt, first, last), ldt, at(y, ldy, 0, last), ldy);
        else if (rest > 0)
            dgemm("N", "N", &k, &rest, &chunk, &unit, at(z, ldz, 0, first), &ldz,
                  at(t, ldt, first, last), &ldt, &unit, at(y, ldy, 0, last), &ldy);
        first = last;
    }
}

// ---- continuous time
// ----------------------------------------------------------

// The coupling of a leading block of order k with the m2 columns after it:
//   U12 = solution of S^T U12 + U12 T22 = -U11 T12 - M^T B2,   B2 := B2 - M
//   U12,
// A = S^T (leading dimension lda), M (rows x k) in the block's columns of B.
void continuousCoupling(int k, int m2, int rows, const double *u11, int ldu, const double *a,
                        int lda, const double *t12, const double *t22, int ldt, const double *m,
                        double *b2, int ldb, double *u12) {
    const double minusOne = -1.0, unit = 1.0;
    dlacpy("A", &k, &m2, t12, &ldt, u12, &ldu);
    if (k <= kSmallBlock) {
        smallTriangularTimes('U', k, m2, minusOne, u11, ldu, u12, ldu);
        addSmallTransposedProduct(k, m2, rows, minusOne, m, ldb, b2, ldb, u12, ldu);
        sylvesterCoupling(k, m2, a, lda, t22, ldt, u12, ldu);
        addSmallProduct(rows, m2, k, minusOne, m, ldb, u12, ldu, b2, ldb);
        return;
    }
    dtrmm("L", "U", "N", "N", &k, &m2, &minusOne, u11, &ldu, u12, &ldu);
    dgemm("T", "N", &k, &m2, &rows, &minusOne, m, &ldb, b2, &ldb, &unit, u12, &ldu);
    sylvesterCoupling(k, m2, a, lda, t22, ldt, u12, ldu);
    dgemm("N", "N", &rows, &m2, &k, &minusOne, m, &ldb, u12, &ldu, &unit, b2, &ldb);
}

// The column recursion on an n x n problem (the whole problem up to the
// block size, or a diagonal block of the block variant): U, M in place of
// B's columns, and the diagonal blocks of A = S^T in band (2 x n, leading
// dimension 2: the block at j at band + 2 j). work: 2 rows complex.
void continuousRecursion(int n, int rows, const double *t, int ldt, double *b, int ldb, double *u,
                         int ldu, double *band, dcomplex *work, int *status) {
    *status = 0;
    for (int j = 0; j < n;) {
        const int kb = blockOrder(n, t, ldt, j);
        *status = blockStatus(true, t, ldt, j, kb);
        if (*status != 0) return;
        double *bj = at(b, ldb, 0, j);
        double *ujj = at(u, ldu, j, j);
        double *ajj = band + 2 * static_cast<std::ptrdiff_t>(j);
        bool reached = false;
        if (kb == 1) {
            ajj[0] = *at(t, ldt, j, j);
            ajj[1] = 0.0;
            reached = continuousSingle(rows, ajj[0], bj, ujj);
        } else {
            reached = continuousPair(rows, at(t, ldt, j, j), ldt, bj, ldb, ujj, ldu, ajj, work);
        }
        const int m2 = n - j - kb;
        // A zero block of B leaves U's rows zero and B unchanged.
        if (reached && m2 > 0)
            continuousCoupling(kb, m2, rows, ujj, ldu, ajj, 2, at(t, ldt, j, j + kb),
                               at(t, ldt, j + kb, j + kb), ldt, bj, at(b, ldb, 0, j + kb), ldb,
                               at(u, ldu, j, j + kb));
        j += kb;
    }
}

// ---- discrete time
// ------------------------------------------------------------

// Work regions of the discrete solver (doubles); nb = min(n, kBlockSize).
struct DiscreteWork {
    double *transform;   // (2 nb)^2
    double *v;           // nb x n
    double *y;           // nb x n
    double *tau;         // nb
    double *reflectors;  // kQrBlockSize x n
    double *qrWork;      // kQrBlockSize x n
};

int64_t discreteWorkLength(int64_t n) {
    const int64_t nb = std::min<int64_t>(n, kBlockSize);
    return 4 * nb * nb + 2 * nb * n + nb + 2 * kQrBlockSize * n;
}

DiscreteWork discreteLayout(int64_t n, double *work) {
    const int64_t nb = std::min<int64_t>(n, kBlockSize);
    DiscreteWork w{};
    w.transform = work;
    w.v = w.transform + 4 * nb * nb;
    w.y = w.v + nb * n;
    w.tau = w.y + nb * n;
    w.reflectors = w.tau + nb;
    w.qrWork = w.reflectors + kQrBlockSize * n;
    return w;
}

// The coupling of a leading block of order k with the m2 columns after it,
// from U11 and the transform TR = [A11 A12; A21 A22] ((k + q) x (k + q),
// leading dimension ldtr) with TR [U11 T11; R11] = [U11; 0], A11 = S^T:
//   U12 = solution of U12 - A11 U12 T22 = A11 V + A12 R12,  V = U11 T12,
//   Fnew = A21 W + A22 R12,  W = V + U12 T22,
// R12 the q leading rows of the right-hand side factor in the trailing
// columns. Fnew (q x m2) is left in w.y with leading dimension k.
void discreteCoupling(int k, int q, int m2, const double *u11, int ldu, const double *tr, int ldtr,
                      const double *t12, const double *t22, int ldt, const double *r12, int ldr,
                      double *u12, const DiscreteWork &w) {
    const double unit = 1.0, zero = 0.0;
    const bool small = k <= kSmallBlock;
    dlacpy("A", &k, &m2, t12, &ldt, w.v, &k);
    if (small)
        smallTriangularTimes('U', k, m2, unit, u11, ldu, w.v, k);
    else
        dtrmm("L", "U", "N", "N", &k, &m2, &unit, u11, &ldu, w.v, &k);
    // U12 = A11 V: the triangular product, and the superdiagonal elements
    // of A11's 2 x 2 blocks.
    dlacpy("A", &k, &m2, w.v, &k, u12, &ldu);
    if (small)
        smallTriangularTimes('L', k, m2, unit, tr, ldtr, u12, ldu);
    else
        dtrmm("L", "L", "N", "N", &k, &m2, &unit, tr, &ldtr, u12, &ldu);
    for (int j = 0; j + 1 < k; ++j) {
        const double above = *at(tr, ldtr, j, j + 1);
        if (above != 0.0) daxpy_(&m2, &above, w.v + j + 1, &k, u12 + j, &ldu);
    }
    if (q > 0 && small)
        addSmallRowsProduct(k, m2, q, unit, at(tr, ldtr, 0, k), ldtr, r12, ldr, u12, ldu);
    else if (q > 0)
        dgemm("N", "N", &k, &m2, &q, &unit, at(tr, ldtr, 0, k), &ldtr, r12, &ldr, &unit, u12, &ldu);
    steinCoupling(k, m2, tr, ldtr, t22, ldt, u12, ldu, w.y, k);
    const int count = k * m2;
    daxpy_(&count, &unit, w.y, &kOne, w.v, &kOne);
    if (q > 0 && small && q <= kSmallRank) {
        for (int c = 0; c < m2; ++c) std::fill_n(at(w.y, k, 0, c), q, 0.0);
        addSmallProduct(q, m2, k, unit, tr + k, ldtr, w.v, k, w.y, k);
        addSmallProduct(q, m2, q, unit, at(tr, ldtr, k, k), ldtr, r12, ldr, w.y, k);
    } else if (q > 0) {
        dgemm("N", "N", &q, &m2, &k, &unit, tr + k, &ldtr, w.v, &k, &zero, w.y, &k);
        dgemm("N", "N", &q, &m2, &q, &unit, at(tr, ldtr, k, k), &ldtr, r12, &ldr, &unit, w.y, &k);
    }
}

// Restores the right-hand side factor r (rows x cols, leading dimension
// ldr), whose row i is non-zero from column i - q on, to upper trapezoidal
// form with rotations of neighbouring rows (DLARTG, which is right at any
// scale), applied also to the rows trackedRow + i of tracked (trackedCols
// columns) when it is not null. Elements below the q-th subdiagonal are not
// read.
void retriangulate(int rows, int cols, int q, double *r, int ldr, double *tracked, int ldTracked,
                   int trackedCols, int trackedRow) {
    for (int c = 0; c < cols && c + 1 < rows; ++c) {
        const int lowest = std::min(rows - 1, c + q);
        for (int i = lowest; i > c; --i) {
            double *upper = at(r, ldr, i - 1, c);
            double *lower = at(r, ldr, i, c);
            if (*lower == 0.0) continue;
            double cosine = 1.0, sine = 0.0, radius = 0.0;
            dlartg_(upper, lower, &cosine, &sine, &radius);
            const int length = cols - c - 1;
            if (length > 0) drot_(&length, upper + ldr, &ldr, lower + ldr, &ldr, &cosine, &sine);
            *upper = radius;
            *lower = 0.0;
            if (tracked != nullptr)
                drot_(&trackedCols, tracked + trackedRow + i - 1, &ldTracked,
                      tracked + trackedRow + i, &ldTracked, &cosine, &sine);
        }
    }
}

// rows (first..first+k-1 and second..second+q-1) of tracked (cols columns)
// := small (k + q square, leading dimension k + q) times those rows.
void applyToRows(int k, int q, const double *small, double *tracked, int ldTracked, int cols,
                 int first, int second) {
    const int order = k + q;
    double gathered[4], product[4];
    for (int c = 0; c < cols; ++c) {
        for (int i = 0; i < order; ++i)
            gathered[i] = *at(tracked, ldTracked, i < k ? first + i : second + i - k, c);
        for (int i = 0; i < order; ++i) {
            double sum = 0.0;
            for (int j = 0; j < order; ++j) sum += small[i + order * j] * gathered[j];
            product[i] = sum;
        }
        for (int i = 0; i < order; ++i)
            *at(tracked, ldTracked, i < k ? first + i : second + i - k, c) = product[i];
    }
}

// The column recursion on an n x n problem whose right-hand side factor R
// (rows x n in b, leading dimension ldb) is upper trapezoidal; only its
// upper trapezoid is read. When tracked is not null it receives the
// orthogonal ((n + q) x (n + q), q = min(rows, n)) matrix that the steps
// apply to the rows of [U T; R] (its first q rows), with product [U; 0].
void discreteRecursion(int n, int rows, const double *t, int ldt, double *b, int ldb, double *u,
                       int ldu, double *tracked, int ldTracked, const DiscreteWork &w,
                       int *status) {
    *status = 0;
    const int trackedOrder = n + std::min(rows, n);
    if (tracked != nullptr) {
        for (int c = 0; c < trackedOrder; ++c) {
            std::fill_n(at(tracked, ldTracked, 0, c), trackedOrder, 0.0);
            *at(tracked, ldTracked, c, c) = 1.0;
        }
    }
    for (int j = 0; j < n;) {
        const int kb = blockOrder(n, t, ldt, j);
        *status = blockStatus(false, t, ldt, j, kb);
        if (*status != 0) return;
        const int remaining = n - j, m2 = remaining - kb;
        const int effectiveRows = std::min(rows, remaining);
        const int q = std::min(effectiveRows, kb);
        double *r = at(b, ldb, 0, j);
        double *ujj = at(u, ldu, j, j);
        double g[8];
        const bool reached = kb == 1 ? discreteSingle(q, *at(t, ldt, j, j), r, ujj, g)
                                     : discretePair(q, at(t, ldt, j, j), ldt, r, ldb, ujj, ldu, g);
        // An unreached block (R11 = 0) leaves U's rows zero and the rows of
        // R as they are, the identity transform.
        if (reached) {
            double small[16];
            completeBasis(kb, q, g, small);
            if (m2 > 0) {
                double *r12 = at(b, ldb, 0, j + kb);
                discreteCoupling(kb, q, m2, ujj, ldu, small, kb + q, at(t, ldt, j, j + kb),
                                 at(t, ldt, j + kb, j + kb), ldt, r12, ldb, at(u, ldu, j, j + kb),
                                 w);
                for (int c = 0; c < m2; ++c)
                    std::copy_n(w.y + static_cast<std::ptrdiff_t>(c) * kb, q, at(r12, ldb, 0, c));
            }
            if (tracked != nullptr)
                applyToRows(kb, q, small, tracked, ldTracked, trackedOrder, j, n);
        }
        if (m2 > 0)
            retriangulate(effectiveRows, m2, q, at(b, ldb, 0, j + kb), ldb, tracked, ldTracked,
                          trackedOrder, n);
        j += kb;
    }
}

// One block step of the discrete variant on the trailing problem from
// column start, of order k, whose right-hand side factor F (rows p, upper
// trapezoidal) is in B(:,start:n): the recursion on the diagonal block with
// its transform, the coupling, and the trailing factor [R22; Fnew] made
// upper trapezoidal by DTPQRT (and DGEQRF beyond R22's triangle).
void discreteBlockStep(int n, int p, int factorRows, int start, int k, const double *t, double *b,
                       double *u, const DiscreteWork &w, int *status) {
    const int remaining = n - start, m2 = remaining - k;
    const int rows = std::min(factorRows, remaining);
    const int q = std::min(rows, k);
    const int r = rows - q;
    const int ldTransform = k + q;
    double *b2 = at(b, p, 0, start + k);
    discreteRecursion(k, rows, at(t, n, start, start), n, at(b, p, 0, start), p,
                      at(u, n, start, start), n, w.transform, ldTransform, w, status);
    if (*status != 0) return;
    discreteCoupling(k, q, m2, at(u, n, start, start), n, w.transform, ldTransform,
                     at(t, n, start, start + k), at(t, n, start + k, start + k), n, b2, p,
                     at(u, n, start, start + k), w);

    // The trailing factor [R22; Fnew], made upper trapezoidal again.
    restackTrailingFactor(q, r, m2, b2, p, w.y, k, n, w.reflectors, w.qrWork, w.tau);
}

}  // namespace

int64_t realFactorSolverWorkLength(int64_t n, int64_t p, char domain) {
    const int64_t nb = std::min<int64_t>(n, kBlockSize);
    // The QR factorisation of B that comes first (p > n in continuous time,
    // always in discrete time): TAU and DGEQRF's blocked workspace.
    const int64_t qr = n + kQrBlockSize * n;
    if (domain == 'C') {
        const int64_t solver = 2 * n + nb * nb + 4 * std::min(p, n) + 12;
        return p > n ? std::max(qr, solver) : solver;
    }
    return std::max(qr, discreteWorkLength(n));
}

void solveContinuousFactor(int n, int p, const double *t, double *b, double *u, double *work,
                           int *status) {
    *status = 0;
    if (p == 0 || n < 1) return;
    int rows = p;
    if (p > n) {
        // B = Q R: only R^T R = B^T B matters, and R has n rows.
        const int qrWorkLength = kQrBlockSize * n;
        int info = 0;
        dgeqrf_(&p, &n, b, &p, work, work + n, &qrWorkLength, &info);
        for (int j = 0; j < n; ++j) std::fill(at(b, p, j + 1, j), at(b, p, p, j), 0.0);
        rows = n;
    }
    const int nb = std::min(n, kBlockSize);
    double *band = work;
    double *a = band + 2 * static_cast<std::ptrdiff_t>(n);
    auto *pairWork = reinterpret_cast<dcomplex *>(a + static_cast<std::ptrdiff_t>(nb) * nb);

    int start = 0;
    if (n > kBlockSize) {
        // Blocks run while they end before the first refused diagonal
        // block; the column recursion takes the rest, and so reports the
        // status at that block.
        const int stop = firstFailure(true, n, t, n);
        const double minusOne = -1.0, zero = 0.0;
        while (n - start > kBlockSize) {
            const int k = blockStepOrder(t, n, start);
            if (start + k > stop) break;
            double *b1 = at(b, p, 0, start);
            const double *t11 = at(t, n, start, start);
            double *u11 = at(u, n, start, start);
            double *aBlock = band + 2 * static_cast<std::ptrdiff_t>(start);
            continuousRecursion(k, rows, t11, n, b1, p, u11, n, aBlock, pairWork, status);
            if (*status != 0) return;
            // A = S^T for S = U11 T11 U11^-1: its strict lower part is that
            // of -M^T M (S^T + S = -M^T M), its diagonal blocks are the
            // recursion's.
            for (int c = 0; c < k; ++c) std::fill_n(at(a, k, 0, c), k, 0.0);
            dsyrk("L", "T", &k, &rows, &minusOne, b1, &p, &zero, a, &k);
            for (int j = 0; j < k;) {
                const int kj = blockOrder(k, t11, n, j);
                for (int c = 0; c < kj; ++c)
                    for (int i = 0; i < kj; ++i) *at(a, k, j + i, j + c) = aBlock[2 * (j + c) + i];
                j += kj;
            }
            continuousCoupling(k, n - start - k, rows, u11, n, a, k, at(t, n, start, start + k),
                               at(t, n, start + k, start + k), n, b1, at(b, p, 0, start + k), p,
                               at(u, n, start, start + k));
            start += k;
        }
    }
    continuousRecursion(n - start, rows, at(t, n, start, start), n, at(b, p, 0, start), p,
                        at(u, n, start, start), n, band + 2 * static_cast<std::ptrdiff_t>(start),
                        pairWork, status);
}

int continuousSmallBlock(int n, int rows, const double *t, double *b, int ldb, double *u,
                         double *s) {
    double band[4] = {};
    dcomplex work[16];
    int status = 0;
    continuousRecursion(n, rows, t, n, b, ldb, u, n, band, work, &status);
    if (status != 0) return status;
    if (n == 1 || blockOrder(n, t, n, 0) == 2) {
        // The recursion's diagonal block is A = S^T.
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) s[i + n * j] = band[j + n * i];
        return 0;
    }
    // Two 1 x 1 blocks: S is upper triangular, its diagonal the recursion's
    // and S(0,1) = -(M^T M)(0,1).
    s[0] = band[0];
    s[1] = 0.0;
    s[3] = band[2];
    s[2] = -ddot_(&rows, b, &kOne, b + ldb, &kOne);
    return 0;
}

int discreteSmallBlock(int n, int rows, const double *t, const double *r, int ldr, double *u,
                       double *transform) {
    // The recursion rewrites the factor's rows: it works on a copy.
    double copyOfR[4] = {};
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < rows; ++i) copyOfR[i + rows * j] = *at(r, ldr, i, j);
    double work[4 * 4 + 2 * 2 * 2 + 2 + 2 * kQrBlockSize * 2];
    const DiscreteWork w = discreteLayout(n, work);
    int status = 0;
    discreteRecursion(n, rows, t, n, copyOfR, std::max(rows, 1), u, n, transform, n + rows, w,
                      &status);
    return status;
}

void solveDiscreteFactor(int n, int p, const double *t, double *b, double *u, double *work,
                         int *status) {
    *status = 0;
    if (p == 0 || n < 1) return;

    // B = Q R: only R^T R = B^T B matters. TAU takes the first n doubles of
    // work, DGEQRF's workspace the next kQrBlockSize n; only R's upper
    // trapezoid is read from here on.
    const int qrWorkLength = kQrBlockSize * n;
    int info = 0;
    dgeqrf_(&p, &n, b, &p, work, work + n, &qrWorkLength, &info);
    const int factorRows = std::min(p, n);

    const DiscreteWork w = discreteLayout(n, work);
    int start = 0;
    if (n > kBlockSize) {
        const int stop = firstFailure(false, n, t, n);
        while (n - start > kBlockSize) {
            const int k = blockStepOrder(t, n, start);
            if (start + k > stop) break;
            discreteBlockStep(n, p, factorRows, start, k, t, b, u, w, status);
            if (*status != 0) return;
            start += k;
        }
    }
    discreteRecursion(n - start, std::min(factorRows, n - start), at(t, n, start, start), n,
                      at(b, p, 0, start), p, at(u, n, start, start), n, nullptr, 0, w, status);
}
