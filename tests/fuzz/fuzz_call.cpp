#include "tests/fuzz/fuzz_call.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "cli/matrix_market.h"
#include "common/fortran.h"
#include "core/errors.h"
#include "support/host_call.h"
#include "support/matrix.h"
#include "support/residual.h"
#include "tests/support/random_problems.h"

namespace {

// ---- the error table ------------------------------------------------------

// The module's error table, in its order of checks.
constexpr Error errorTable[] = {
    errors::fourInputs,        errors::oneOutput,        errors::domainNotText,
    errors::domainUnknown,     errors::aNotSquare,       errors::eNotMatching,
    errors::bNotMatching,      errors::notDouble,        errors::complexWithE,
    errors::tooLarge,          errors::notFinite,        errors::schurFailed,
    errors::notStable,         errors::nearlySingular,   errors::factorOverflow,
    errors::pencilSchurFailed, errors::inaccurateFactor, errors::libraryFailure,
};

// ---- random numbers -------------------------------------------------------

using Rng = std::mt19937_64;

double uniform(Rng& rng, double lo, double hi) {
    return lo + (hi - lo) * std::uniform_real_distribution<double>(0.0, 1.0)(rng);
}
int uniformInt(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool chance(Rng& rng, double p) { return uniform(rng, 0.0, 1.0) < p; }
template <typename T, size_t N>
const T& pick(Rng& rng, const T (&items)[N]) {
    return items[uniformInt(rng, 0, static_cast<int>(N) - 1)];
}
// A seed for the shared generator of test data.
uint32_t draw(Rng& rng) { return static_cast<uint32_t>(rng()); }

// ---- matrices -------------------------------------------------------------

dcomplex get(const Matrix& m, int32_t r, int32_t c) {
    const size_t i = m.index(r, c);
    return {m.real[i], m.complex ? m.imag[i] : 0.0};
}

void set(Matrix& m, int32_t r, int32_t c, dcomplex x) {
    const size_t i = m.index(r, c);
    m.real[i] = x.real();
    if (m.complex) m.imag[i] = x.imag();
}

// Marks m complex, with zero imaginary parts where it had none.
void makeComplex(Matrix& m) {
    if (!m.complex) m.imag.assign(m.real.size(), 0.0);
    m.complex = true;
}

void scaleBy(Matrix& m, double factor) {
    for (double& x : m.real) x *= factor;
    for (double& x : m.imag) x *= factor;
}

double largestModulus(const Matrix& m) {
    double largest = 0.0;
    for (size_t i = 0; i < m.real.size(); ++i)
        largest = std::max(largest, std::abs(dcomplex(m.real[i], m.complex ? m.imag[i] : 0.0)));
    return largest;
}

// a b, complex when either is.
Matrix product(const Matrix& a, const Matrix& b) {
    const lapack_int m = a.rows, n = b.columns, k = a.columns;
    if (m == 0 || n == 0 || k == 0) return zeros(m, n, a.complex || b.complex);
    if (!a.complex && !b.complex) {
        Matrix c = zeros(m, n);
        const double one = 1.0, zero = 0.0;
        dgemm("N", "N", &m, &n, &k, &one, a.real.data(), &m, b.real.data(), &k, &zero,
              c.real.data(), &m);
        return c;
    }
    const std::vector<dcomplex> az = interleaved(a), bz = interleaved(b);
    std::vector<dcomplex> cz(static_cast<size_t>(m) * n);
    const dcomplex one = 1.0, zero = 0.0;
    zgemm("N", "N", &m, &n, &k, &one, az.data(), &m, bz.data(), &k, &zero, cz.data(), &m);
    return fromInterleaved(m, n, cz);
}

// A random orthogonal (unitary) matrix: the Q of a Gaussian matrix.
Matrix randomUnitary(Rng& rng, int32_t n, bool complex) {
    Matrix g = randomMatrix(n, n, draw(rng), complex);
    if (n == 0) return g;
    lapack_int order = n, info = 0, lwork = 64 * n;
    if (!complex) {
        std::vector<double> tau(n), work(lwork);
        dgeqrf_(&order, &order, g.real.data(), &order, tau.data(), work.data(), &lwork, &info);
        dorgqr_(&order, &order, &order, g.real.data(), &order, tau.data(), work.data(), &lwork,
                &info);
        return g;
    }
    std::vector<dcomplex> q = interleaved(g), tau(n), work(lwork);
    zgeqrf_(&order, &order, q.data(), &order, tau.data(), work.data(), &lwork, &info);
    zungqr_(&order, &order, &order, q.data(), &order, tau.data(), work.data(), &lwork, &info);
    return fromInterleaved(n, n, q);
}

enum class Shape {
    general,
    upperHessenberg,
    lowerHessenberg,
    tridiagonal,
    upperTriangular,
    lowerTriangular,
    diagonal,
    rotations
};

const char* shapeName(Shape shape) {
    switch (shape) {
        case Shape::general:
            return "general";
        case Shape::upperHessenberg:
            return "upper Hessenberg";
        case Shape::lowerHessenberg:
            return "lower Hessenberg";
        case Shape::tridiagonal:
            return "tridiagonal";
        case Shape::upperTriangular:
            return "upper triangular";
        case Shape::lowerTriangular:
            return "lower triangular";
        case Shape::diagonal:
            return "diagonal";
        case Shape::rotations:
            return "block-diagonal rotations";
    }
    return "?";
}

// The shared generator's structure that contains the shape; the rest is
// cleared afterwards by keepShape, which only lowers the norm.
Structure structureOf(Shape shape) {
    switch (shape) {
        case Shape::upperHessenberg:
            return Structure::upperHessenberg;
        case Shape::lowerHessenberg:
            return Structure::lowerHessenberg;
        case Shape::tridiagonal:
            return Structure::tridiagonal;
        default:
            return Structure::full;
    }
}

// Clears the elements outside the shape (rotations keep 2 x 2 diagonal blocks).
void keepShape(Matrix& m, Shape shape) {
    for (int32_t c = 0; c < m.columns; ++c)
        for (int32_t r = 0; r < m.rows; ++r) {
            bool keep = true;
            switch (shape) {
                case Shape::general:
                    break;
                case Shape::upperHessenberg:
                    keep = r <= c + 1;
                    break;
                case Shape::lowerHessenberg:
                    keep = c <= r + 1;
                    break;
                case Shape::tridiagonal:
                    keep = r <= c + 1 && c <= r + 1;
                    break;
                case Shape::upperTriangular:
                    keep = r <= c;
                    break;
                case Shape::lowerTriangular:
                    keep = c <= r;
                    break;
                case Shape::diagonal:
                    keep = r == c;
                    break;
                case Shape::rotations:
                    keep = r / 2 == c / 2;
                    break;
            }
            if (!keep) set(m, r, c, 0.0);
        }
}

// The shape of an E that goes with an A of the given shape: triangular for
// Hessenberg and triangular A, so that the pencil keeps the band.
Shape shapeOfE(Shape shape) {
    switch (shape) {
        case Shape::upperHessenberg:
        case Shape::upperTriangular:
            return Shape::upperTriangular;
        case Shape::lowerHessenberg:
        case Shape::lowerTriangular:
            return Shape::lowerTriangular;
        case Shape::diagonal:
        case Shape::rotations:
            return Shape::diagonal;
        case Shape::tridiagonal:
            return Shape::tridiagonal;
        case Shape::general:
            break;
    }
    return Shape::general;
}

// Normal 2 x 2 rotation blocks, stable with a margin: decay in [0.2, 2]
// ("C"), radius in [0.1, maxRadius] ("D").
Matrix rotationBlocks(Rng& rng, char domain, int32_t n, double maxRadius) {
    Matrix a = zeros(n, n);
    for (int32_t k = 0; k < n; k += 2) {
        double diagonal, offDiagonal;
        if (domain == 'C') {
            diagonal = -uniform(rng, 0.2, 2.0);
            offDiagonal = uniform(rng, -3.0, 3.0);
        } else {
            const double radius = uniform(rng, 0.1, maxRadius), angle = uniform(rng, 0.0, 6.283);
            diagonal = radius * std::cos(angle);
            offDiagonal = radius * std::sin(angle);
        }
        a(k, k) = diagonal;
        if (k + 1 < n) {
            a(k + 1, k + 1) = diagonal;
            a(k, k + 1) = -offDiagonal;
            a(k + 1, k) = offDiagonal;
        }
    }
    return a;
}

// A stable A without E from the shared generator, of the shape: the
// Lyapunov operator stays well-conditioned (see randomStable).
Matrix stableMatrix(Rng& rng, char domain, int32_t n, bool complex, Shape shape) {
    if (shape == Shape::rotations) {
        Matrix a = rotationBlocks(rng, domain, n, 0.9);
        if (complex) makeComplex(a);
        return a;
    }
    Matrix a = randomStable(domain, n, draw(rng), complex, structureOf(shape),
                            0.9 * uniform(rng, 0.2, 1.0));
    keepShape(a, shape);
    // Scaling keeps a continuous-time problem stable and as well-conditioned.
    if (domain == 'C') scaleBy(a, std::pow(10.0, uniform(rng, -2.0, 2.0)));
    return a;
}

// A triangular matrix with the stable eigenvalue -0.5 ("C") or 0.5 ("D") on
// its diagonal but for one, which is `odd`.
Matrix triangularWithOne(Rng& rng, char domain, int32_t n, bool complex, double odd) {
    Matrix t = randomMatrix(n, n, draw(rng), complex);
    keepShape(t, Shape::upperTriangular);
    if (n > 0) scaleToNorm(t, 0.9);
    for (int32_t i = 0; i < n; ++i) set(t, i, i, domain == 'C' ? -0.5 : 0.5);
    if (n > 0) {
        const int32_t i = uniformInt(rng, 0, n - 1);
        set(t, i, i, odd);
    }
    return t;
}

// ---- one call's inputs ----------------------------------------------------

// A host value as the fuzzer creates it: raw bytes of its class.
struct InputSpec {
    bool null = false;
    int32_t classId = TV_CLASS_DOUBLE;
    int32_t rows = 0, cols = 0;
    bool complex = false;
    std::vector<unsigned char> real, imag;
};

size_t elementBytes(int32_t classId) {
    switch (classId) {
        case TV_CLASS_DOUBLE:
            return sizeof(double);
        case TV_CLASS_SINGLE:
            return sizeof(float);
        case TV_CLASS_INT32:
            return sizeof(int32_t);
        case TV_CLASS_TEXT:
            return 1;
        case TV_CLASS_LOGICAL:
            return sizeof(bool);
    }
    return 0;
}

const char* className(int32_t classId) {
    switch (classId) {
        case TV_CLASS_DOUBLE:
            return "double";
        case TV_CLASS_SINGLE:
            return "single";
        case TV_CLASS_INT32:
            return "int32";
        case TV_CLASS_TEXT:
            return "text";
        case TV_CLASS_LOGICAL:
            return "logical";
    }
    return "?";
}

InputSpec doubleInput(const Matrix& m) {
    InputSpec described;
    described.rows = m.rows;
    described.cols = m.columns;
    described.complex = m.complex;
    const auto bytes = [](const std::vector<double>& x) {
        const auto* first = reinterpret_cast<const unsigned char*>(x.data());
        return std::vector<unsigned char>(first, first + x.size() * sizeof(double));
    };
    described.real = bytes(m.real);
    if (m.complex) described.imag = bytes(m.imag);
    return described;
}

InputSpec textInput(const std::string& text, int32_t rows = 1) {
    InputSpec described;
    described.classId = TV_CLASS_TEXT;
    described.rows = text.empty() ? 1 : rows;
    described.cols = static_cast<int32_t>(text.size()) / described.rows;
    described.real.assign(text.begin(), text.end());
    return described;
}

// A value of another class with random contents.
InputSpec otherClassInput(Rng& rng, int32_t classId, int32_t rows, int32_t cols, bool complex) {
    InputSpec described;
    described.classId = classId;
    described.rows = rows;
    described.cols = cols;
    described.complex = complex && classId != TV_CLASS_TEXT && classId != TV_CLASS_LOGICAL;
    const size_t bytes = static_cast<size_t>(rows) * cols * elementBytes(classId);
    described.real.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        described.real[i] = classId == TV_CLASS_LOGICAL ? (rng() & 1)
                            : classId == TV_CLASS_TEXT
                                ? static_cast<unsigned char>('A' + rng() % 26)
                                : static_cast<unsigned char>(rng());
    }
    if (described.complex) {
        described.imag.resize(bytes);
        for (unsigned char& byte : described.imag) byte = static_cast<unsigned char>(rng());
    }
    return described;
}

TvValue* makeHostValue(const InputSpec& described) {
    if (described.null) return nullptr;
    TvValue* value =
        tvNewArray(described.classId, described.rows, described.cols, described.complex ? 1 : 0);
    if (!value) return nullptr;
    if (!described.real.empty())
        std::memcpy(tvRealData(value), described.real.data(), described.real.size());
    if (!described.imag.empty())
        std::memcpy(tvImagData(value), described.imag.data(), described.imag.size());
    return value;
}

bool unchanged(const InputSpec& described, const TvValue* value) {
    if (described.null) return value == nullptr;
    if (tvClassOf(value) != described.classId || tvShape(value)[0] != described.rows ||
        tvColumnCount(value) != described.cols || tvIsComplex(value) != described.complex)
        return false;
    const auto same = [](const void* data, const std::vector<unsigned char>& bytes) {
        return bytes.empty() || std::memcmp(data, bytes.data(), bytes.size()) == 0;
    };
    return same(tvRealData(value), described.real) &&
           (!described.complex || same(tvImagData(value), described.imag));
}

// ---- what is expected -----------------------------------------------------

enum class Expect {
    refusal,   // exactly `expected`
    solution,  // a factor, with the residual judged
    unstable,  // notStable or nearlySingular
    boundary,  // a stability refusal, or a factor (residual not judged)
    anything,  // any refusal of the table, or a factor (residual not judged)
    scaled,    // a factor matching the reference, or a refusal when it cannot be represented
};

struct CallSpec {
    std::ostringstream description;
    int32_t outputCount = 1;
    std::vector<InputSpec> inputs;
    Expect expect = Expect::solution;
    std::string expectedIdentifier, expectedMessage;

