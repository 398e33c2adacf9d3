// The generators of the fuzzer's call classes and the choice among them.
#include "tests/fuzz/fuzz_generators.h"

#include <cmath>
#include <limits>

namespace fuzz {

namespace {

int32_t randomOrder(Rng& rng, bool large) {
    const double u = uniform(rng, 0.0, 1.0);
    if (u < 0.04) return 0;
    if (large && u > 0.975) return uniformInt(rng, 31, 200);
    if (u < 0.75) return uniformInt(rng, 1, 10);
    return uniformInt(rng, 11, 30);
}

int32_t randomRowCount(Rng& rng, int32_t n) {
    const double u = uniform(rng, 0.0, 1.0);
    if (u < 0.05) return 0;
    if (u < 0.65) return uniformInt(rng, 1, 3);
    return uniformInt(rng, 1, n + 3);
}

Shape randomShape(Rng& rng) {
    static constexpr Shape shapes[] = {
        Shape::general,         Shape::general,     Shape::upperHessenberg,
        Shape::lowerHessenberg, Shape::tridiagonal, Shape::upperTriangular,
        Shape::lowerTriangular, Shape::diagonal,    Shape::rotations};
    return pick(rng, shapes);
}

// Makes the problem's host values. An absent E is 0 x 0, or now and then a
// value with rows but no columns, or a complex one (which is not looked at).
void setInputs(Rng& rng, CallSpec& call) {
    call.inputs.clear();
    call.inputs.push_back(textInput(std::string(1, call.domain)));
    call.inputs.push_back(doubleInput(call.a));
    if (call.hasE) {
        call.inputs.push_back(doubleInput(call.e));
    } else {
        const double u = uniform(rng, 0.0, 1.0);
        const Matrix none = zeros(u < 0.9 ? 0 : uniformInt(rng, 1, 4), 0, u > 0.97);
        call.inputs.push_back(doubleInput(none));
        if (none.rows > 0) call.description << ", E " << none.rows << " x 0";
    }
    call.inputs.push_back(doubleInput(call.b));
}

// Scales the columns of B by powers of ten down to 1e-300, so that each row
// of B spans up to 300 decades; the problem stays as well-conditioned.
void spreadColumns(Rng& rng, CallSpec& call) {
    for (int32_t c = 0; c < call.b.columns; ++c) {
        if (chance(rng, 0.3)) continue;
        const double scale = std::pow(10.0, -uniform(rng, 0.0, 300.0));
        for (int32_t r = 0; r < call.b.rows; ++r) set(call.b, r, c, scale * get(call.b, r, c));
    }
    call.description << ", columns of B scaled down to 1e-300";
}

// A stable, well-conditioned problem of a random shape, from the shared
// generator: without E, randomStable; with E (real), structuredStable and
// nearIdentity, whose pencil stays stable. Triangular and diagonal shapes
// clear parts of them, which only lowers their norms.
void makeStableProblem(Rng& rng, CallSpec& call, bool large, int32_t n = -1) {
    call.domain = chance(rng, 0.5) ? 'C' : 'D';
    if (n < 0) n = randomOrder(rng, large);
    const int32_t p = randomRowCount(rng, n);
    call.isComplex = chance(rng, 0.3);
    call.hasE = !call.isComplex && chance(rng, 0.35);
    const Shape shape = randomShape(rng);
    // Complex data in A, in B or both; a complex flag on real numbers now and then.
    const bool complexA = call.isComplex && chance(rng, 0.7);
    const bool complexB = call.isComplex && (!complexA || chance(rng, 0.6));
    if (call.hasE) {
        if (shape == Shape::rotations) {
            call.a = rotationBlocks(rng, call.domain, n, 0.7);
        } else {
            call.a = structuredStable(call.domain, n, draw(rng), structureOf(shape));
            keepShape(call.a, shape);
        }
        call.e = nearIdentity(n, draw(rng));
        keepShape(call.e, shapeOfE(shape));
        if (chance(rng, 0.3)) {
            const double scale = std::pow(10.0, uniform(rng, -1.0, 1.0));
            scaleBy(call.a, scale);
            scaleBy(call.e, scale);
        }
    } else {
        call.a = stableMatrix(rng, call.domain, n, complexA && chance(rng, 0.9), shape);
    }
    if (complexA) makeComplex(call.a);
    call.b = randomMatrix(p, n, draw(rng), complexB && chance(rng, 0.9));
    if (complexB) makeComplex(call.b);
    scaleBy(call.b, std::pow(10.0, uniform(rng, -2.0, 2.0)));
    // A sparse B now and then: columns of zeros make X semidefinite with
    // exact zeros, which the solvers treat apart.
    const bool sparseB = call.zeroColumns && p > 0 && chance(rng, 0.15);
    if (sparseB) {
        const double keep = uniform(rng, 0.05, 0.5);
        for (int32_t c = 0; c < n; ++c)
            if (!chance(rng, keep))
                for (int32_t r = 0; r < p; ++r) set(call.b, r, c, 0.0);
    }
    if (p > 0 && chance(rng, 0.03)) scaleBy(call.b, 0.0);
    call.description << call.domain << (call.isComplex ? " complex" : " real") << " n=" << n
                     << " p=" << p << (call.hasE ? " with E" : "") << ", " << shapeName(shape)
                     << " A" << (complexA ? " (complex)" : "") << (complexB ? ", complex B" : "")
                     << (sparseB ? ", B with zero columns" : "");
    if (call.spreadColumns && chance(rng, 0.04)) spreadColumns(rng, call);
}

void generateStable(Rng& rng, CallSpec& call) {
    call.description << "stable: ";
    makeStableProblem(rng, call, true);
    call.expect = Expect::solution;
    setInputs(rng, call);
}

// Decoupled modes: a diagonal A, or 2 x 2 rotation blocks, with or without
// E (the identity, or a positive diagonal), at orders up to 200, and a B of
// p = 2n rows with columns of zeros, or columns spread over 300 decades.
// The eigenvalues stay clear of the boundary, so the problem is
// well-conditioned and its residual is judged.
void generateDecoupled(Rng& rng, CallSpec& call) {
    call.description << "decoupled: ";
    call.domain = chance(rng, 0.5) ? 'C' : 'D';
    const int32_t n = chance(rng, 0.5) ? uniformInt(rng, 1, 49) : uniformInt(rng, 50, 200);
    call.hasE = chance(rng, 0.6);
    call.isComplex = !call.hasE && chance(rng, 0.3);
    const bool rotations = chance(rng, 0.3);
    if (rotations) {
        call.a = rotationBlocks(rng, call.domain, n, 0.9);
    } else {
        call.a = zeros(n, n);
        for (int32_t i = 0; i < n; ++i)
            call.a(i, i) = call.domain == 'C' ? -uniform(rng, 0.3, 2.0) : uniform(rng, -0.9, 0.9);
    }
    const bool identityE = chance(rng, 0.5);
    if (call.hasE) {
        // A positive diagonal E keeps each mode's eigenvalue a_i / e_i stable
        // when a_i is scaled along.
        call.e = zeros(n, n);
        for (int32_t i = 0; i < n; ++i) {
            const double scale = identityE ? 1.0 : uniform(rng, 0.5, 2.0);
            call.e(i, i) = scale;
            for (int32_t j = 0; j < n; ++j) call.a(i, j) *= scale;
        }
    }
    if (call.isComplex) makeComplex(call.a);
    const int32_t p = chance(rng, 0.7) ? 2 * n : uniformInt(rng, 1, n);
    call.b = randomMatrix(p, n, draw(rng), call.isComplex && chance(rng, 0.7));
    call.description << call.domain << (call.isComplex ? " complex" : " real") << " n=" << n
                     << " p=" << p
                     << (call.hasE ? (identityE ? " with E = I" : " with diagonal E") : "")
                     << (rotations ? ", rotation blocks" : ", diagonal");
    if (call.zeroColumns && (!call.spreadColumns || chance(rng, 0.7))) {
        const double zeroShare = uniform(rng, 0.2, 0.6);
        for (int32_t c = 0; c < n; ++c)
            if (chance(rng, zeroShare))
                for (int32_t r = 0; r < p; ++r) set(call.b, r, c, 0.0);
        call.description << ", B with zero columns";
    } else if (call.spreadColumns) {
        spreadColumns(rng, call);
    }
    call.expect = Expect::solution;
    setInputs(rng, call);
}

// A real 2 x 2 block with eigenvalues x +- i omega for omega >= 0 given
// (omega = 0: a double real eigenvalue, defective when d != 0): [x + d, b;
// c, x - d] with b c = -(d^2 + omega^2), b of size in [0.1, 10], or, one
// time in three, c of that size (so that a nearly real pair's tiny element
// is the superdiagonal one).
void setPair(Rng& rng, Matrix& m, int32_t k, double x, double d, double omega) {
    const double sized = std::pow(10.0, uniform(rng, -1.0, 1.0)) * (chance(rng, 0.5) ? 1.0 : -1.0);
    const double other = -(d * d + omega * omega) / sized;
    const bool tinyAbove = chance(rng, 1.0 / 3.0);
    m(k, k) = x + d;
    m(k, k + 1) = tinyAbove ? other : sized;
    m(k + 1, k) = tinyAbove ? sized : other;
    m(k + 1, k + 1) = x - d;
}

// Quasi-triangular or block-diagonal A (with E: E M for an upper
// triangular E near the identity or a positive diagonal one, M of that
// form, so that the pencil's eigenvalues are M's) whose 2 x 2 blocks are
// nearly real pairs (imaginary part 1e-16 to 1e-7 of the real part, in
// canonical form, the tiny element below or above the diagonal), nearly
// defective blocks (a double eigenvalue in exact
// arithmetic, a tiny pair or two close real ones once rounded), or pairs
// and real eigenvalues repeated exactly or to 1e-10; and B with columns of
// zeros or graded columns (column j times g^j, g in [1e-3, 1], or one time
// in two such that the last column is 1e-250 to 1e-330 times the first;
// one time in two in the reverse order, so that the recursions' steps on
// tiny leading columns carry the large trailing ones, and their rotations
// leave subnormal elements beside large ones). The
// eigenvalues stay clear of the boundary: the equation is well conditioned
// and its residual is judged.
void generateNearReal(Rng& rng, CallSpec& call) {
    call.description << "near-real pairs: ";
    call.domain = chance(rng, 0.5) ? 'C' : 'D';
    const bool c = call.domain == 'C';
    const int32_t n = chance(rng, 0.7) ? uniformInt(rng, 2, 40) : uniformInt(rng, 41, 200);
    call.isComplex = chance(rng, 0.25);
    call.hasE = !call.isComplex && chance(rng, 0.5);
    const auto center = [&] {
        return c ? -std::pow(10.0, uniform(rng, -1.3, 0.3)) : uniform(rng, -0.85, 0.85);
    };
    Matrix m = zeros(n, n);
    int32_t nearlyReal = 0, defective = 0, repeated = 0;
    double previous = center();
    for (int32_t k = 0; k < n;) {
        const double u = uniform(rng, 0.0, 1.0);
        // A repeated eigenvalue: the previous block's, exactly or to 1e-10.
        const double x =
            chance(rng, 0.3) ? previous * (1.0 + (chance(rng, 0.5) ? 0.0 : 1e-10)) : center();
        previous = x;
        if (k + 1 < n && u < 0.7) {
            if (u < 0.3) {
                setPair(rng, m, k, x, 0.0, std::abs(x) * std::pow(10.0, -uniform(rng, 7.0, 16.0)));
                ++nearlyReal;
            } else if (u < 0.55) {
                // Decimal data, as in a hand-written model.
                const double d = std::round(uniform(rng, 0.05, 0.3) * 100.0) / 100.0;
                setPair(rng, m, k, std::round(x * 100.0) / 100.0, d, 0.0);
                ++defective;
            } else {
                setPair(rng, m, k, x, 0.0, std::abs(x) * uniform(rng, 0.05, 0.5));
                ++repeated;
            }
            k += 2;
        } else {
            m(k, k) = x;
            k += 1;
        }
    }
    const bool blockDiagonal = chance(rng, 0.4);
    if (!blockDiagonal)
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < j; ++i)
                if (m(i, j) == 0.0 && !(i + 1 == j && m(j, i) != 0.0))
                    m(i, j) = uniform(rng, -1.0, 1.0) / std::sqrt(static_cast<double>(n));
    if (call.hasE) {
        call.e = zeros(n, n);
        const bool diagonalE = chance(rng, 0.5);
        for (int32_t j = 0; j < n; ++j) {
            call.e(j, j) = diagonalE ? std::pow(10.0, uniform(rng, -0.5, 0.5)) : 1.0;
            if (!diagonalE)
                for (int32_t i = 0; i < j; ++i)
                    call.e(i, j) = uniform(rng, -0.3, 0.3) / std::sqrt(static_cast<double>(n));
        }
        call.a = product(call.e, m);
    } else {
        call.a = m;
    }
    if (call.isComplex) makeComplex(call.a);
    const int32_t p = chance(rng, 0.5) ? uniformInt(rng, 1, 3) : uniformInt(rng, 1, n + 3);
    call.b = randomMatrix(p, n, draw(rng), call.isComplex && chance(rng, 0.7));
    const double columnShare = uniform(rng, 0.0, 0.6);
    bool zeroColumns = false, graded = false;
    if (call.zeroColumns && chance(rng, 0.6)) {
        for (int32_t col = 0; col < n; ++col)
            if (chance(rng, columnShare))
                for (int32_t r = 0; r < p; ++r) set(call.b, r, col, 0.0);
        zeroColumns = true;
    }
    if (chance(rng, 0.4)) {
        const double decades = chance(rng, 0.5) ? uniform(rng, 0.0, 3.0)
                                                : uniform(rng, 250.0, 330.0) / std::max(n - 1, 1);
        const double g = std::pow(10.0, -decades);
        const bool reversed = chance(rng, 0.5);
        double scale = 1.0;
        for (int32_t k = 0; k < n; ++k, scale *= g) {
            if (scale < 1e-300) scale = 0.0;
            const int32_t col = reversed ? n - 1 - k : k;
            for (int32_t r = 0; r < p; ++r) set(call.b, r, col, scale * get(call.b, r, col));
        }
        graded = true;
    }
    call.description << call.domain << (call.isComplex ? " complex" : " real") << " n=" << n
                     << " p=" << p << (call.hasE ? " with E" : "")
                     << (blockDiagonal ? ", block-diagonal" : ", quasi-triangular") << ", "
                     << nearlyReal << " nearly real, " << defective << " nearly defective, "
                     << repeated << " other pairs" << (zeroColumns ? ", B with zero columns" : "")
                     << (graded ? ", graded columns of B" : "");
    call.expect = Expect::solution;
    setInputs(rng, call);
}

// A well-formed call broken in one to three ways; the module's order of
// checks decides which refusal is due.
void generateMalformed(Rng& rng, CallSpec& call) {
    call.description << "malformed: ";
    makeStableProblem(rng, call, false, uniformInt(rng, 0, 6));
    setInputs(rng, call);
    call.expect = Expect::refusal;
    const int defects = uniformInt(rng, 1, 3);
    const int32_t n = call.a.columns;
    auto& in = call.inputs;
    const auto gaussianInput = [&](int32_t rows, int32_t cols, bool complex) {
        return doubleInput(randomMatrix(rows, cols, draw(rng), complex));
    };
    for (int k = 0; k < defects; ++k) {
        switch (uniformInt(rng, 0, 9)) {
            case 0: {  // input count
                int count = uniformInt(rng, 0, 5);
                if (count == 4) count = 6;
                in.resize(count, doubleInput(zeros(1, 1)));
                call.description << "; " << count << " inputs";
                break;
            }
            case 1:
                call.outputCount = uniformInt(rng, 2, 3);
                call.description << "; " << call.outputCount << " outputs";
                break;
            case 2:
                if (in.empty()) break;
                {
                    const int position = uniformInt(rng, 0, static_cast<int>(in.size()) - 1);
                    in[position] = InputSpec{};
                    in[position].null = true;
                    call.description << "; input " << position << " null";
                }
                break;
            case 3: {  // domain of another class
                if (in.empty()) break;
                static constexpr int32_t classes[] = {TV_CLASS_DOUBLE, TV_CLASS_SINGLE,
                                                      TV_CLASS_INT32, TV_CLASS_LOGICAL};
                const int32_t classId = pick(rng, classes);
                in[0] = otherClassInput(rng, classId, uniformInt(rng, 0, 2), 1, false);
                call.description << "; domain " << className(classId);
                break;
            }
            case 4: {  // domain text
                if (in.empty()) break;
                static const char* const texts[] = {"c", "d", "", "CD", "X", "C ", "DC", "\x01"};
                std::string text = pick(rng, texts);
                if (chance(rng, 0.2)) text = std::string(1, '\0');
                const bool column = text.size() == 2 && chance(rng, 0.5);
                in[0] = textInput(text, column ? 2 : 1);
                call.description << "; domain text of " << text.size() << " characters"
                                 << (column ? " in a column" : "");
                break;
            }
            case 5: {  // A not square
                if (in.size() < 2) break;
                int32_t rows = uniformInt(rng, 0, 7), cols = uniformInt(rng, 0, 7);
                if (rows == cols) rows = cols + 1;
                in[1] = gaussianInput(rows, cols, chance(rng, 0.3));
                call.description << "; A " << rows << " x " << cols;
                break;
            }
            case 6: {  // E present and of the wrong size
                if (in.size() < 3) break;
                int32_t rows = uniformInt(rng, 0, 7), cols = uniformInt(rng, 1, 7);
                if (rows == cols && cols == n) rows = cols + 1;
                in[2] = gaussianInput(rows, cols, false);
                call.description << "; E " << rows << " x " << cols;
                break;
            }
            case 7: {  // B with another column count
                if (in.size() < 4) break;
                int32_t cols = uniformInt(rng, 0, 8);
                if (cols == n) cols = n + 1;
                const int32_t rows = uniformInt(rng, 0, 4);
                in[3] = gaussianInput(rows, cols, chance(rng, 0.3));
                call.description << "; B " << rows << " x " << cols;
                break;
            }
            case 8: {  // A, E or B of another class, same shape
                if (in.size() < 2) break;
                static constexpr int32_t classes[] = {TV_CLASS_SINGLE, TV_CLASS_INT32,
                                                      TV_CLASS_TEXT, TV_CLASS_LOGICAL};
                const int last = static_cast<int>(std::min<size_t>(in.size(), 4)) - 1;
                const int position = uniformInt(rng, 1, last);
                const int32_t classId = pick(rng, classes);
                in[position] = otherClassInput(rng, classId, in[position].rows, in[position].cols,
                                               chance(rng, 0.3));
                call.description << "; input " << position << " " << className(classId);
                break;
            }
            default: {  // a complex E that is present
                if (in.size() < 3 || n == 0) break;
                in[2] = gaussianInput(n, n, true);
                call.description << "; complex E";
                break;
            }
        }
    }
}

// A stable problem with NaN or Inf in some of its elements.
void generateNonFinite(Rng& rng, CallSpec& call) {
    call.description << "non-finite: ";
    makeStableProblem(rng, call, false);
    static constexpr double specials[] = {
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::quiet_NaN()};
    const int count = uniformInt(rng, 1, 3);
    for (int k = 0; k < count; ++k) {
        Matrix* targets[] = {&call.a, &call.b, &call.e};
        Matrix& target = *targets[uniformInt(rng, 0, call.hasE ? 2 : 1)];
        if (target.real.empty()) continue;
        const size_t i = rng() % target.real.size();
        const double value = pick(rng, specials);
        const bool imaginary = target.complex && chance(rng, 0.4);
        (imaginary ? target.imag : target.real)[i] = value;
        call.description << "; " << value << (imaginary ? "i" : "") << " in "
                         << (&target == &call.a   ? "A"
                             : &target == &call.b ? "B"
                                                  : "E");
    }
    call.expect = Expect::solution;  // unless the checks refuse it, which they must
    setInputs(rng, call);
}

// A stable problem with B, or A and E, scaled to the ends of the range, or
// with subnormal elements mixed in.
void generateExtreme(Rng& rng, CallSpec& call) {
    call.description << "extreme scale: ";
    makeStableProblem(rng, call, false, uniformInt(rng, 1, 12));
    call.referenceA = call.a;
    call.referenceE = call.e;
    call.referenceB = call.b;
    // Powers of ten up to 1e300 keep every element finite; B also goes
    // down into the subnormal range.
    static constexpr double exponents[] = {-300, -250, -200, -160, -155, -100,
                                           100,  155,  160,  200,  250,  300};
    static constexpr double tinyExponents[] = {-320, -310, -305};
    int mode = uniformInt(rng, 0, 3);
    if (mode == 1 && !call.hasE && call.domain != 'C') mode = 0;
    if (mode <= 1 && call.b.real.empty()) mode = 2;
    const double exponent =
        mode == 0 && chance(rng, 0.2) ? pick(rng, tinyExponents) : pick(rng, exponents);
    const double scale = std::pow(10.0, exponent + uniform(rng, -0.5, 0.0));
    if (mode == 0) {
        scaleBy(call.b, scale);
        call.factorScale = scale;
        call.description << "; B times " << scale;
    } else if (mode == 1) {
        // (s A, s E) gives U / s; s A alone ("C") gives U / sqrt(s).
        scaleBy(call.a, scale);
        if (call.hasE) scaleBy(call.e, scale);
        call.factorScale = call.hasE ? 1.0 / scale : 1.0 / std::sqrt(scale);
        call.description << "; A" << (call.hasE ? " and E" : "") << " times " << scale;
    } else {
        // Subnormal or tiny elements added: the problem is the same one in
        // effect, and the residual is judged.
        static constexpr double tinies[] = {5e-324, 1e-310, 2.2e-308, 1e-300};
        const double tiny = pick(rng, tinies);
        // A B of zeros stays zero: tiny elements would make it another problem.
        const bool zeroB = largestModulus(call.b) == 0.0;
        for (Matrix* m : {&call.a, &call.b})
            for (double& x : m->real)
                if (chance(rng, 0.3) && !(m == &call.b && zeroB))
                    x += tiny * (chance(rng, 0.5) ? 1.0 : -1.0);
        call.description << "; elements of A and B moved by " << tiny;
    }
    call.expect = mode <= 1 ? Expect::scaled : Expect::solution;
    setInputs(rng, call);
}

// A problem whose eigenvalues lie clearly outside the stable region, or on
// its boundary, or whose E is singular. With E, A = G E puts the spectrum of
// G into the pencil.
void generateUnstable(Rng& rng, CallSpec& call) {
    const bool boundary = chance(rng, 0.5);
    call.description << (boundary ? "on the stability boundary: " : "unstable: ");
    makeStableProblem(rng, call, false);
    const int32_t n = call.a.columns;
    const bool complex = call.a.complex;
    const bool c = call.domain == 'C';
    Matrix g;
    bool replaced = true;
    if (!boundary) {
        call.expect = Expect::unstable;
        switch (uniformInt(rng, 0, 2)) {
            case 0:  // "C": -A of a stable A has A + A^H positive definite; "D": 2..3 I + A
                g = stableMatrix(rng, call.domain, n, complex, randomShape(rng));
                if (c) {
                    scaleBy(g, -1.0);
                    call.description << "; G = -(a stable A)";
                } else {
                    const double push = uniform(rng, 2.0, 3.0);
                    for (int32_t i = 0; i < n; ++i) g(i, i) += push;
                    call.description << "; G = " << push << " I + (a stable A)";
                }
                break;
            case 1:  // every eigenvalue at least 0.5 from the boundary
                g = randomMatrix(n, n, draw(rng), complex);
                if (n > 0) scaleToNorm(g, 0.5);
                for (int32_t i = 0; i < n; ++i) g(i, i) += c ? 1.0 : 2.0;
                call.description << "; G = " << (c ? "I" : "2 I") << " + M, ||M|| = 0.5";
                break;
            default:
                g = triangularWithOne(rng, call.domain, n, complex, c ? 0.3 : 1.3);
                call.description << "; G triangular with one eigenvalue outside";
        }
    } else {
        call.expect = Expect::boundary;
        switch (uniformInt(rng, 0, call.hasE ? 3 : 2)) {
            case 0:  // A = 0 ("C"); a random unitary A ("D")
                g = c ? zeros(n, n, complex) : randomUnitary(rng, n, complex);
                call.description << (c ? "; G = 0" : "; G unitary");
                break;
            case 1:  // "C": skew-Hermitian; "D": rotations of radius 1
                if (c) {
                    const Matrix m = randomMatrix(n, n, draw(rng), complex);
                    g = zeros(n, n, complex);
                    for (int32_t col = 0; col < n; ++col)
                        for (int32_t r = 0; r < n; ++r)
                            set(g, r, col, get(m, r, col) - std::conj(get(m, col, r)));
                    call.description << "; G skew-Hermitian";
                } else {
                    g = rotationBlocks(rng, 'D', n, 1.0);
                    for (int32_t k = 0; k + 1 < n; k += 2) {
                        const double radius = std::hypot(g(k, k), g(k + 1, k));
                        for (int32_t i = k; i < k + 2; ++i)
                            for (int32_t j = k; j < k + 2; ++j) g(i, j) /= radius;
                    }
                    if (n % 2 == 1) g(n - 1, n - 1) = chance(rng, 0.5) ? 1.0 : -1.0;
                    if (complex) makeComplex(g);
                    call.description << "; G rotations of radius 1";
                }
                break;
            case 2:
                g = triangularWithOne(rng, call.domain, n, complex,
                                      c ? 0.0 : (chance(rng, 0.5) ? -1.0 : 1.0));
                call.description << "; G triangular with one eigenvalue on the boundary";
                break;
            default:  // E singular; A stays as it is
                replaced = false;
                if (n > 0 && chance(rng, 0.7)) {
                    const int32_t col = uniformInt(rng, 0, n - 1);
                    for (int32_t r = 0; r < n; ++r) call.e(r, col) = 0.0;
                    call.description << "; E with a zero column";
                } else {
                    scaleBy(call.e, 0.0);
                    call.description << "; E = 0";
                }
        }
    }
    if (replaced) call.a = call.hasE ? product(g, call.e) : g;
    setInputs(rng, call);
}

// Random data with no promise of stability.
void generateArbitrary(Rng& rng, CallSpec& call) {
    call.description << "arbitrary: ";
    call.domain = chance(rng, 0.5) ? 'C' : 'D';
    const int32_t n = randomOrder(rng, false), p = randomRowCount(rng, n);
    call.isComplex = chance(rng, 0.3);
    call.hasE = !call.isComplex && chance(rng, 0.3);
    const Shape shape = randomShape(rng);
    const bool complexA = call.isComplex && chance(rng, 0.7);
    call.a = randomMatrix(n, n, draw(rng), complexA);
    keepShape(call.a, shape);
    scaleBy(call.a, std::pow(10.0, uniform(rng, -3.0, 3.0)));
    if (call.hasE) {
        call.e = randomMatrix(n, n, draw(rng));
        keepShape(call.e, shapeOfE(shape));
    }
    call.b = randomMatrix(p, n, draw(rng), call.isComplex && !complexA);
    call.description << call.domain << (call.isComplex ? " complex" : " real") << " n=" << n
                     << " p=" << p << (call.hasE ? " with E" : "") << ", " << shapeName(shape);
    call.expect = Expect::anything;
    setInputs(rng, call);
}

}  // namespace

