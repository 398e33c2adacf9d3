#include "real/generalized_factor_solvers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/fortran.h"
#include "core/scaling.h"
#include "core/trailing_factor.h"
#include "real/factor_solvers.h"

namespace {

const lapack_int kOne = 1;
const double kUnit = 1.0, kMinusUnit = -1.0, kZero = 0.0;

constexpr int kBlockSize = kGeneralizedBlockSize;
// Column groups of the coupling: left-looking within a group, one DGEMM
// update of all later columns after it.
constexpr int kGroupSize = 32;
// Block size of the structured QR steps of the discrete block variant.
constexpr int kQrBlockSize = kTrailingQrBlockSize;

// The equation and its arrays: S, T and U are n x n with leading dimension
// n; the current right-hand-side factor takes rows 0..rows-1 of B (leading
// dimension ldb).
struct Pencil {
    bool continuous;
    int n;
    const double* s;
    const double* t;
    double* b;
    int ldb, rows;
    double* u;
};

// The order (1 or 2) of the diagonal block of S that starts at column j of
// a piece of columns ending before end.
int blockOrder(const Pencil& pc, int j, int end) {
    return j + 1 < end && *at(pc.s, pc.n, j + 1, j) != 0.0 ? 2 : 1;
}

// T's c x c diagonal block at (j, j) with its lower element taken as zero,
// leading dimension 2.
void triangularBlock(const Pencil& pc, int j, int c, double* block) {
    block[0] = *at(pc.t, pc.n, j, j);
    block[1] = 0.0;
    if (c == 2) {
        block[2] = *at(pc.t, pc.n, j, j + 1);
        block[3] = *at(pc.t, pc.n, j + 1, j + 1);
    }
}

// The k with the largest magnitude of x (rows x cols, leading dimension ld)
// times 2^k in [1, 2), or 0 for a zero x. The diagonal blocks scale their
// right-hand side by 2^k, exactly, before norms and QR steps, which would
// round subnormal elements to a few bits and lose their direction.
int unitExponent(int rows, int cols, const double* x, int ld) {
    const double largest = dlange("M", &rows, &cols, x, &ld, nullptr);
    return largest > 0.0 ? -std::ilogb(largest) : 0;
}

// Solves for the r x c block x (leading dimension ldx, holding the right-hand
// side)
//   "C": A x Tb + x Sb = rhs      "D": x Tb - A x Sb = rhs
// with A r x r (leading dimension lda), Tb c x c upper triangular (leading
// dimension 2) and Sb c x c (leading dimension lds), through the Kronecker
// form of order r c <= 4. Returns false when that system is singular.
bool solveSmallBlock(bool continuous, int r, int c, const double* a, int lda, const double* tb,
                     const double* sb, int lds, double* x, int ldx) {
    if (r == 1 && c == 1) {
        const double d = continuous ? a[0] * tb[0] + sb[0] : tb[0] - a[0] * sb[0];
        if (d == 0.0) return false;
        x[0] /= d;
        return true;
    }
    const int order = r * c;
    double kronecker[16], rhs[4];
    lapack_int pivots[4];
    for (int l = 0; l < c; ++l)
        for (int i = 0; i < r; ++i) rhs[i + r * l] = *at(x, ldx, i, l);
    for (int lp = 0; lp < c; ++lp)      // the unknown x(ip, lp) ...
        for (int ip = 0; ip < r; ++ip)  // ... in equation (i, l)
            for (int l = 0; l < c; ++l)
                for (int i = 0; i < r; ++i) {
                    const double tpl = tb[lp + 2 * l], spl = *at(sb, lds, lp, l);
                    const double aip = *at(a, lda, i, ip), delta = i == ip ? 1.0 : 0.0;
                    kronecker[(i + r * l) + order * (ip + r * lp)] =
                        continuous ? tpl * aip + spl * delta : tpl * delta - spl * aip;
                }
    lapack_int info = 0;
    dgesv_(&order, &kOne, kronecker, &order, pivots, rhs, &order, &info);
    if (info != 0) return false;
    for (int l = 0; l < c; ++l)
        for (int i = 0; i < r; ++i) *at(x, ldx, i, l) = rhs[i + r * l];
    return true;
}

// Solves the coupling of the k rows from start with the columns first =
// start + k .. end - 1: for X = U(start:start+k, first:end), which holds
// the right-hand side on entry,
//   "C": A X T22 + X S22 = C      "D": X T22 - A X S22 = C,
// S22 and T22 the diagonal blocks of S and T on those columns, and A
// (k x k, leading dimension lda) block lower triangular with the block
// structure of S(start:first, start:first), zero above it. By column blocks
// of (S22, T22), left-looking within groups of columns and with DGEMM
// updates of all later columns after each group; within a column block
// forward substitution over A's blocks, each a system of order at most 4.
// y: k x (end - first) doubles. Returns false when a block system is
// singular.
bool solveCoupling(const Pencil& pc, int start, int k, int end, const double* a, int lda,
                   double* y) {
    const int n = pc.n, first = start + k, m = end - first;
    const double* s22 = at(pc.s, n, first, first);
    const double* t22 = at(pc.t, n, first, first);
    double* x = at(pc.u, n, start, first);
    double products[4];  // k x c products of the block rows, leading dimension 2
    for (int g0 = 0; g0 < m;) {
        int g1 = g0;
        while (g1 < m && g1 - g0 < std::max(kGroupSize, k)) g1 += blockOrder(pc, first + g1, end);
        for (int l = g0; l < g1;) {
            const int c = blockOrder(pc, first + l, end);
            double* xl = at(x, n, 0, l);
            const int done = l - g0;
            double tb[4];
            triangularBlock(pc, first + l, c, tb);
            const double* sb = at(s22, n, l, l);
            if (done > 0) {
                const double* tColumns = at(t22, n, g0, l);
                const double* sColumns = at(s22, n, g0, l);
                double* yl = y;  // k x c, leading dimension k
                if (pc.continuous) {
                    dgemm("N", "N", &k, &c, &done, &kUnit, at(x, n, 0, g0), &n, tColumns, &n,
                          &kZero, yl, &k);
                    dgemm("N", "N", &k, &c, &k, &kMinusUnit, a, &lda, yl, &k, &kUnit, xl, &n);
                    dgemm("N", "N", &k, &c, &done, &kMinusUnit, at(x, n, 0, g0), &n, sColumns, &n,
                          &kUnit, xl, &n);
                } else {
                    dgemm("N", "N", &k, &c, &done, &kMinusUnit, at(x, n, 0, g0), &n, tColumns, &n,
                          &kUnit, xl, &n);
                    dgemm("N", "N", &k, &c, &done, &kUnit, at(x, n, 0, g0), &n, sColumns, &n,
                          &kZero, yl, &k);
                    dgemm("N", "N", &k, &c, &k, &kUnit, a, &lda, yl, &k, &kUnit, xl, &n);
                }
            }
            for (int i = 0; i < k;) {
                const int r = blockOrder(pc, start + i, first);
                if (i > 0) {
                    const int two = 2;
                    dgemm("N", "N", &r, &c, &i, &kUnit, at(a, lda, i, 0), &lda, xl, &n, &kZero,
                          products, &two);
                    if (pc.continuous) {
                        dgemm("N", "N", &r, &c, &c, &kMinusUnit, products, &two, tb, &two, &kUnit,
                              xl + i, &n);
                    } else {
                        dgemm("N", "N", &r, &c, &c, &kUnit, products, &two, sb, &n, &kUnit, xl + i,
                              &n);
                    }
                }
                if (!solveSmallBlock(pc.continuous, r, c, at(a, lda, i, i), lda, tb, sb, n, xl + i,
                                     n))
                    return false;
                i += r;
            }
            l += c;
        }
        // The group's share of all later columns.
        const int rest = m - g1, width = g1 - g0;
        if (rest > 0) {
            const double* tBlock = at(t22, n, g0, g1);
            const double* sBlock = at(s22, n, g0, g1);
            double* later = at(x, n, 0, g1);
            if (pc.continuous) {
                dgemm("N", "N", &k, &rest, &width, &kUnit, at(x, n, 0, g0), &n, tBlock, &n, &kZero,
                      y, &k);
                dgemm("N", "N", &k, &rest, &k, &kMinusUnit, a, &lda, y, &k, &kUnit, later, &n);
                dgemm("N", "N", &k, &rest, &width, &kMinusUnit, at(x, n, 0, g0), &n, sBlock, &n,
                      &kUnit, later, &n);
            } else {
                dgemm("N", "N", &k, &rest, &width, &kMinusUnit, at(x, n, 0, g0), &n, tBlock, &n,
                      &kUnit, later, &n);
                dgemm("N", "N", &k, &rest, &width, &kUnit, at(x, n, 0, g0), &n, sBlock, &n, &kZero,
                      y, &k);
                dgemm("N", "N", &k, &rest, &k, &kUnit, a, &lda, y, &k, &kUnit, later, &n);
            }
        }
        g0 = g1;
    }
    return true;
}

// product (k x m, leading dimension k) = x S22 for x (k x m, leading
// dimension ldx) and S22 = S(first:first+m, first:first+m), quasi-triangular:
// its upper triangle by DTRMM, then the subdiagonal element of each 2 x 2
// block.
void timesQuasiTriangular(const Pencil& pc, int k, int first, int m, const double* x, int ldx,
                          double* product) {
    const int n = pc.n;
    dlacpy("A", &k, &m, x, &ldx, product, &k);
    dtrmm("R", "U", "N", "N", &k, &m, &kUnit, at(pc.s, n, first, first), &n, product, &k);
    for (int j = 0; j + 1 < m; ++j) {
        const double below = *at(pc.s, n, first + j + 1, first + j);
        if (below != 0.0)
            daxpy_(&k, &below, at(x, ldx, 0, j + 1), &kOne, at(product, k, 0, j), &kOne);
    }
}

// ---- continuous time --------------------------------------------------------

// Status of a 1 x 1 block (s, t) in continuous time: stable when s t < 0.
int continuousStatus(double s, double t) {
    if (s == 0.0 || t == 0.0) return 1;
    return (s < 0.0) == (t < 0.0) ? 2 : 0;
}

// Lambda = S11 T11^-1 (leading dimension 2) of the 2 x 2 diagonal block at
// column j; false when T11 is singular.
bool pairLambda(const Pencil& pc, int j, double* lambda) {
    double t11[4];
    triangularBlock(pc, j, 2, t11);
    if (t11[0] == 0.0 || t11[3] == 0.0) return false;
    const int two = 2;
    dlacpy("A", &two, &two, at(pc.s, pc.n, j, j), &pc.n, lambda, &two);
    dtrsm("R", "U", "N", "N", &two, &two, &kUnit, t11, &two, lambda, &two);
    return true;
}

// Status of a 2 x 2 block (a complex pair) by Lambda's eigenvalues: real
// part trace / 2 ("C"), squared modulus the determinant ("D"); a singular
// T11 means infinite eigenvalues, on the boundary in "C", beyond it in "D".
int pairStatus(const Pencil& pc, int j, double* lambda) {
    if (!pairLambda(pc, j, lambda)) return pc.continuous ? 1 : 2;
    const double trace = lambda[0] + lambda[3];
    const double determinant = lambda[0] * lambda[3] - lambda[1] * lambda[2];
    const double value = pc.continuous ? trace : determinant - 1.0;
    if (value < 0.0) return 0;
    return value == 0.0 ? 1 : 2;
}

// The 2 x 2 standard problem of a diagonal block: Lambda = S11 T11^-1 and
// the right-hand side Bt = r11 T11^-1 (r11 2 x 2 upper triangular, leading
// dimension 2, of unit norm), for which the block's equation has the same
// solution. Its factor U goes into r11, M1 = U Lambda U^-1 into lambda and
// M2 = Bt U^-1 into m2. Returns the status.
//
// Lambda's real Schur form Lambda = Q Lc Q^T (DLANV2, Q a rotation) is a
// complex pair in canonical form or, where rounding makes the pair real (a
// nearly defective block), upper triangular; a pair that is lower
// triangular to rounding has its two coordinates exchanged (Q then being
// the rotation times that permutation), as the real solvers require; the
// real factor solvers'
// recursion solves the problem on Lc with right-hand side Bc = Bt Q (real/
// factor_solvers.h), the pair directly or its two real eigenvalues one at a
// time. With Uc, Sc and Mc its results and W = Uc Q^T = H^T U (H the
// rotation of W's QR step, signs making U's diagonal non-negative),
//   U = H W,   M1 = H Sc H^T,   M2 = Mc H^T.
// In discrete time the recursion takes Bc's triangular factor Rc = G Bc
// (G a rotation) and gives the orthogonal transform [A11 A12; A21 A22] of
// the rows [Uc Lc; Rc] to [Uc; 0], whence Sc = A11^T and Mc = G^T A12^T.
int solvePairBlock(const Pencil& pc, int j, double* r11, double* lambda, double* m2) {
    const int status = pairStatus(pc, j, lambda);
    if (status != 0) return status;
    double t11[4];
    triangularBlock(pc, j, 2, t11);
    const int two = 2;
    dtrsm("R", "U", "N", "N", &two, &two, &kUnit, t11, &two, r11, &two);
    double a = lambda[0], b = lambda[2], c = lambda[1], d = lambda[3];
    double rt1r = 0.0, rt1i = 0.0, rt2r = 0.0, rt2i = 0.0, cs = 1.0, sn = 0.0;
    dlanv2_(&a, &b, &c, &d, &rt1r, &rt1i, &rt2r, &rt2i, &cs, &sn);
    double lc[4] = {a, c, b, d};
    double q[4] = {cs, sn, -sn, cs};  // [cs -sn; sn cs]
    permuteLowerTriangularPairs(2, lc, 2, 2, q, 2);
    // Bc = Bt Q.
    double bc[4];
    for (int i = 0; i < 2; ++i) {
        const double x = r11[i], y = r11[i + 2];
        bc[i] = x * q[0] + y * q[1];
        bc[i + 2] = x * q[2] + y * q[3];
    }
    double uc[4] = {}, sc[4] = {}, mc[4] = {};
    if (pc.continuous) {
        const int recursion = continuousSmallBlock(2, 2, lc, bc, 2, uc, sc);
        if (recursion != 0) return recursion;
        std::copy(bc, bc + 4, mc);
    } else {
        double cg = 1.0, sg = 0.0, r0 = 0.0;
        dlartg_(&bc[0], &bc[1], &cg, &sg, &r0);
        const double rc[4] = {r0, 0.0, cg * bc[2] + sg * bc[3], -sg * bc[2] + cg * bc[3]};
        double transform[16] = {};
        const int recursion = discreteSmallBlock(2, 2, lc, rc, 2, uc, transform);
        if (recursion != 0) return recursion;
        for (int col = 0; col < 2; ++col)
            for (int row = 0; row < 2; ++row) {
                sc[row + 2 * col] = transform[col + 4 * row];
                // A12^T(row, col) = transform(col, 2 + row).
                mc[row + 2 * col] = transform[col + 4 * (2 + row)];
            }
        // Mc = G^T (A12^T), G = [cg sg; -sg cg].
        for (int col = 0; col < 2; ++col) {
            const double top = mc[2 * col], bottom = mc[1 + 2 * col];
            mc[2 * col] = cg * top - sg * bottom;
            mc[1 + 2 * col] = sg * top + cg * bottom;
        }
    }
    // W = Uc Q^T; H = [ch sh; -sh ch] with H W = U.
    const double w00 = uc[0] * q[0] + uc[2] * q[2], w10 = uc[3] * q[2];
    const double w01 = uc[0] * q[1] + uc[2] * q[3], w11 = uc[3] * q[3];
    double ch = 1.0, sh = 0.0, u00 = 0.0;
    dlartg_(&w00, &w10, &ch, &sh, &u00);
    double h[4] = {ch, -sh, sh, ch};
    double u01 = ch * w01 + sh * w11, u11 = -sh * w01 + ch * w11;
    if (u00 < 0.0) {
        u00 = -u00;
        u01 = -u01;
        h[0] = -h[0];
        h[2] = -h[2];
    }
    if (u11 < 0.0) {
        u11 = -u11;
        h[1] = -h[1];
        h[3] = -h[3];
    }
    r11[0] = u00;
    r11[1] = 0.0;
    r11[2] = u01;
    r11[3] = u11;
    // M1 = H Sc H^T, M2 = Mc H^T.
    double hs[4];
    dgemm("N", "N", &two, &two, &two, &kUnit, h, &two, sc, &two, &kZero, hs, &two);
    dgemm("N", "T", &two, &two, &two, &kUnit, hs, &two, h, &two, &kZero, lambda, &two);
    dgemm("N", "T", &two, &two, &two, &kUnit, mc, &two, h, &two, &kZero, m2, &two);
    return 0;
}

// The diagonal block of order c at column j in continuous time: U11 into
// U, M2 into the block's columns of B and M1 into m1 (c x c, leading
// dimension c). Returns the status; *zero tells that the right-hand side of
// the block is zero, so that its rows of U and B stay as they are.
// work: 4 rows + 4 doubles.
int continuousDiagonalBlock(const Pencil& pc, int j, int c, double* m1, double* work, bool* zero) {
    const int n = pc.n, rows = pc.rows, ldb = pc.ldb;
    double* b1 = at(pc.b, ldb, 0, j);
    if (c == 1) {
        const double s = *at(pc.s, n, j, j), t = *at(pc.t, n, j, j);
        const int status = continuousStatus(s, t);
        if (status != 0) return status;
        m1[0] = s / t;
        *zero = dlange("M", &rows, &kOne, b1, &ldb, nullptr) == 0.0;
        if (*zero) return 0;
        const int exponent = unitExponent(rows, 1, b1, ldb);
        scaleByPowerOfTwo(rows, 1, b1, ldb, exponent);
        const double norm = dnrm2_(&rows, b1, &kOne);
        const double root = std::sqrt(2.0 * std::abs(s)) * std::sqrt(std::abs(t));
        *at(pc.u, n, j, j) = std::ldexp(norm / root, -exponent);
        // M2 = b / (t u) = (b / |b|) (root / t).
        drscl_(&rows, &norm, b1, &kOne);
        const double factor = root / t;
        dscal_(&rows, &factor, b1, &kOne);
        return 0;
    }
    const int two = 2;
    *zero = dlange("M", &rows, &two, b1, &ldb, nullptr) == 0.0;
    // With a zero right-hand side M1 = Lambda still takes part in the
    // block variant's coupling.
    if (*zero) return pairStatus(pc, j, m1);
    // 2^exponent B1 = Qb [R11; 0], R11 then scaled to unit norm.
    double* reflectors = work;          // rows x 2
    double* product = work + 2 * rows;  // rows x 2
    double* tau = work + 4 * rows;      // 2, then 2 of DGEQR2's and DORM2R's work
    dlacpy("A", &rows, &two, b1, &ldb, reflectors, &rows);
    const int exponent = unitExponent(rows, 2, reflectors, rows);
    scaleByPowerOfTwo(rows, 2, reflectors, rows, exponent);
    lapack_int info = 0;
    dgeqr2_(&rows, &two, reflectors, &rows, tau, tau + 2, &info);
    double r11[4] = {reflectors[0], 0.0, *at(reflectors, rows, 0, 1), 0.0};
    if (rows > 1) r11[3] = *at(reflectors, rows, 1, 1);
    const double norm = dlange("F", &two, &two, r11, &two, nullptr);
    const lapack_int zeroBand = 0;
    dlascl("G", &zeroBand, &zeroBand, &norm, &kUnit, &two, &two, r11, &two, &info);
    double m2[4];
    const int status = solvePairBlock(pc, j, r11, m1, m2);
    if (status != 0) return status;
    double* u11 = at(pc.u, n, j, j);
    dlascl("G", &zeroBand, &zeroBand, &kUnit, &norm, &two, &two, r11, &two, &info);
    scaleByPowerOfTwo(two, two, r11, two, -exponent);
    u11[0] = r11[0];
    *at(u11, n, 0, 1) = r11[2];
    *at(u11, n, 1, 1) = r11[3];
    // M2 = B1 (U11 T11)^-1 = Qb [m2; 0].
    std::fill(product, product + 2 * rows, 0.0);
    const int top = std::min(rows, 2);
    for (int col = 0; col < 2; ++col)
        for (int i = 0; i < top; ++i) *at(product, rows, i, col) = m2[i + 2 * col];
    const int reflectorCount = top;
    dorm2r("L", "N", &rows, &two, &reflectorCount, reflectors, &rows, tau, product, &rows, tau + 2,
           &info);
    dlacpy("A", &rows, &two, product, &rows, b1, &ldb);
    return 0;
}

// The coupling of the k rows from start in continuous time, M1 of the
// diagonal block given as A = M1^T (k x k, leading dimension lda) and M2 in
// B's columns start..start+k-1, U11 in U: U12 on the columns to end and the
// trailing right-hand side B2 - M2 (U11 T12 + U12 T22). work: 2 k m.
bool continuousCoupling(const Pencil& pc, int start, int k, int end, const double* a, int lda,
                        double* work) {
    const int n = pc.n, first = start + k, m = end - first, rows = pc.rows, ldb = pc.ldb;
    if (m <= 0) return true;
    double* v = work;          // U11 T12, then U11 T12 + U12 T22
    double* y = work + k * m;  // k x m
    const double* u11 = at(pc.u, n, start, start);
    double* x = at(pc.u, n, start, first);
    double* m2 = at(pc.b, ldb, 0, start);
    double* b2 = at(pc.b, ldb, 0, first);
    // C = -M1^T U11 T12 - U11 S12 - M2^T B2, in X.
    dgemm("N", "N", &k, &m, &k, &kUnit, u11, &n, at(pc.t, n, start, first), &n, &kZero, v, &k);
    dgemm("N", "N", &k, &m, &k, &kMinusUnit, a, &lda, v, &k, &kZero, x, &n);
    dgemm("N", "N", &k, &m, &k, &kMinusUnit, u11, &n, at(pc.s, n, start, first), &n, &kUnit, x, &n);
    dgemm("T", "N", &k, &m, &rows, &kMinusUnit, m2, &ldb, b2, &ldb, &kUnit, x, &n);
    if (!solveCoupling(pc, start, k, end, a, lda, y)) return false;
    // B2 -= M2 (U11 T12 + U12 T22).
    dlacpy("A", &k, &m, x, &n, y, &k);
    dtrmm("R", "U", "N", "N", &k, &m, &kUnit, at(pc.t, n, first, first), &n, y, &k);
    const int count = k * m;
    daxpy_(&count, &kUnit, y, &kOne, v, &kOne);
    dgemm("N", "N", &rows, &m, &k, &kMinusUnit, m2, &ldb, v, &k, &kUnit, b2, &ldb);
    return true;
}

// The column recursion in continuous time on the columns start..end-1,
// whose trailing problem ends there (the whole problem, or a diagonal block
// of the block variant). When diagonal is not null it receives M1's
// diagonal blocks: for each column j, diagonal[3 j] = M1(j, j) and, for a
// 2 x 2 block from j, diagonal[3 j + 1] = M1(j + 1, j), diagonal[3 j + 2] =
// M1(j, j + 1) (j counted from start). work: 4 (end - start) + 4 rows + 8.
int continuousRecursion(const Pencil& pc, int start, int end, double* diagonal, double* work) {
    for (int j = start; j < end;) {
        const int c = blockOrder(pc, j, end);
        double m1[4];
        bool zero = false;
        const int status = continuousDiagonalBlock(pc, j, c, m1, work + 4 * (end - start), &zero);
        if (status != 0) return status;
        if (diagonal) {
            double* d = diagonal + 3 * (j - start);
            d[0] = m1[0];
            if (c == 2) {
                d[1] = m1[1];
                d[2] = m1[2];
                d[3] = m1[3];
            }
        }
        if (!zero) {
            const double a[4] = {m1[0], c == 2 ? m1[2] : 0.0, c == 2 ? m1[1] : 0.0,
                                 c == 2 ? m1[3] : 0.0};  // M1^T
            if (!continuousCoupling(pc, j, c, end, a, c, work)) return 1;
        }
        j += c;
    }
    return 0;
}

// ---- discrete time ------------------------------------------------------------

int discreteStatus(double s, double t) {
    const double ms = std::abs(s), mt = std::abs(t);
    if (ms < mt) return 0;
    return ms == mt ? 1 : 2;
}

// Restores the rows x cols block (leading dimension ld) of the factor to
// upper trapezoidal form with plane rotations, its elements below the
// diagonal reaching `band` rows down (row i + band from column i), and keeps
// its Gram matrix; the rotations also go to the rows transformRow + i of
// transform (transformCols columns), when it is not null.
void retriangulateBand(int rows, int cols, int band, double* block, int ld, double* transform,
                       int transformLd, int transformCols, int transformRow) {
    for (int col = 0; col < cols && col + 1 < rows; ++col) {
        for (int below = std::min(col + band, rows - 1); below > col; --below) {
            double* upper = at(block, ld, below - 1, col);
            double* lower = at(block, ld, below, col);
            if (*lower == 0.0) continue;
            double cosine = 1.0, sine = 0.0, r = 0.0;
            dlartg_(upper, lower, &cosine, &sine, &r);
            const int length = cols - col - 1;
            if (length > 0) drot_(&length, upper + ld, &ld, lower + ld, &ld, &cosine, &sine);
            *upper = r;
            *lower = 0.0;
            if (transform) {
                double* first = at(transform, transformLd, transformRow + below - 1, 0);
                drot_(&transformCols, first, &transformLd, first + 1, &transformLd, &cosine, &sine);
            }
        }
    }
}

// The diagonal block of order c at column j in discrete time, with q = the
// factor's rows in it (min(rows, c)): U11 into U and the orthogonal
// (c + q) x (c + q) matrix h = [M1^T M2^T; P] (leading dimension c + q),
// which maps the rows [U11 S11; R11] to [U11 T11; 0]. *zero tells that the
// right-hand side of the block is zero (h is then not set). work: 24.
int discreteDiagonalBlock(const Pencil& pc, int j, int c, int q, double* h, double* work,
                          bool* zero) {
    const int n = pc.n, ldh = c + q;
    const double* b1 = at(pc.b, pc.ldb, 0, j);
    if (c == 1) {
        const double s = *at(pc.s, n, j, j), t = *at(pc.t, n, j, j);
        const int status = discreteStatus(s, t);
        if (status != 0) return status;
        const double rho = b1[0];
        *zero = rho == 0.0;
        if (*zero) return 0;
        const double mt = std::abs(t), ms = std::abs(s);
        const double root = std::sqrt((mt - ms) * (mt + ms));
        *at(pc.u, n, j, j) = std::abs(rho) / root;
        const double m1 = s / t, m2 = std::copysign(root / t, rho);
        h[0] = m1;
        h[1] = -m2;
        h[2] = m2;
        h[3] = m1;
        return 0;
    }
    const int two = 2;
    double r11[4] = {b1[0], 0.0, *at(b1, pc.ldb, 0, 1), q > 1 ? *at(b1, pc.ldb, 1, 1) : 0.0};
    *zero = dlange("M", &two, &two, r11, &two, nullptr) == 0.0;
    double lambda[4];
    if (*zero) return pairStatus(pc, j, lambda);
    const int exponent = unitExponent(two, two, r11, two);
    scaleByPowerOfTwo(two, two, r11, two, exponent);
    const double norm = dlange("F", &two, &two, r11, &two, nullptr);
    const lapack_int zeroBand = 0;
    lapack_int info = 0;
    dlascl("G", &zeroBand, &zeroBand, &norm, &kUnit, &two, &two, r11, &two, &info);
    double m1[4], m2[4];
    const int status = solvePairBlock(pc, j, r11, m1, m2);
    if (status != 0) return status;
    dlascl("G", &zeroBand, &zeroBand, &kUnit, &norm, &two, &two, r11, &two, &info);
    scaleByPowerOfTwo(two, two, r11, two, -exponent);
    double* u11 = at(pc.u, n, j, j);
    u11[0] = r11[0];
    *at(u11, n, 0, 1) = r11[2];
    *at(u11, n, 1, 1) = r11[3];
    // N = [M1; M2] (c + q) x 2 with orthonormal columns; its QR factor's
    // orthogonal matrix holds P in its last q columns.
    double* basis = work;        // (c + q)^2
    double* tau = work + 16;     // 2
    double* qrWork = work + 18;  // 2 + q
    for (int col = 0; col < 2; ++col) {
        for (int i = 0; i < 2; ++i) *at(basis, ldh, i, col) = m1[i + 2 * col];
        for (int i = 0; i < q; ++i) *at(basis, ldh, 2 + i, col) = m2[i + 2 * col];
    }
    for (int col = 0; col < 2; ++col)
        for (int i = 0; i < ldh; ++i) *at(h, ldh, col, i) = *at(basis, ldh, i, col);
    dgeqr2_(&ldh, &two, basis, &ldh, tau, qrWork, &info);
    dorg2r_(&ldh, &ldh, &two, basis, &ldh, tau, qrWork, &info);
    for (int row = 0; row < q; ++row)
        for (int i = 0; i < ldh; ++i) *at(h, ldh, 2 + row, i) = *at(basis, ldh, i, 2 + row);
    return 0;
}

// The coupling of the k rows from start in discrete time, given the
// orthogonal h = [A11 A12; A21 A22] ((k + q) x (k + q), leading dimension
// ldh; A11 = M1^T k x k, whose part above its block diagonal is taken as
// zero and which is copied block lower triangular into a (k x k)), U11 in U
// and R12 = B(0:q, first:end): U12 on the columns to end, and the q new
// rows F = A21 (U11 S12 + U12 S22) + A22 R12 into f (q x m, leading
// dimension q). work: 2 k m.
bool discreteCoupling(const Pencil& pc, int start, int k, int q, int end, const double* h, int ldh,
                      double* a, double* f, double* work) {
    const int n = pc.n, first = start + k, m = end - first, ldb = pc.ldb;
    for (int col = 0; col < k; ++col)
        for (int i = 0; i < k; ++i) *at(a, k, i, col) = 0.0;
    for (int i = 0; i < k;) {
        const int r = blockOrder(pc, start + i, first);
        for (int col = 0; col < i + r; ++col)
            for (int row = i; row < i + r; ++row) *at(a, k, row, col) = *at(h, ldh, row, col);
        i += r;
    }
    if (m <= 0) return true;
    double* w = work;          // U11 S12, then U11 S12 + U12 S22
    double* y = work + k * m;  // k x m
    const double* u11 = at(pc.u, n, start, start);
    double* x = at(pc.u, n, start, first);
    const double* r12 = at(pc.b, ldb, 0, first);
    const double* a12 = at(h, ldh, 0, k);
    // C = A11 U11 S12 - U11 T12 + A12 R12, in X.
    dgemm("N", "N", &k, &m, &k, &kUnit, u11, &n, at(pc.s, n, start, first), &n, &kZero, w, &k);
    dgemm("N", "N", &k, &m, &k, &kUnit, a, &k, w, &k, &kZero, x, &n);
    dgemm("N", "N", &k, &m, &k, &kMinusUnit, u11, &n, at(pc.t, n, start, first), &n, &kUnit, x, &n);
    dgemm("N", "N", &k, &m, &q, &kUnit, a12, &ldh, r12, &ldb, &kUnit, x, &n);
    if (!solveCoupling(pc, start, k, end, a, k, y)) return false;
    timesQuasiTriangular(pc, k, first, m, x, n, y);
    const int count = k * m;
    daxpy_(&count, &kUnit, y, &kOne, w, &kOne);
    dgemm("N", "N", &q, &m, &k, &kUnit, at(h, ldh, k, 0), &ldh, w, &k, &kZero, f, &q);
    dgemm("N", "N", &q, &m, &q, &kUnit, at(h, ldh, k, k), &ldh, r12, &ldb, &kUnit, f, &q);
    return true;
}

// The column recursion in discrete time on the columns start..end-1, whose
// trailing problem ends there; the current factor is upper trapezoidal in
// B's rows from column start. When transform is not null (leading
// dimension transformLd = (end - start) + q, q = min(rows, end - start)) it
// receives the orthogonal matrix that the steps apply to the rows of
// [U11 S11; R11] (the end - start rows of U S, then the q leading rows of
// the factor), which maps them to [U11 T11; 0]. work: 6 (end - start) +
// 4 transformLd + 64.
int discreteRecursion(const Pencil& pc, int start, int end, double* transform, int transformLd,
                      double* work) {
    const int order = end - start;
    if (transform) {
        for (int col = 0; col < transformLd; ++col)
            for (int i = 0; i < transformLd; ++i)
                *at(transform, transformLd, i, col) = i == col ? 1.0 : 0.0;
    }
    double* f = work;                     // 2 x order
    double* coupling = work + 2 * order;  // 2 x 2 x order
    double* gathered = coupling + 4 * order;
    double* small = gathered + 4 * transformLd;  // 64
    for (int j = start; j < end;) {
        const int c = blockOrder(pc, j, end);
        const int qs = std::min(pc.rows, c);
        double h[16], a[4];
        bool zero = false;
        const int status = discreteDiagonalBlock(pc, j, c, qs, h, small, &zero);
        if (status != 0) return status;
        const int first = j + c, m = end - first;
        if (!zero) {
            if (m > 0) {
                if (!discreteCoupling(pc, j, c, qs, end, h, c + qs, a, f, coupling)) return 1;
                const int ldb = pc.ldb;
                dlacpy("A", &qs, &m, f, &qs, at(pc.b, ldb, 0, first), &ldb);
            }
            if (transform) {
                // Rows j - start (.. + c - 1) and order (.. + qs - 1) of the
                // transform := h times them.
                const int hOrder = c + qs;
                for (int i = 0; i < hOrder; ++i) {
                    const int row = i < c ? j - start + i : order + (i - c);
                    dcopy_(&transformLd, at(transform, transformLd, row, 0), &transformLd,
                           at(gathered, hOrder, i, 0), &hOrder);
                }
                for (int i = 0; i < hOrder; ++i) {
                    const int row = i < c ? j - start + i : order + (i - c);
                    dgemv("T", &hOrder, &transformLd, &kUnit, gathered, &hOrder, h + i, &hOrder,
                          &kZero, at(transform, transformLd, row, 0), &transformLd);
                }
            }
        }
        if (m > 0) {
            // [F; R22] (or the unchanged factor) is upper trapezoidal but
            // for c rows below the diagonal.
            const int rows = std::min(pc.rows, m + c);
            retriangulateBand(rows, m, c, at(pc.b, pc.ldb, 0, first), pc.ldb, transform,
                              transformLd, transformLd, order);
        }
        j += c;
    }
    return 0;
}

}  // namespace