    // The problem, when the inputs make one.
    char domain = 'C';
    Matrix a, e, b;
    bool hasE = false, isComplex = false;

    // For Expect::scaled: the unscaled problem, and U = factorScale * U0.
    bool zeroColumns = true;  // B may have columns of zeros (FuzzOptions)

    Matrix referenceA, referenceE, referenceB;
    double factorScale = 1.0;
    bool representable = true;
};

// Follows the module's checks in their order: the first one that the
// inputs fail, as (identifier, message); empty when they pass them all.
std::pair<std::string, std::string> firstFailedCheck(const CallSpec& call,
                                                     const FuzzOptions& options) {
    const auto& in = call.inputs;
    for (size_t i = 0; i < in.size(); ++i)
        if (in[i].null)
            return {"tv:InvalidCall", "Input " + std::to_string(i) + " is a null value."};
    const auto pair = [](const Error& error) {
        return std::pair<std::string, std::string>(error.identifier, error.message);
    };
    if (in.size() != 4) return pair(errors::fourInputs);
    if (call.outputCount > 1) return pair(errors::oneOutput);
    const InputSpec &domain = in[0], &a = in[1], &e = in[2], &b = in[3];
    if (domain.classId != TV_CLASS_TEXT) return pair(errors::domainNotText);
    if (domain.real.size() != 1 || (domain.real[0] != 'C' && domain.real[0] != 'D'))
        return pair(errors::domainUnknown);
    if (a.rows != a.cols) return pair(errors::aNotSquare);
    const int32_t n = a.cols;
    const bool ePresent = e.cols > 0;
    if (ePresent && (e.rows != e.cols || e.cols != n)) return pair(errors::eNotMatching);
    if (b.cols != n) return pair(errors::bNotMatching);
    if (a.classId != TV_CLASS_DOUBLE || b.classId != TV_CLASS_DOUBLE ||
        (ePresent && e.classId != TV_CLASS_DOUBLE))
        return pair(errors::notDouble);
    if ((a.complex || b.complex || (ePresent && e.complex)) && ePresent)
        return pair(errors::complexWithE);
    if (options.nonFinite) {
        const auto finite = [](const std::vector<unsigned char>& bytes) {
            for (size_t i = 0; i + sizeof(double) <= bytes.size(); i += sizeof(double)) {
                double x;
                std::memcpy(&x, &bytes[i], sizeof x);
                if (!std::isfinite(x)) return false;
            }
            return true;
        };
        if (!finite(a.real) || !finite(a.imag) || !finite(b.real) || !finite(b.imag) ||
            (ePresent && (!finite(e.real) || !finite(e.imag))))
            return pair(errors::notFinite);
    }
    return {};
}

// ---- generating a call ----------------------------------------------------

int32_t randomOrder(Rng& rng, bool large) {
    const double u = uniform(rng, 0.0, 1.0);
    if (u < 0.04) return 0;
    if (large && u > 0.985) return uniformInt(rng, 31, 150);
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
}

void generateStable(Rng& rng, CallSpec& call) {
    call.description << "stable: ";
    makeStableProblem(rng, call, true);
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

CallSpec generateCall(uint64_t seed, uint64_t index, const FuzzOptions& options) {
    Rng rng(fuzzCallSeed(seed, index));
    CallSpec call;
    call.zeroColumns = options.zeroColumns;
    struct Kind {
        void (*generate)(Rng&, CallSpec&);
        double weight;
    };
    const Kind kinds[] = {
        {generateStable, 0.40},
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

// ---- running and judging --------------------------------------------------

struct Returned {
    int32_t status = -1;
    TvCallReport report{};
    bool hasOutput = false;
    int32_t classId = 0, rows = 0, cols = 0;
    bool complex = false;
    Matrix u;
    bool inputsUnchanged = true;
};

Returned callWith(TvModule* module, const CallSpec& call) {
    std::vector<TvValue*> inputs;
    for (const InputSpec& described : call.inputs) inputs.push_back(makeHostValue(described));
    std::vector<TvValue*> outputs(std::max(call.outputCount, 1), nullptr);
    Returned result;
    result.status = tvCall(module, call.outputCount, outputs.data(),
                           static_cast<int32_t>(inputs.size()), inputs.data(), &result.report);
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!unchanged(call.inputs[i], inputs[i])) result.inputsUnchanged = false;
    if (result.status == 0 && outputs[0] != nullptr) {
        const TvValue* u = outputs[0];
        result.hasOutput = true;
        result.classId = tvClassOf(u);
        result.rows = tvShape(u)[0];
        result.cols = tvColumnCount(u);
        result.complex = tvIsComplex(u);
        if (result.classId == TV_CLASS_DOUBLE) {
            result.u = fromHostValue(u);
        }
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (size_t j = i + 1; j < outputs.size(); ++j)
            if (outputs[j] == outputs[i]) outputs[j] = nullptr;
        tvDestroy(outputs[i]);
    }
    for (TvValue* input : inputs) tvDestroy(input);
    return result;
}

// Writes the call's problem for replaying it with the command-line tool:
// gramchol DOMAIN A.mtx [E.mtx] B.mtx.
void dumpProblem(const std::string& folder, const CallSpec& call, const Returned& r) {
    const auto write = [&](const char* name, const Matrix& m) {
        std::ofstream(folder + "/" + name) << formatMatrixMarket(m);
    };
    std::ofstream(folder + "/domain") << call.domain << "\n";
    write("A.mtx", call.a);
    if (call.hasE) write("E.mtx", call.e);
    write("B.mtx", call.b);
    if (r.hasOutput) write("U.mtx", r.u);
}

std::string describeRefusal(const Returned& r) {
    return std::string("\"") + r.report.identifier + "\" / \"" + r.report.message + "\"";
}

// The checks every returned factor must pass; returns the first that fails.
std::string checkFactor(const CallSpec& call, const Returned& r, const FuzzOptions& options) {
    const int32_t n = call.a.columns;
    if (!r.hasOutput) return "returned without a value in output slot 0";
    if (r.classId != TV_CLASS_DOUBLE) return "the factor is not of the double class";
    if (r.rows != n || r.cols != n)
        return "the factor is " + std::to_string(r.rows) + " x " + std::to_string(r.cols) +
               ", not " + std::to_string(n) + " x " + std::to_string(n);
    if (r.complex != call.isComplex)
        return call.isComplex ? "a real factor for complex data" : "a complex factor for real data";
    if (r.report.blocksReclaimed != 0)
        return std::to_string(r.report.blocksReclaimed) + " blocks left for the host to reclaim";
    for (int32_t c = 0; c < n; ++c)
        for (int32_t row = 0; row < n; ++row) {
            const dcomplex x = get(r.u, row, c);
            std::ostringstream where;
            where << " at (" << row << ", " << c << "): " << x;
            if (!std::isfinite(x.real()) || !std::isfinite(x.imag()))
                return "a non-finite factor element" + where.str();
            if (row > c && x != 0.0) return "a non-zero element below the diagonal" + where.str();
            if (row == c && options.diagonal && (x.imag() != 0.0 || x.real() < 0.0))
                return "a diagonal element that is not real and non-negative" + where.str();
        }
    if (call.b.rows == 0 && largestModulus(r.u) != 0.0) return "a non-zero factor for p = 0";
    return "";
}

}  // namespace

uint64_t fuzzCallSeed(uint64_t seed, uint64_t index) {
    // splitmix64 of the pair: neighbouring indices get unrelated streams.
    uint64_t z = seed * 0x9E3779B97F4A7C15ull + index + 0x632BE59BD9B4E019ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string describeFuzzCall(uint64_t seed, uint64_t index, const FuzzOptions& options) {
    return generateCall(seed, index, options).description.str();
}

int fuzzErrorCount() { return static_cast<int>(std::size(errorTable)); }
const char* fuzzErrorIdentifier(int k) { return errorTable[k].identifier; }
const char* fuzzErrorMessage(int k) { return errorTable[k].message; }
int fuzzErrorIndex(const std::string& identifier, const std::string& message) {
    for (int k = 0; k < fuzzErrorCount(); ++k)
        if (identifier == errorTable[k].identifier && message == errorTable[k].message) return k;
    return -1;
}
const char* fuzzRouteName(int route) {
    static const char* const names[] = {"real C",        "real D",    "real C with E",
                                        "real D with E", "complex C", "complex D"};
    return route >= 0 && route < 6 ? names[route] : "?";
}

double fuzzResidualBound(int route) {
    // SG03BD's discrete-time solver leaves residuals above the suite's
    // threshold on well-conditioned pencils (up to 600 seen, with the factor
    // that a direct SG03BD call returns): ten times the threshold there.
    return route == 3 ? 10.0 * residualThreshold : residualThreshold;
}

FuzzOutcome runFuzzCall(TvModule* module, uint64_t seed, uint64_t index, const FuzzOptions& options,
                        int stdoutFd) {
    CallSpec call = generateCall(seed, index, options);
    FuzzOutcome outcome;
    outcome.residual = std::numeric_limits<double>::quiet_NaN();

    // The refusal due from the checks, if any, overrides what the data asks for.
    const auto due = firstFailedCheck(call, options);
    if (!due.first.empty()) {
        call.expect = Expect::refusal;
        call.expectedIdentifier = due.first;
        call.expectedMessage = due.second;
    } else if (call.expect == Expect::refusal) {
        call.expect = Expect::anything;  // every defect turned out harmless
    } else if (call.b.rows == 0 || call.a.columns == 0) {
        call.expect = Expect::solution;  // p = 0 or n = 0: zeros, whatever A is
    }
    outcome.description = call.description.str();

    Matrix reference;
    if (call.expect == Expect::scaled) {
        const CallResult first = solve(module, std::string(1, call.domain), call.referenceA,
                                       call.hasE ? &call.referenceE : nullptr, call.referenceB);
        if (!first.returned) {
            outcome.finding = "the unscaled problem was refused: \"" + first.identifier +
                              "\" / \"" + first.message + "\"";
            return outcome;
        }
        reference = first.output;
        const double expectedSize = std::abs(call.factorScale) * largestModulus(reference);
        call.representable = expectedSize == 0.0 || (expectedSize > 1e-280 && expectedSize < 1e280);
    }

    const off_t outputBefore = stdoutFd >= 0 ? lseek(stdoutFd, 0, SEEK_END) : 0;
    const Returned r = callWith(module, call);
    if (!options.dumpFolder.empty()) dumpProblem(options.dumpFolder, call, r);
    const off_t outputAfter = stdoutFd >= 0 ? lseek(stdoutFd, 0, SEEK_END) : 0;

    outcome.returned = r.status == 0;
    outcome.identifier = r.report.identifier;
    outcome.message = r.report.message;
    std::string& finding = outcome.finding;
    if (outputAfter != outputBefore) {
        std::string text(static_cast<size_t>(std::min<off_t>(outputAfter - outputBefore, 200)),
                         ' ');
        if (pread(stdoutFd, text.data(), text.size(), outputBefore) < 0) text.clear();
        finding = "the call wrote to standard output: \"" + text + "\"";
    } else if (!r.inputsUnchanged) {
        finding = "an input changed";
    } else if (r.report.blocksTaken != r.report.blocksReleased + r.report.blocksReclaimed) {
        finding = "blocks taken " + std::to_string(r.report.blocksTaken) + ", released " +
                  std::to_string(r.report.blocksReleased) + ", reclaimed " +
                  std::to_string(r.report.blocksReclaimed);
    }
    if (!finding.empty()) return outcome;

    if (r.status != 0) {
        const std::string identifier = r.report.identifier, message = r.report.message;
        const int known = fuzzErrorIndex(identifier, message);
        const bool stability = identifier == errors::notStable.identifier ||
                               identifier == errors::nearlySingular.identifier;
        switch (call.expect) {
            case Expect::refusal:
                if (identifier != call.expectedIdentifier || message != call.expectedMessage)
                    finding = "refused with " + describeRefusal(r) + " instead of \"" +
                              call.expectedIdentifier + "\" / \"" + call.expectedMessage + "\"";
                break;
            case Expect::solution:
                finding =
                    "a stable, well-conditioned problem was refused with " + describeRefusal(r);
                break;
            case Expect::unstable:
                if (known < 0 || !stability)
                    finding = "an unstable problem was refused with " + describeRefusal(r);
                break;
            case Expect::boundary:
                if (known < 0 || !(stability || identifier == errors::schurFailed.identifier))
                    finding = "a problem on the boundary was refused with " + describeRefusal(r);
                break;
            case Expect::anything:
                if (known < 0) finding = "a refusal outside the error table: " + describeRefusal(r);
                break;
            case Expect::scaled:
                if (call.representable || known < 0)
                    finding =
                        "a scaled stable problem whose factor can be represented was "
                        "refused with " +
                        describeRefusal(r);
                break;
        }
        return outcome;
    }

    if (call.expect == Expect::refusal) {
        finding = "returned a factor instead of refusing with \"" + call.expectedIdentifier +
                  "\" / \"" + call.expectedMessage + "\"";
        return outcome;
    }
    if (call.expect == Expect::unstable) {
        finding = "returned a factor for an unstable problem";
        return outcome;
    }
    finding = checkFactor(call, r, options);
    if (!finding.empty()) return outcome;

    // The residual is judged for well-conditioned problems whose numbers and
    // factor lie where it can be computed; it is recorded for all others.
    const double safe = 1e100;
    const bool computable = call.b.rows > 0 && call.a.columns > 0 &&
                            largestModulus(call.a) < safe && largestModulus(call.e) < safe &&
                            largestModulus(call.b) < safe && largestModulus(r.u) < safe;
    if (computable)
        outcome.residual =
            scaledResidual(call.domain, call.a, call.hasE ? &call.e : nullptr, call.b, r.u);
    outcome.residualJudged = computable && call.expect == Expect::solution;
    outcome.route = (call.isComplex ? 4 : call.hasE ? 2 : 0) + (call.domain == 'D' ? 1 : 0);
    const double bound = fuzzResidualBound(outcome.route);
    if (outcome.residualJudged && !(outcome.residual <= bound)) {
        std::ostringstream text;
        text << "scaled residual " << outcome.residual << " above the bound " << bound;
        finding = text.str();
        return outcome;
    }

    if (call.expect == Expect::scaled && call.representable && largestModulus(reference) == 0.0) {
        if (largestModulus(r.u) != 0.0) finding = "a non-zero factor where B is zero";
    } else if (call.expect == Expect::scaled && call.representable) {
        Matrix unscaled = r.u;
        for (double& x : unscaled.real) x /= call.factorScale;
        for (double& x : unscaled.imag) x /= call.factorScale;
        const double distance = solutionDistance(unscaled, reference);
        if (!(distance <= agreementThreshold)) {
            std::ostringstream text;
            text << "U / " << call.factorScale
                 << " differs from the unscaled problem's factor: distance of their "
                    "solutions "
                 << distance;
            finding = text.str();
        }
    }
    return outcome;
}
