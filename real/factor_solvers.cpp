#include "real/factor_solvers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/fortran.h"

namespace {

const int kOne = 1;
constexpr int kBlockSize = kRealFactorSolverBlockSize;
// Block size of the structured QR steps of the discrete block variant.
constexpr int kQrBlockSize = 32;
// Columns of T22 whose products are accumulated by DGEMM at once, at the
// least, in the coupling equations.
constexpr int kLeastChunk = 8;

// Element (i, j), counted from 0, of a column-major matrix with leading
// dimension ld; the offset is formed in 64 bits.
inline double* at(double* matrix, int ld, int i, int j) {
    return matrix + i + static_cast<std::ptrdiff_t>(j) * ld;
}
inline const double* at(const double* matrix, int ld, int i, int j) {
    return matrix + i + static_cast<std::ptrdiff_t>(j) * ld;
}

// The order (1 or 2) of the diagonal block of the quasi-triangular t
// (order n) that starts at j: a non-zero subdiagonal element marks a 2 x 2
// block.
int blockOrder(int n, const double* t, int ldt, int j) {
    return j + 1 < n && *at(t, ldt, j + 1, j) != 0.0 ? 2 : 1;
}

// 0 when the eigenvalues of T's diagonal block at j lie inside the stable
// region of the domain, 1 on its boundary, 2 beyond. In canonical form a
// 2 x 2 block [a b; c a] has the eigenvalues a +- i sqrt(|b c|).
int blockStatus(bool continuous, const double* t, int ldt, int j, int order) {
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
int firstFailure(bool continuous, int n, const double* t, int ldt) {
    for (int j = 0; j < n;) {
        const int order = blockOrder(n, t, ldt, j);
        if (blockStatus(continuous, t, ldt, j, order) != 0) return j;
        j += order;
    }
    return n;
}

// The order of the next block step from start: nb columns, one fewer when
// the nb-th column begins... ends inside a 2 x 2 block.
int blockStepOrder(const double* t, int ldt, int start) {
    return *at(t, ldt, start + kBlockSize, start + kBlockSize - 1) != 0.0 ? kBlockSize - 1
                                                                          : kBlockSize;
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

PairBasis pairBasis(const double* t, int ldt) {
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
// diagonal) and, as det Wc = u1 u2 = det U11, Qc = [q1 q2] in SU(2):
// q2 = (-conj(q1(2)), conj(q1(1))). Returns false when Wc's first column
// vanishes, which happens only when the pair's data underflows.
struct PairFactor {
    double u11 = 0.0, u12 = 0.0, u22 = 0.0;
    dcomplex q[4];  // Qc, column-major
};

bool realPairFactor(const PairBasis& z, double u1, dcomplex mu, double u2, PairFactor* f) {
    const dcomplex is(0.0, z.sigma * z.beta);
    const dcomplex w00 = u1 * z.alpha - is * mu, w10 = -is * u2;
    const dcomplex w01 = -is * u1 + z.alpha * mu, w11 = z.alpha * u2;
    const double r11 = std::hypot(std::abs(w00), std::abs(w10));
    if (!(r11 > 0.0)) return false;
    const dcomplex q0 = w00 / r11, q1 = w10 / r11;
    f->q[0] = q0;
    f->q[1] = q1;
    f->q[2] = -std::conj(q1);
    f->q[3] = std::conj(q0);
    f->u11 = r11;
    f->u12 = (std::conj(q0) * w01 + std::conj(q1) * w11).real();
    f->u22 = (u1 / r11) * u2;  // det Wc / r11, free of cancellation
    return true;
}

// x := x / norm * scale, or zero when norm is zero (complex or real x).
template <typename Element>
void normalize(int count, Element* x, double norm, double scale) {
    if (norm == 0.0) {
        std::fill_n(x, count, Element(0.0));
        return;
    }
    for (int r = 0; r < count; ++r) x[r] = x[r] / norm * scale;
}

// ---- the diagonal blocks, continuous time ----------------------------------

// A 1 x 1 block lambda with right-hand side column b (rows values):
// u = ||b|| / sqrt(-2 lambda) and b := M = b / u, computed as the direction
// of b times sqrt(-2 lambda) so that nothing is divided by a small u.
// Returns false for b = 0 (U's row and b stay zero).
bool continuousSingle(int rows, double lambda, double* b, double* u) {
    const double norm = dnrm2_(&rows, b, &kOne);
    if (norm == 0.0) return false;
    const double root = std::sqrt(-2.0 * lambda);
    *u = norm / root;
    normalize(rows, b, norm, root);
    return true;
}

// A 2 x 2 block t (canonical form) with the right-hand side columns b
// (rows x 2, leading dimension ldb): U11 into u, b := M = B1 U11^-1, and
// S = U11 T11 U11^-1 into s (2 x 2, leading dimension 2). In Z's
// coordinates the complex column recursion gives, with r = sqrt(-2 Re
// lambda) and c1, c2 the columns of B1 Z,
//   u1 = ||c1|| / r, m1 = c1 / u1,  mu = -(m1^H c2 + u1 tau) / (2 conj(lambda)),
//   u2 = ||c2 - m1 mu|| / r, m2 = (c2 - m1 mu) / u2,
//   Sc = [lambda, -m1^H m2; 0, conj(lambda)],
// and then M = [m1 m2] Qc, S = Qc^H Sc Qc (both real). Returns false for
// B1 = 0; s then receives T11, the block's own eigenvalues.
bool continuousPair(int rows, const double* t, int ldt, double* b, int ldb, double* u, int ldu,
                    double* s, dcomplex* work) {
    double* b0 = b;
    double* b1 = b + ldb;
    const auto setTrivial = [&] {
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) s[i + 2 * j] = *at(t, ldt, i, j);
    };
    bool zero = true;
    for (int r = 0; r < rows && zero; ++r) zero = b0[r] == 0.0 && b1[r] == 0.0;
    if (zero) {
        setTrivial();
        return false;
    }
    const PairBasis z = pairBasis(t, ldt);
    const dcomplex is(0.0, z.sigma * z.beta);
    dcomplex* c1 = work;
    dcomplex* c2 = work + rows;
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
    const double norm2 = dznrm2_(&rows, c2, &kOne);
    const double u2 = norm2 / root;
    normalize(rows, c2, norm2, root);
    dcomplex s01 = 0.0;
    for (int r = 0; r < rows; ++r) s01 -= std::conj(c1[r]) * c2[r];

    PairFactor f;
    if (!realPairFactor(z, u1, mu, u2, &f)) {
        std::fill_n(b0, rows, 0.0);
        std::fill_n(b1, rows, 0.0);
        setTrivial();
        return false;
    }
    for (int r = 0; r < rows; ++r) {
        b0[r] = (c1[r] * f.q[0] + c2[r] * f.q[1]).real();
        b1[r] = (c1[r] * f.q[2] + c2[r] * f.q[3]).real();
    }
    *at(u, ldu, 0, 0) = f.u11;
    *at(u, ldu, 0, 1) = f.u12;
    *at(u, ldu, 1, 1) = f.u22;
    // S = Qc^H (Sc Qc).
    const dcomplex sc[4] = {z.lambda, 0.0, s01, std::conj(z.lambda)};
    dcomplex product2[4];
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            product2[i + 2 * j] = sc[i] * f.q[2 * j] + sc[i + 2] * f.q[1 + 2 * j];
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            s[i + 2 * j] = (std::conj(f.q[2 * i]) * product2[2 * j] +
                            std::conj(f.q[1 + 2 * i]) * product2[1 + 2 * j])
                               .real();
    return true;
}

// ---- the diagonal blocks, discrete time -------------------------------------

// sqrt(1 - modulus^2) without cancellation.
double unitDistance(double modulus) { return std::sqrt((1.0 - modulus) * (1.0 + modulus)); }

// A 1 x 1 block lambda whose right-hand side factor has the single
// element rho in its column (q = 1, or q = 0 for no row):
// u = |rho| / sqrt(1 - lambda^2) and G = [lambda; rho / u] (2 x 1).
// Returns false for rho = 0.
bool discreteSingle(int q, double lambda, const double* r, double* u, double* g) {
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
// the rows of [Uc Tc; Rt] to [Uc; 0] by the unitary F = F3 F2 F1 (F1 and
// F3 the rotations of the two columns, F2 the retriangulation between
// them), so that G = diag(Qc^H, Qb) F^H [Qc; 0]. Returns false for
// R11 = 0.
bool discretePair(int q, const double* t, int ldt, const double* r, int ldr, double* u, int ldu,
                  double* g) {
    if (q == 0) return false;
    const double r00 = r[0], r01 = *at(r, ldr, 0, 1);
    const double r11 = q == 2 ? *at(r, ldr, 1, 1) : 0.0;
    if (r00 == 0.0 && r01 == 0.0 && r11 == 0.0) return false;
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

    // Column 1: (u1 lambda, rho1) -> (u1, 0) by F1 = [conj(lambda) conj(s1); -s1 lambda].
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
    // Column 2: [next; rho2] -> [rho'; 0] by F2, then (u2 conj(lambda), rho')
    // -> (u2, 0) by F3 = [lambda conj(s2); -s2 conj(lambda)].
    double c2 = 1.0;
    dcomplex s2 = 0.0, rho = next;
    if (q == 2) zlartg_(&next, &rc11, &c2, &s2, &rho);
    const double absRho = std::abs(rho);
    const double u2 = absRho / distance;
    dcomplex sigma2 = 0.0;
    if (u2 > 0.0) sigma2 = rho / absRho * distance;

    PairFactor f;
    if (!realPairFactor(z, u1, mu, u2, &f)) return false;
    *at(u, ldu, 0, 0) = f.u11;
    *at(u, ldu, 0, 1) = f.u12;
    *at(u, ldu, 1, 1) = f.u22;

    // F^H [Qc; 0], rows (UT1, UT2, R1, R2), applied F3^H, F2^H, F1^H in turn.
    const int order = 2 + q;
    dcomplex m[4][2] = {{f.q[0], f.q[2]}, {f.q[1], f.q[3]}, {0.0, 0.0}, {0.0, 0.0}};
    const auto rotateRows = [&](int i, int k, dcomplex a, dcomplex b, dcomplex c, dcomplex d) {
        for (int j = 0; j < 2; ++j) {  // rows (i, k) := [a b; c d] (rows (i, k))
            const dcomplex x = m[i][j], y = m[k][j];
            m[i][j] = a * x + b * y;
            m[k][j] = c * x + d * y;
        }
    };
    if (u2 > 0.0) rotateRows(1, 2, conjLambda, -std::conj(sigma2), sigma2, lambda);
    if (q == 2) rotateRows(2, 3, c2, -s2, std::conj(s2), c2);
    if (u1 > 0.0) rotateRows(0, 2, lambda, -std::conj(sigma1), sigma1, conjLambda);
    // Rows of the U T part times Qc^H, rows of the R part times Qb = G_b^H.
    rotateRows(0, 1, std::conj(f.q[0]), std::conj(f.q[1]), std::conj(f.q[2]), std::conj(f.q[3]));
    if (q == 2) rotateRows(2, 3, cb, -sb, std::conj(sb), cb);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < order; ++i) g[i + order * j] = m[i][j].real();
    return true;
}

// The transpose TR = Qf^T ((k + q) x (k + q), leading dimension k + q) of
// an orthogonal Qf = [G C] whose first k columns are G ((k + q) x k,
// orthonormal columns, leading dimension k + q); C comes from the
// Householder QR factorisation of G.
void completeBasis(int k, int q, const double* g, double* tr) {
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
int chunkEnd(int m, const double* t, int ldt, int first, int width) {
    int last = std::min(m, first + width);
    if (last < m && *at(t, ldt, last, last - 1) != 0.0) ++last;
    return last;
}

// Solves S^T Z + Z T = C for Z (k x m, leading dimension ldz, holding C on
// entry), with S (k x k) upper quasi-triangular, its 2 x 2 blocks marked by
// non-zero subdiagonal elements, and T (m x m) in canonical form. Columns
// of T are taken in chunks: inside a chunk each 1 x 1 or 2 x 2 block of T
// gets its share of the chunk's earlier columns and the forward
// substitution over S's blocks (DLASY2 on each pair of blocks); the
// finished chunk's share of all later columns is one DGEMM.
void sylvesterCoupling(int k, int m, const double* s, int lds, const double* t, int ldt, double* z,
                       int ldz) {
    const double minusOne = -1.0, unit = 1.0;
    const int width = std::max(k, kLeastChunk);
    const lapack_int transposed = 1, plain = 0, plus = 1;
    for (int first = 0; first < m;) {
        const int last = chunkEnd(m, t, ldt, first, width);
        for (int l = first; l < last;) {
            const int kl = blockOrder(m, t, ldt, l);
            const int done = l - first;
            double* zl = at(z, ldz, 0, l);
            if (done > 0)
                dgemm("N", "N", &k, &kl, &done, &minusOne, at(z, ldz, 0, first), &ldz,
                      at(t, ldt, first, l), &ldt, &unit, zl, &ldz);
            const double* tll = at(t, ldt, l, l);
            for (int j = 0; j < k;) {
                const int kj = blockOrder(k, s, lds, j);
                // The rows j of S^T Z that the solved rows above contribute.
                for (int c = 0; c < kl; ++c) {
                    const double* zc = zl + static_cast<std::ptrdiff_t>(c) * ldz;
                    for (int a = 0; a < kj; ++a) {
                        const double* sa = at(s, lds, 0, j + a);
                        double sum = 0.0;
                        for (int i = 0; i < j; ++i) sum += sa[i] * zc[i];
                        at(zl, ldz, j + a, c)[0] -= sum;
                    }
                }
                const double* sjj = at(s, lds, j, j);
                if (kj == 1 && kl == 1) {
                    // S(j,j) and T(l,l) are eigenvalues of stable blocks:
                    // their sum is negative.
                    zl[j] /= sjj[0] + tll[0];
                } else {
                    double x[4], scale = 1.0, norm = 0.0;
                    lapack_int info = 0;
                    dlasy2_(&transposed, &plain, &plus, &kj, &kl, sjj, &lds, tll, &ldt, zl + j,
                            &ldz, &scale, x, &kj, &norm, &info);
                    // A scale below 1 means the solution overflows: the
                    // true value replaces it, and the factor is found not
                    // finite by the caller.
                    for (int c = 0; c < kl; ++c)
                        for (int a = 0; a < kj; ++a) *at(zl, ldz, j + a, c) = x[a + kj * c] / scale;
                }
                j += kj;
            }
            l += kl;
        }
        const int rest = m - last, chunk = last - first;
        if (rest > 0)
            dgemm("N", "N", &k, &rest, &chunk, &minusOne, at(z, ldz, 0, first), &ldz,
                  at(t, ldt, first, last), &ldt, &unit, at(z, ldz, 0, last), &ldz);
        first = last;
    }
}

// Solves z - A z B = c (z kj x kl, leading dimension ldz, holding c on
// entry) for A = S^T, S (kj x kj) and B (kl x kl) of order 1 or 2, by
// Gaussian elimination with complete pivoting on the Kronecker form
// (I - B^T (x) A) vec z = vec c. Near-zero pivots are raised to a tiny
// multiple of the largest element, as DLASY2 does: the matrix is
// nonsingular when both blocks have their eigenvalues inside the unit disc.
void solveSmallStein(int kj, int kl, const double* s, int lds, const double* b, int ldb, double* z,
                     int ldz) {
    const int order = kj * kl;
    double k[4][4], rhs[4];
    int column[4];
    double largest = 0.0;
    for (int c = 0; c < kl; ++c)
        for (int a = 0; a < kj; ++a) {
            const int row = a + kj * c;
            rhs[row] = *at(z, ldz, a, c);
            for (int c2 = 0; c2 < kl; ++c2)
                for (int a2 = 0; a2 < kj; ++a2) {
                    const int col = a2 + kj * c2;
                    double value = -*at(s, lds, a2, a) * *at(b, ldb, c2, c);
                    if (row == col) value += 1.0;
                    k[row][col] = value;
                    largest = std::max(largest, std::abs(value));
                }
        }
    const double tiny = std::max(std::numeric_limits<double>::epsilon() * largest,
                                 std::numeric_limits<double>::min());
    for (int i = 0; i < order; ++i) column[i] = i;
    for (int step = 0; step < order; ++step) {
        int pr = step, pc = step;
        for (int i = step; i < order; ++i)
            for (int j = step; j < order; ++j)
                if (std::abs(k[i][j]) > std::abs(k[pr][pc])) {
                    pr = i;
                    pc = j;
                }
        if (pr != step) {
            for (int j = 0; j < order; ++j) std::swap(k[step][j], k[pr][j]);
            std::swap(rhs[step], rhs[pr]);
        }
        if (pc != step) {
            for (int i = 0; i < order; ++i) std::swap(k[i][step], k[i][pc]);
            std::swap(column[step], column[pc]);
        }
        if (std::abs(k[step][step]) < tiny) k[step][step] = tiny;
        for (int i = step + 1; i < order; ++i) {
            const double factor = k[i][step] / k[step][step];
            for (int j = step + 1; j < order; ++j) k[i][j] -= factor * k[step][j];
            rhs[i] -= factor * rhs[step];
        }
    }
    double x[4];
    for (int i = order - 1; i >= 0; --i) {
        double sum = rhs[i];
        for (int j = i + 1; j < order; ++j) sum -= k[i][j] * x[j];
        x[i] = sum / k[i][i];
    }
    for (int i = 0; i < order; ++i) {
        const int index = column[i];
        *at(z, ldz, index % kj, index / kj) = x[i];
    }
}

// Solves Z - S^T Z T = C for Z (k x m, leading dimension ldz, holding C on
// entry), S and T as for sylvesterCoupling, and stores Y = Z T (leading
// dimension ldy). For each block l of T, with Y(:,l) = sum over the
// earlier blocks i of Z(:,i) T(i,l) and the products P = Z(:,l) T(l,l)
// built row block by row block,
//   Z(j,l) - S(j,j)^T Z(j,l) T(l,l) = C(j,l) + (S^T Y(:,l))(j) + sum_{i<j} S(i,j)^T P(i).
// work holds 2k doubles (P).
void steinCoupling(int k, int m, const double* s, int lds, const double* t, int ldt, double* z,
                   int ldz, double* y, int ldy, double* work) {
    const double unit = 1.0;
    const int width = std::max(k, kLeastChunk);
    for (int c = 0; c < m; ++c) std::fill_n(at(y, ldy, 0, c), k, 0.0);
    double* products = work;  // k x 2, leading dimension k
    for (int first = 0; first < m;) {
        const int last = chunkEnd(m, t, ldt, first, width);
        for (int l = first; l < last;) {
            const int kl = blockOrder(m, t, ldt, l);
            const int done = l - first;
            double* zl = at(z, ldz, 0, l);
            double* yl = at(y, ldy, 0, l);
            if (done > 0)
                dgemm("N", "N", &k, &kl, &done, &unit, at(z, ldz, 0, first), &ldz,
                      at(t, ldt, first, l), &ldt, &unit, yl, &ldy);
            dgemm("T", "N", &k, &kl, &k, &unit, s, &lds, yl, &ldy, &unit, zl, &ldz);
            const double* tll = at(t, ldt, l, l);
            for (int j = 0; j < k;) {
                const int kj = blockOrder(k, s, lds, j);
                for (int c = 0; c < kl; ++c) {
                    const double* pc = products + static_cast<std::ptrdiff_t>(c) * k;
                    for (int a = 0; a < kj; ++a) {
                        const double* sa = at(s, lds, 0, j + a);
                        double sum = 0.0;
                        for (int i = 0; i < j; ++i) sum += sa[i] * pc[i];
                        at(zl, ldz, j + a, c)[0] += sum;
                    }
                }
                solveSmallStein(kj, kl, at(s, lds, j, j), lds, tll, ldt, zl + j, ldz);
                for (int c = 0; c < kl; ++c)
                    for (int a = 0; a < kj; ++a) {
                        double sum = 0.0;
                        for (int b = 0; b < kl; ++b)
                            sum += *at(zl, ldz, j + a, b) * *at(tll, ldt, b, c);
                        products[j + a + static_cast<std::ptrdiff_t>(c) * k] = sum;
                    }
                j += kj;
            }
            for (int c = 0; c < kl; ++c)
                for (int i = 0; i < k; ++i)
                    *at(yl, ldy, i, c) += products[i + static_cast<std::ptrdiff_t>(c) * k];
            l += kl;
        }
        const int rest = m - last, chunk = last - first;
        if (rest > 0)
            dgemm("N", "N", &k, &rest, &chunk, &unit, at(z, ldz, 0, first), &ldz,
                  at(t, ldt, first, last), &ldt, &unit, at(y, ldy, 0, last), &ldy);
        first = last;
    }
}

// ---- continuous time ----------------------------------------------------------

// The coupling of a leading block of order k with the m2 columns after it:
//   U12 = solution of S^T U12 + U12 T22 = -U11 T12 - M^T B2,   B2 := B2 - M U12,
// M (rows x k) in the block's columns of B.
void continuousCoupling(int k, int m2, int rows, const double* u11, int ldu, const double* s,
                        int lds, const double* t12, const double* t22, int ldt, const double* m,
                        double* b2, int ldb, double* u12) {
    const double minusOne = -1.0, unit = 1.0;
    dlacpy("A", &k, &m2, t12, &ldt, u12, &ldu);
    dtrmm("L", "U", "N", "N", &k, &m2, &minusOne, u11, &ldu, u12, &ldu);
    dgemm("T", "N", &k, &m2, &rows, &minusOne, m, &ldb, b2, &ldb, &unit, u12, &ldu);
    sylvesterCoupling(k, m2, s, lds, t22, ldt, u12, ldu);
    dgemm("N", "N", &rows, &m2, &k, &minusOne, m, &ldb, u12, &ldu, &unit, b2, &ldb);
}

// The column recursion on an n x n problem (the whole problem up to the
// block size, or a diagonal block of the block variant): U, M in place of
// B's columns, and the diagonal blocks of S in sBand (2 x n, leading
// dimension 2: the block at j at sBand + 2 j). work: 2 rows complex.
void continuousRecursion(int n, int rows, const double* t, int ldt, double* b, int ldb, double* u,
                         int ldu, double* sBand, dcomplex* work, int* status) {
    *status = 0;
    for (int j = 0; j < n;) {
        const int kb = blockOrder(n, t, ldt, j);
        *status = blockStatus(true, t, ldt, j, kb);
        if (*status != 0) return;
        double* bj = at(b, ldb, 0, j);
        double* ujj = at(u, ldu, j, j);
        double* sjj = sBand + 2 * static_cast<std::ptrdiff_t>(j);
        bool reached = false;
        if (kb == 1) {
            sjj[0] = *at(t, ldt, j, j);
            sjj[1] = 0.0;
            reached = continuousSingle(rows, sjj[0], bj, ujj);
        } else {
            reached = continuousPair(rows, at(t, ldt, j, j), ldt, bj, ldb, ujj, ldu, sjj, work);
        }
        const int m2 = n - j - kb;
        // A zero block of B leaves U's rows zero and B unchanged.
        if (reached && m2 > 0)
            continuousCoupling(kb, m2, rows, ujj, ldu, sjj, 2, at(t, ldt, j, j + kb),
                               at(t, ldt, j + kb, j + kb), ldt, bj, at(b, ldb, 0, j + kb), ldb,
                               at(u, ldu, j, j + kb));
        j += kb;
    }
}

// ---- discrete time ------------------------------------------------------------

// Work regions of the discrete solver (doubles); nb = min(n, kBlockSize).
struct DiscreteWork {
    double* transform;   // (2 nb)^2
    double* v;           // nb x n
    double* y;           // nb x n
    double* s;           // nb x nb
    double* products;    // 2 nb
    double* reflectors;  // kQrBlockSize x n
    double* qrWork;      // kQrBlockSize x n
};

int64_t discreteWorkLength(int64_t n) {
    const int64_t nb = std::min<int64_t>(n, kBlockSize);
    return 4 * nb * nb + 2 * nb * n + nb * nb + 2 * nb + 2 * kQrBlockSize * n;
}

DiscreteWork discreteLayout(int64_t n, double* work) {
    const int64_t nb = std::min<int64_t>(n, kBlockSize);
    DiscreteWork w{};
    w.transform = work;
    w.v = w.transform + 4 * nb * nb;
    w.y = w.v + nb * n;
    w.s = w.y + nb * n;
    w.products = w.s + nb * nb;
    w.reflectors = w.products + 2 * nb;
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
void discreteCoupling(int k, int q, int m2, const double* u11, int ldu, const double* tr, int ldtr,
                      const double* t12, const double* t22, int ldt, const double* r12, int ldr,
                      double* u12, const DiscreteWork& w) {
    const double unit = 1.0, zero = 0.0;
    dlacpy("A", &k, &m2, t12, &ldt, w.v, &k);
    dtrmm("L", "U", "N", "N", &k, &m2, &unit, u11, &ldu, w.v, &k);
    // U12 = A11 V: the triangular product, and the superdiagonal elements
    // of A11's 2 x 2 blocks.
    dlacpy("A", &k, &m2, w.v, &k, u12, &ldu);
    dtrmm("L", "L", "N", "N", &k, &m2, &unit, tr, &ldtr, u12, &ldu);
    for (int j = 0; j + 1 < k; ++j) {
        const double above = *at(tr, ldtr, j, j + 1);
        if (above != 0.0) daxpy_(&m2, &above, w.v + j + 1, &k, u12 + j, &ldu);
    }
    if (q > 0)
        dgemm("N", "N", &k, &m2, &q, &unit, at(tr, ldtr, 0, k), &ldtr, r12, &ldr, &unit, u12, &ldu);
    for (int c = 0; c < k; ++c)
        for (int i = 0; i < k; ++i) *at(w.s, k, i, c) = *at(tr, ldtr, c, i);
    steinCoupling(k, m2, w.s, k, t22, ldt, u12, ldu, w.y, k, w.products);
    const int count = k * m2;
    daxpy_(&count, &unit, w.y, &kOne, w.v, &kOne);
    if (q > 0) {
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
void retriangulate(int rows, int cols, int q, double* r, int ldr, double* tracked, int ldTracked,
                   int trackedCols, int trackedRow) {
    for (int c = 0; c < cols && c + 1 < rows; ++c) {
        const int lowest = std::min(rows - 1, c + q);
        for (int i = lowest; i > c; --i) {
            double* upper = at(r, ldr, i - 1, c);
            double* lower = at(r, ldr, i, c);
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
void applyToRows(int k, int q, const double* small, double* tracked, int ldTracked, int cols,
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
void discreteRecursion(int n, int rows, const double* t, int ldt, double* b, int ldb, double* u,
                       int ldu, double* tracked, int ldTracked, const DiscreteWork& w,
                       int* status) {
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
        double* r = at(b, ldb, 0, j);
        double* ujj = at(u, ldu, j, j);
        double g[8];
        const bool reached = kb == 1 ? discreteSingle(q, *at(t, ldt, j, j), r, ujj, g)
                                     : discretePair(q, at(t, ldt, j, j), ldt, r, ldb, ujj, ldu, g);
        // An unreached block (R11 = 0) leaves U's rows zero and the rows of
        // R as they are, the identity transform.
        if (reached) {
            double small[16];
            completeBasis(kb, q, g, small);
            if (m2 > 0) {
                double* r12 = at(b, ldb, 0, j + kb);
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
void discreteBlockStep(int n, int p, int factorRows, int start, int k, const double* t, double* b,
                       double* u, const DiscreteWork& w, int* status) {
    const int remaining = n - start, m2 = remaining - k;
    const int rows = std::min(factorRows, remaining);
    const int q = std::min(rows, k);
    const int r = rows - q;
    const int ldTransform = k + q;
    double* b2 = at(b, p, 0, start + k);
    discreteRecursion(k, rows, at(t, n, start, start), n, at(b, p, 0, start), p,
                      at(u, n, start, start), n, w.transform, ldTransform, w, status);
    if (*status != 0) return;
    discreteCoupling(k, q, m2, at(u, n, start, start), n, w.transform, ldTransform,
                     at(t, n, start, start + k), at(t, n, start + k, start + k), n, b2, p,
                     at(u, n, start, start + k), w);

    // The trailing factor [R22; Fnew]: R22 moves up to rows 1..r (row i
    // counts from column i), Fnew goes to rows r+1..r+q.
    for (int j = 0; j < m2; ++j) {
        double* column = at(b2, p, 0, j);
        const int moved = std::min(j + 1, r);
        std::copy(column + q, column + q + moved, column);
        std::copy_n(w.y + static_cast<std::ptrdiff_t>(j) * k, q, column + r);
    }
    int info = 0;
    if (r > 0) {
        const int nbq = std::min(kQrBlockSize, r);
        const int zeroRows = 0;
        dtpqrt_(&q, &r, &zeroRows, &nbq, b2, &p, b2 + r, &p, w.reflectors, &nbq, w.qrWork, &info);
        const int rest = m2 - r;
        if (rest > 0)
            dtpmqrt("L", "T", &q, &rest, &r, &zeroRows, &nbq, b2 + r, &p, w.reflectors, &nbq,
                    at(b2, p, 0, r), &p, at(b2, p, r, r), &p, w.qrWork, &info);
    }
    if (m2 > r) {
        const int rest = m2 - r;
        const int qrWorkLength = kQrBlockSize * n;
        dgeqrf_(&q, &rest, at(b2, p, r, r), &p, w.products, w.qrWork, &qrWorkLength, &info);
    }
}

}  // namespace

int64_t realFactorSolverWorkLength(int64_t n, int64_t p, char domain) {
    const int64_t nb = std::min<int64_t>(n, kBlockSize);
    // The QR factorisation of B that comes first (p > n in continuous time,
    // always in discrete time): TAU and DGEQRF's blocked workspace.
    const int64_t qr = n + kQrBlockSize * n;
    if (domain == 'C') {
        const int64_t solver = 2 * n + nb * nb + 4 * std::min(p, n);
        return p > n ? std::max(qr, solver) : solver;
    }
    return std::max(qr, discreteWorkLength(n));
}

void solveContinuousFactor(int n, int p, const double* t, double* b, double* u, double* work,
                           int* status) {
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
    double* sBand = work;
    double* s = sBand + 2 * static_cast<std::ptrdiff_t>(n);
    auto* pairWork = reinterpret_cast<dcomplex*>(s + static_cast<std::ptrdiff_t>(nb) * nb);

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
            double* b1 = at(b, p, 0, start);
            const double* t11 = at(t, n, start, start);
            double* u11 = at(u, n, start, start);
            double* sBlock = sBand + 2 * static_cast<std::ptrdiff_t>(start);
            continuousRecursion(k, rows, t11, n, b1, p, u11, n, sBlock, pairWork, status);
            if (*status != 0) return;
            // S = U11 T11 U11^-1: its strict upper part is that of -M^T M
            // (S^T + S = -M^T M), its diagonal blocks are the recursion's.
            for (int c = 0; c < k; ++c) std::fill_n(at(s, k, 0, c), k, 0.0);
            dsyrk("U", "T", &k, &rows, &minusOne, b1, &p, &zero, s, &k);
            for (int j = 0; j < k;) {
                const int kj = blockOrder(k, t11, n, j);
                for (int c = 0; c < kj; ++c)
                    for (int i = 0; i < kj; ++i) *at(s, k, j + i, j + c) = sBlock[2 * (j + c) + i];
                j += kj;
            }
            continuousCoupling(k, n - start - k, rows, u11, n, s, k, at(t, n, start, start + k),
                               at(t, n, start + k, start + k), n, b1, at(b, p, 0, start + k), p,
                               at(u, n, start, start + k));
            start += k;
        }
    }
    continuousRecursion(n - start, rows, at(t, n, start, start), n, at(b, p, 0, start), p,
                        at(u, n, start, start), n, sBand + 2 * static_cast<std::ptrdiff_t>(start),
                        pairWork, status);
}

void solveDiscreteFactor(int n, int p, const double* t, double* b, double* u, double* work,
                         int* status) {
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