namespace {

// The first column, in order, whose diagonal block fails the solvers'
// stability test, or n.
int firstFailure(const Pencil& pc) {
    const int n = pc.n;
    for (int j = 0; j < n;) {
        const int c = blockOrder(pc, j, n);
        const double s = *at(pc.s, n, j, j), t = *at(pc.t, n, j, j);
        if (c == 1) {
            if ((pc.continuous ? continuousStatus(s, t) : discreteStatus(s, t)) != 0) return j;
        } else {
            double lambda[4];
            if (pairStatus(pc, j, lambda) != 0) return j;
        }
        j += c;
    }
    return n;
}

// The size of the next block from start: nb columns, one fewer when a
// 2 x 2 block would be split.
int blockWidth(const Pencil& pc, int start) {
    const int k = kBlockSize;
    return blockOrder(pc, start + k - 1, pc.n) == 2 ? k - 1 : k;
}

// Work regions (doubles), for order n.
struct Regions {
    double* coupling;    // 2 nb n: the couplings' work; first the QR of B
    double* a;           // nb^2: A = M1^T of a block
    double* m1;          // nb^2 ("C"): M1 of a block
    double* diagonal;    // 3 nb + 3 ("C"): M1's diagonal blocks
    double* rows;        // nb n ("D"): the new rows F of a block
    double* transform;   // (2 nb)^2 ("D")
    double* recursion;   // 8 nb + 4 n + 64: the column recursion's
    double* reflectors;  // kQrBlockSize n ("D")
    double* qrWork;      // kQrBlockSize n ("D")
    double* tau;         // nb ("D")
    int64_t length;
};

Regions regionsFor(int64_t n, double* work) {
    const int64_t nb = kBlockSize;
    Regions r{};
    int64_t offset = 0;
    const auto take = [&](int64_t count) {
        double* region = work ? work + offset : nullptr;
        offset += count;
        return region;
    };
    r.coupling = take(2 * nb * n);
    r.a = take(nb * nb);
    r.m1 = take(nb * nb);
    r.diagonal = take(3 * nb + 3);
    r.rows = take(nb * n);
    r.transform = take(4 * nb * nb);
    r.recursion = take(8 * nb + 4 * n + 64);
    r.reflectors = take(kQrBlockSize * n);
    r.qrWork = take(kQrBlockSize * n);
    r.tau = take(nb);
    r.length = offset;
    return r;
}

// The QR factorisation of B (p x n) in place, with TAU and the work in
// region (length at least 33 n); below the diagonal of its leading min(p, n)
// rows zero when clear is set.
void factorRightHandSide(int n, int p, double* b, double* region, bool clear) {
    const int count = std::min(p, n);
    const auto qrWork = static_cast<lapack_int>(32 * static_cast<int64_t>(n));
    lapack_int info = 0;
    dgeqrf_(&p, &n, b, &p, region, region + count, &qrWork, &info);
    if (!clear) return;
    for (int j = 0; j < count; ++j) std::fill(at(b, p, j + 1, j), at(b, p, count, j), 0.0);
}

int solveContinuous(Pencil& pc, const Regions& w) {
    const int n = pc.n;
    if (pc.rows > n) {
        factorRightHandSide(n, pc.rows, pc.b, w.coupling, true);
        pc.rows = n;
    }
    int start = 0;
    if (n > kBlockSize) {
        const int stop = firstFailure(pc);
        while (n - start > kBlockSize) {
            const int k = blockWidth(pc, start);
            if (start + k > stop) break;
            const int status = continuousRecursion(pc, start, start + k, w.diagonal, w.recursion);
            if (status != 0) return status;
            // M1 of the block: -M2^T M2 above the diagonal blocks, which the
            // recursion gives; A = M1^T.
            const double* m2 = at(pc.b, pc.ldb, 0, start);
            dsyrk("U", "T", &k, &pc.rows, &kMinusUnit, m2, &pc.ldb, &kZero, w.m1, &k);
            std::fill(w.a, w.a + static_cast<std::ptrdiff_t>(k) * k, 0.0);
            for (int col = 0; col < k; ++col)
                for (int row = 0; row < col; ++row) *at(w.a, k, col, row) = *at(w.m1, k, row, col);
            for (int j = 0; j < k;) {
                const int c = blockOrder(pc, start + j, start + k);
                const double* d = w.diagonal + 3 * j;
                *at(w.a, k, j, j) = d[0];
                if (c == 2) {
                    *at(w.a, k, j, j + 1) = d[1];
                    *at(w.a, k, j + 1, j) = d[2];
                    *at(w.a, k, j + 1, j + 1) = d[3];
                }
                j += c;
            }
            if (!continuousCoupling(pc, start, k, n, w.a, k, w.coupling)) return 1;
            start += k;
        }
    }
    return continuousRecursion(pc, start, n, nullptr, w.recursion);
}

int solveDiscrete(Pencil& pc, const Regions& w) {
    const int n = pc.n;
    factorRightHandSide(n, pc.rows, pc.b, w.coupling, false);
    pc.rows = std::min(pc.rows, n);
    int start = 0;
    if (n > kBlockSize) {
        const int stop = firstFailure(pc);
        while (n - start > kBlockSize) {
            const int k = blockWidth(pc, start);
            if (start + k > stop) break;
            const int remaining = n - start;
            const int q = std::min(pc.rows, k), ldh = k + q;
            const int status =
                discreteRecursion(pc, start, start + k, w.transform, ldh, w.recursion);
            if (status != 0) return status;
            const int m2 = remaining - k;
            if (!discreteCoupling(pc, start, k, q, n, w.transform, ldh, w.a, w.rows, w.coupling))
                return 1;
            // The trailing factor [R22; F], made upper trapezoidal again.
            const int ldb = pc.ldb;
            const int r = std::min(pc.rows, remaining) - q;
            restackTrailingFactor(q, r, m2, at(pc.b, ldb, 0, start + k), ldb, w.rows, q, n,
                                  w.reflectors, w.qrWork, w.tau);
            start += k;
        }
    }
    return discreteRecursion(pc, start, n, nullptr, 0, w.recursion);
}

}  // namespace

int64_t generalizedFactorWorkLength(int64_t n, int64_t p, char /*domain*/) {
    // The QR factorisation of B takes TAU and 32 n from the coupling region
    // (2 nb n), so p adds nothing.
    (void)p;
    return regionsFor(n, nullptr).length;
}

void solveGeneralizedFactor(char domain, int n, int p, const double* s, const double* t, double* b,
                            double* u, double* work, int* status) {
    *status = 0;
    if (p == 0 || n < 1) return;
    Pencil pc{domain == 'C', n, s, t, b, p, p, u};
    const Regions regions = regionsFor(n, work);
    *status = pc.continuous ? solveContinuous(pc, regions) : solveDiscrete(pc, regions);
}