CallSpec generateCall(uint64_t seed, uint64_t index, const FuzzOptions& options) {
    Rng rng(fuzzCallSeed(seed, index));
    CallSpec call;
    call.zeroColumns = options.zeroColumns;
    call.spreadColumns = options.spreadColumns;
    struct Kind {
        void (*generate)(Rng&, CallSpec&);
        double weight;
    };
    const Kind kinds[] = {
        {generateStable, 0.40},
        {generateDecoupled, options.decoupled ? 0.02 : 0.0},
        {generateNearReal, options.nearReal ? 0.06 : 0.0},
        {generateMalformed, 0.20},
        {generateNonFinite, options.nonFinite ? 0.12 : 0.0},
        {generateExtreme, options.scales ? 0.10 : 0.0},
        {generateUnstable, 0.12},
        {generateArbitrary, 0.06},
    };
    double total = 0.0;
    for (const Kind& kind : kinds) total += kind.weight;
    double u = uniform(rng, 0.0, total);
    const Kind* chosen = &kinds[0];
    for (const Kind& kind : kinds) {
        if (kind.weight > 0.0 && u < kind.weight) {
            chosen = &kind;
            break;
        }
        u -= kind.weight;
    }
    if (chance(rng, 0.08)) call.outputCount = 0;
    chosen->generate(rng, call);
    if (call.outputCount == 0) call.description << "; 0 outputs";
    return call;
}

}  // namespace fuzz

uint64_t fuzzCallSeed(uint64_t seed, uint64_t index) {
    // splitmix64 of the pair: neighbouring indices get unrelated streams.
    uint64_t z = seed * 0x9E3779B97F4A7C15ull + index + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string describeFuzzCall(uint64_t seed, uint64_t index, const FuzzOptions& options) {
    return fuzz::generateCall(seed, index, options).description.str();
}
