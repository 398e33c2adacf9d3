#include "tests/fuzz/fuzz_call.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "common/fortran.h"
#include "core/errors.h"
#include "support/residual.h"

namespace {

// ---- the error table ------------------------------------------------------

// Until the module refuses non-finite data itself, its refusal is written
// here with the wording it is to have.
constexpr Error nonFiniteRefusal{errors::inputArguments, "A, E and B must not contain Inf or NaN."};

constexpr Error errorTable[] = {
    errors::fourInputs,   errors::oneOutput,      errors::domainNotText, errors::domainUnknown,
    errors::aNotSquare,   errors::eNotMatching,   errors::bNotMatching,  errors::notDouble,
    errors::complexWithE, errors::tooLarge,       nonFiniteRefusal,      errors::schurFailed,
    errors::notStable,    errors::nearlySingular,
};

constexpr double residualBound = 100.0;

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

// ---- matrices -------------------------------------------------------------

// A column-major matrix; complex tells whether the host value is complex.
struct Dense {
    int32_t rows = 0, cols = 0;
    bool complex = false;
    std::vector<dcomplex> z;
    dcomplex& at(int32_t r, int32_t c) { return z[static_cast<size_t>(c) * rows + r]; }
    dcomplex at(int32_t r, int32_t c) const { return z[static_cast<size_t>(c) * rows + r]; }
};

Dense zeroMatrix(int32_t rows, int32_t cols, bool complex = false) {
    return Dense{rows, cols, complex, std::vector<dcomplex>(static_cast<size_t>(rows) * cols)};
}

Dense gaussian(Rng& rng, int32_t rows, int32_t cols, bool complex) {
    std::normal_distribution<double> normal;
    Dense m = zeroMatrix(rows, cols, complex);
    for (dcomplex& x : m.z) x = {normal(rng), complex ? normal(rng) : 0.0};
    return m;
}

double frobenius(const Dense& m) {
    if (m.z.empty()) return 0.0;
    lapack_int rows = m.rows, cols = m.cols;
    return zlange_("F", &rows, &cols, m.z.data(), &rows, nullptr, 1);
}

double largestModulus(const Dense& m) {
    double largest = 0.0;
    for (dcomplex x : m.z) largest = std::max(largest, std::abs(x));
    return largest;
}

void scaleBy(Dense& m, double factor) {
    for (dcomplex& x : m.z) x *= factor;
}

void scaleToNorm(Dense& m, double target) {
    const double norm = frobenius(m);
    if (norm > 0.0) scaleBy(m, target / norm);
}

Dense product(const Dense& a, const Dense& b) {
    Dense c = zeroMatrix(a.rows, b.cols, a.complex || b.complex);
    if (c.z.empty() || a.cols == 0) return c;
    const dcomplex one = 1.0, zero = 0.0;
    lapack_int m = a.rows, n = b.cols, k = a.cols;
    zgemm_("N", "N", &m, &n, &k, &one, a.z.data(), &m, b.z.data(), &k, &zero, c.z.data(), &m, 1, 1);
    return c;
}

// A random orthogonal (unitary) matrix: the Q of a Gaussian matrix.
Dense randomUnitary(Rng& rng, int32_t n, bool complex) {
    Dense q = gaussian(rng, n, n, complex);
    if (n == 0) return q;
    lapack_int order = n, info = 0, lwork = 64 * n;
    std::vector<dcomplex> tau(n), work(lwork);
    zgeqrf_(&order, &order, q.z.data(), &order, tau.data(), work.data(), &lwork, &info);
    zungqr_(&order, &order, &order, q.z.data(), &order, tau.data(), work.data(), &lwork, &info);
    return q;
}

enum class Shape {
    general,
    upperHessenberg,
    lowerHessenberg,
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

// Clears the elements outside the band that shape allows (rotations keep
// the 2 x 2 diagonal blocks).
void applyShape(Dense& m, Shape shape) {
    for (int32_t c = 0; c < m.cols; ++c)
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
            if (!keep) m.at(r, c) = 0.0;
        }
}

// The triangular shape of an E that keeps A = F E in the shape of F.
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
        case Shape::general:
            break;
    }
    return Shape::general;
}

// A matrix whose eigenvalues lie well inside the stable region, with a
// margin that keeps the Lyapunov operator well-conditioned: "C" gives
// M - c I with ||M||_2 <= ||M||_F <= 0.9 < c, so A + A^H is negative
// definite; "D" gives ||A||_2 <= 0.9. Rotation blocks are normal.
Dense stableMatrix(Rng& rng, char domain, int32_t n, bool complex, Shape shape) {
    if (shape == Shape::rotations) {
        Dense a = zeroMatrix(n, n, complex);
        for (int32_t k = 0; k < n; k += 2) {
            if (domain == 'C') {
                const double decay = uniform(rng, 0.2, 2.0), turn = uniform(rng, -3.0, 3.0);
                a.at(k, k) = -decay;
                if (k + 1 < n) {
                    a.at(k + 1, k + 1) = -decay;
                    a.at(k, k + 1) = turn;
                    a.at(k + 1, k) = -turn;
                }
            } else {
                const double radius = uniform(rng, 0.1, 0.9), angle = uniform(rng, 0.0, 6.283);
                a.at(k, k) = radius * std::cos(angle);
                if (k + 1 < n) {
                    a.at(k + 1, k + 1) = radius * std::cos(angle);
                    a.at(k, k + 1) = -radius * std::sin(angle);
                    a.at(k + 1, k) = radius * std::sin(angle);
                }
            }
        }
        return a;
    }
    Dense a = gaussian(rng, n, n, complex);
    applyShape(a, shape);
    scaleToNorm(a, 0.9 * uniform(rng, 0.2, 1.0));
    if (domain == 'C') {
        const double shift = uniform(rng, 1.0, 2.0);
        for (int32_t i = 0; i < n; ++i) a.at(i, i) -= shift;
        scaleBy(a, std::pow(10.0, uniform(rng, -2.0, 2.0)));
    }
    return a;
}

// E = I + G with ||G||_2 <= 0.3: invertible, condition number below 2.
Dense wellConditionedE(Rng& rng, int32_t n, Shape shape) {
    Dense g = gaussian(rng, n, n, false);
    applyShape(g, shapeOfE(shape));
    scaleToNorm(g, 0.3 * uniform(rng, 0.0, 1.0));
    for (int32_t i = 0; i < n; ++i) g.at(i, i) += 1.0;
    return g;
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

InputSpec doubleInput(const Dense& m) {
    InputSpec spec;
    spec.rows = m.rows;
    spec.cols = m.cols;
    spec.complex = m.complex;
    const size_t count = m.z.size();
    spec.real.resize(count * sizeof(double));
    if (m.complex) spec.imag.resize(count * sizeof(double));
    for (size_t i = 0; i < count; ++i) {
        const double re = m.z[i].real(), im = m.z[i].imag();
        std::memcpy(&spec.real[i * sizeof(double)], &re, sizeof re);
        if (m.complex) std::memcpy(&spec.imag[i * sizeof(double)], &im, sizeof im);
    }
    return spec;
}

InputSpec textInput(const std::string& text, int32_t rows = 1) {
    InputSpec spec;
    spec.classId = TV_CLASS_TEXT;
    spec.rows = text.empty() ? 1 : rows;
    spec.cols = static_cast<int32_t>(text.size()) / spec.rows;
    spec.real.assign(text.begin(), text.end());
    return spec;
}

// A value of another class with random contents.
InputSpec otherClassInput(Rng& rng, int32_t classId, int32_t rows, int32_t cols, bool complex) {
    InputSpec spec;
    spec.classId = classId;
    spec.rows = rows;
    spec.cols = cols;
    spec.complex = complex && classId != TV_CLASS_TEXT && classId != TV_CLASS_LOGICAL;
    const size_t bytes = static_cast<size_t>(rows) * cols * elementBytes(classId);
    spec.real.resize(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        spec.real[i] = classId == TV_CLASS_LOGICAL ? (rng() & 1)
                       : classId == TV_CLASS_TEXT  ? static_cast<unsigned char>('A' + rng() % 26)
                                                   : static_cast<unsigned char>(rng());
    }
    if (spec.complex) {
        spec.imag.resize(bytes);
        for (unsigned char& byte : spec.imag) byte = static_cast<unsigned char>(rng());
    }
    return spec;
}

TvValue* makeHostValue(const InputSpec& spec) {
    if (spec.null) return nullptr;
    TvValue* value = tvNewArray(spec.classId, spec.rows, spec.cols, spec.complex ? 1 : 0);
    if (!value) return nullptr;
    if (!spec.real.empty()) std::memcpy(tvRealData(value), spec.real.data(), spec.real.size());
    if (!spec.imag.empty()) std::memcpy(tvImagData(value), spec.imag.data(), spec.imag.size());
    return value;
}

bool unchanged(const InputSpec& spec, const TvValue* value) {
    if (spec.null) return value == nullptr;
    if (tvClassOf(value) != spec.classId || tvShape(value)[0] != spec.rows ||
        tvColumnCount(value) != spec.cols || tvIsComplex(value) != spec.complex)
        return false;
    const auto same = [](const void* data, const std::vector<unsigned char>& bytes) {
        return bytes.empty() || std::memcmp(data, bytes.data(), bytes.size()) == 0;
    };
    return same(tvRealData(value), spec.real) &&
           (!spec.complex || same(tvImagData(value), spec.imag));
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
    Dense a, e, b;
    bool hasE = false, isComplex = false;

    // For Expect::scaled: the unscaled problem, and U = factorScale * U0.
    Dense referenceA, referenceE, referenceB;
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
            return pair(nonFiniteRefusal);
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
    static constexpr Shape shapes[] = {Shape::general,         Shape::general,
                                       Shape::upperHessenberg, Shape::lowerHessenberg,
                                       Shape::upperTriangular, Shape::lowerTriangular,
                                       Shape::diagonal,        Shape::rotations};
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
        Dense none = zeroMatrix(u < 0.9 ? 0 : uniformInt(rng, 1, 4), 0, u > 0.97);
        call.inputs.push_back(doubleInput(none));
        if (none.rows > 0) call.description << ", E " << none.rows << " x 0";
    }
    call.inputs.push_back(doubleInput(call.b));
}

// A stable, well-conditioned problem of the given shape.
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
    Dense f = stableMatrix(rng, call.domain, n, complexA && shape != Shape::rotations, shape);
    if (call.hasE) {
        call.e = wellConditionedE(rng, n, shape);
        if (chance(rng, 0.3)) scaleBy(call.e, std::pow(10.0, uniform(rng, -1.0, 1.0)));
        call.a = product(f, call.e);
    } else {
        call.a = f;
    }
    call.a.complex = complexA;
    call.b = gaussian(rng, p, n, complexB && chance(rng, 0.9));
    call.b.complex = complexB;
    scaleBy(call.b, std::pow(10.0, uniform(rng, -2.0, 2.0)));
    if (p > 0 && chance(rng, 0.03)) scaleBy(call.b, 0.0);
    call.description << call.domain << (call.isComplex ? " complex" : " real") << " n=" << n
                     << " p=" << p << (call.hasE ? " with E" : "") << ", " << shapeName(shape)
                     << " A" << (complexA ? " (complex)" : "") << (complexB ? ", complex B" : "");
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
    const int32_t n = call.a.cols;
    auto& in = call.inputs;
    for (int k = 0; k < defects; ++k) {
        switch (uniformInt(rng, 0, 9)) {
            case 0: {  // input count
                int count = uniformInt(rng, 0, 5);
                if (count == 4) count = 6;
                in.resize(count, doubleInput(zeroMatrix(1, 1)));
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
                in[1] = doubleInput(gaussian(rng, rows, cols, chance(rng, 0.3)));
                call.description << "; A " << rows << " x " << cols;
                break;
            }
            case 6: {  // E present and of the wrong size
                if (in.size() < 3) break;
                int32_t rows = uniformInt(rng, 0, 7), cols = uniformInt(rng, 1, 7);
                if (rows == cols && cols == n) rows = cols + 1;
                in[2] = doubleInput(gaussian(rng, rows, cols, false));
                call.description << "; E " << rows << " x " << cols;
                break;
            }
            case 7: {  // B with another column count
                if (in.size() < 4) break;
                int32_t cols = uniformInt(rng, 0, 8);
                if (cols == n) cols = n + 1;
                const int32_t rows = uniformInt(rng, 0, 4);
                in[3] = doubleInput(gaussian(rng, rows, cols, chance(rng, 0.3)));
                call.description << "; B " << rows << " x " << cols;
                break;
            }
            case 8: {  // A, E or B of another class, same shape
                if (in.size() < 2) break;
                static constexpr int32_t classes[] = {TV_CLASS_SINGLE, TV_CLASS_INT32,
                                                      TV_CLASS_TEXT, TV_CLASS_LOGICAL};
                const int position =
                    uniformInt(rng, 1, static_cast<int>(std::min<size_t>(in.size(), 4)) - 1);
                const int32_t classId = pick(rng, classes);
                in[position] = otherClassInput(rng, classId, in[position].rows, in[position].cols,
                                               chance(rng, 0.3));
                call.description << "; input " << position << " " << className(classId);
                break;
            }
            default: {  // a complex E that is present
                if (in.size() < 3 || n == 0) break;
                in[2] = doubleInput(gaussian(rng, n, n, true));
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
        Dense* targets[] = {&call.a, &call.b, &call.e};
        Dense& target = *targets[uniformInt(rng, 0, call.hasE ? 2 : 1)];
        if (target.z.empty()) continue;
        const size_t i = rng() % target.z.size();
        const double value = pick(rng, specials);
        const bool imaginary = target.complex && chance(rng, 0.4);
        target.z[i] =
            imaginary ? dcomplex(target.z[i].real(), value) : dcomplex(value, target.z[i].imag());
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
    if (mode <= 1 && call.b.z.empty()) mode = 2;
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
        for (Dense* m : {&call.a, &call.b})
            for (dcomplex& x : m->z)
                if (chance(rng, 0.3)) x += tiny * (chance(rng, 0.5) ? 1.0 : -1.0);
        call.description << "; elements of A and B moved by " << tiny;
    }
    call.expect = mode <= 1 ? Expect::scaled : Expect::solution;
    setInputs(rng, call);
}

// A triangular matrix with the stable eigenvalue -0.5 ("C") or 0.5 ("D") on
// its diagonal but for one, which is `odd`.
Dense triangularWithOne(Rng& rng, char domain, int32_t n, bool complex, double odd) {
    Dense t = gaussian(rng, n, n, complex);
    applyShape(t, Shape::upperTriangular);
    scaleToNorm(t, 0.9);
    for (int32_t i = 0; i < n; ++i) t.at(i, i) = domain == 'C' ? -0.5 : 0.5;
    if (n > 0) {
        const int32_t i = uniformInt(rng, 0, n - 1);
        t.at(i, i) = odd;
    }
    return t;
}

// A problem whose eigenvalues lie clearly outside the stable region, or on
// its boundary, or whose E is singular. With E, A = G E puts the spectrum of
// G into the pencil.
void generateUnstable(Rng& rng, CallSpec& call) {
    const bool boundary = chance(rng, 0.5);
    call.description << (boundary ? "on the stability boundary: " : "unstable: ");
    makeStableProblem(rng, call, false);
    const int32_t n = call.a.cols;
    const bool complex = call.a.complex;
    const bool c = call.domain == 'C';
    Dense g;
    if (!boundary) {
        call.expect = Expect::unstable;
        switch (uniformInt(rng, 0, 2)) {
            case 0:  // "C": -A of a stable A has A + A^H positive definite; "D": 2..3 I + M
                g = stableMatrix(rng, call.domain, n, complex, randomShape(rng));
                if (c) {
                    scaleBy(g, -1.0);
                    call.description << "; G = -(a stable A)";
                } else {
                    const double push = uniform(rng, 2.0, 3.0);
                    for (int32_t i = 0; i < n; ++i) g.at(i, i) += push;
                    call.description << "; G = " << push << " I + (a stable A)";
                }
                break;
            case 1:  // every eigenvalue at least 0.5 from the boundary
                g = gaussian(rng, n, n, complex);
                scaleToNorm(g, 0.5);
                for (int32_t i = 0; i < n; ++i) g.at(i, i) += c ? 1.0 : 2.0;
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
                g = c ? zeroMatrix(n, n, complex) : randomUnitary(rng, n, complex);
                call.description << (c ? "; G = 0" : "; G unitary");
                break;
            case 1:  // "C": skew-Hermitian; "D": rotations of radius 1
                if (c) {
                    const Dense m = gaussian(rng, n, n, complex);
                    g = zeroMatrix(n, n, complex);
                    for (int32_t col = 0; col < n; ++col)
                        for (int32_t r = 0; r < n; ++r)
                            g.at(r, col) = m.at(r, col) - std::conj(m.at(col, r));
                    call.description << "; G skew-Hermitian";
                } else {
                    g = zeroMatrix(n, n, complex);
                    for (int32_t k = 0; k < n; k += 2) {
                        const double angle = uniform(rng, 0.0, 6.283);
                        g.at(k, k) = std::cos(angle);
                        if (k + 1 < n) {
                            g.at(k + 1, k + 1) = std::cos(angle);
                            g.at(k, k + 1) = -std::sin(angle);
                            g.at(k + 1, k) = std::sin(angle);
                        }
                    }
                    call.description << "; G rotations of radius 1";
                }
                break;
            case 2:
                g = triangularWithOne(rng, call.domain, n, complex,
                                      c ? 0.0 : (chance(rng, 0.5) ? -1.0 : 1.0));
                call.description << "; G triangular with one eigenvalue on the boundary";
                break;
            default:  // E singular; A stays the stable F E
                if (n > 0 && chance(rng, 0.7)) {
                    const int32_t col = uniformInt(rng, 0, n - 1);
                    for (int32_t r = 0; r < n; ++r) call.e.at(r, col) = 0.0;
                    call.description << "; E with a zero column";
                } else {
                    scaleBy(call.e, 0.0);
                    call.description << "; E = 0";
                }
        }
    }
    if (!g.z.empty() || n == 0) {
        g.complex = complex;
        call.a = call.hasE ? product(g, call.e) : g;
        call.a.complex = complex;
    }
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
    call.a = gaussian(rng, n, n, call.isComplex && chance(rng, 0.7));
    applyShape(call.a, shape);
    scaleBy(call.a, std::pow(10.0, uniform(rng, -3.0, 3.0)));
    if (call.hasE) {
        call.e = gaussian(rng, n, n, false);
        applyShape(call.e, shapeOfE(shape));
    }
    call.b = gaussian(rng, p, n, call.isComplex && !call.a.complex);
    if (call.isComplex && !call.a.complex) call.b.complex = true;
    call.description << call.domain << (call.isComplex ? " complex" : " real") << " n=" << n
                     << " p=" << p << (call.hasE ? " with E" : "") << ", " << shapeName(shape);
    call.expect = Expect::anything;
    setInputs(rng, call);
}

CallSpec generateCall(uint64_t seed, uint64_t index, const FuzzOptions& options) {
    Rng rng(fuzzCallSeed(seed, index));
    CallSpec call;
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
    Dense u;
    bool inputsUnchanged = true;
};

Returned callWith(TvModule* module, const CallSpec& call) {
    std::vector<TvValue*> inputs;
    for (const InputSpec& spec : call.inputs) inputs.push_back(makeHostValue(spec));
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
            result.u = zeroMatrix(result.rows, result.cols, result.complex);
            for (size_t i = 0; i < result.u.z.size(); ++i)
                result.u.z[i] = {tvRealData(u)[i], result.complex ? tvImagData(u)[i] : 0.0};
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

double residualOf(const CallSpec& call, const Dense& u) {
    const int32_t n = call.a.cols, p = call.b.rows;
    return scaledResidual(call.domain, n, p, call.a.z.data(), call.hasE ? call.e.z.data() : nullptr,
                          call.b.z.data(), u.z.data());
}

// ||V^H V - W^H W||_F / ||W||_F^2: the two factors give the same solution.
double gramDistance(const Dense& v, const Dense& w) {
    const lapack_int n = v.cols;
    if (n == 0) return 0.0;
    const dcomplex one = 1.0, minusOne = -1.0, zero = 0.0;
    Dense x = zeroMatrix(n, n);
    zgemm_("C", "N", &n, &n, &n, &one, v.z.data(), &n, v.z.data(), &n, &zero, x.z.data(), &n, 1, 1);
    zgemm_("C", "N", &n, &n, &n, &minusOne, w.z.data(), &n, w.z.data(), &n, &one, x.z.data(), &n, 1,
           1);
    const double norm = frobenius(w);
    return norm == 0.0 ? frobenius(x) : frobenius(x) / (norm * norm);
}

std::string describeRefusal(const Returned& r) {
    return std::string("\"") + r.report.identifier + "\" / \"" + r.report.message + "\"";
}

// The checks every returned factor must pass; returns the first that fails.
std::string checkFactor(const CallSpec& call, const Returned& r, const FuzzOptions& options) {
    const int32_t n = call.a.cols;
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
            const dcomplex x = r.u.at(row, c);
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
double fuzzResidualBound() { return residualBound; }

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
    } else if (call.b.rows == 0 || call.a.cols == 0) {
        call.expect = Expect::solution;  // p = 0 or n = 0: zeros, whatever A is
    }
    outcome.description = call.description.str();

    Dense reference;
    if (call.expect == Expect::scaled) {
        CallSpec unscaled;
        unscaled.domain = call.domain;
        unscaled.a = call.referenceA;
        unscaled.e = call.referenceE;
        unscaled.b = call.referenceB;
        unscaled.hasE = call.hasE;
        unscaled.isComplex = call.isComplex;
        Rng none(0);
        setInputs(none, unscaled);
        const Returned first = callWith(module, unscaled);
        if (first.status != 0 || !first.hasOutput) {
            outcome.finding = "the unscaled problem was refused: " + describeRefusal(first);
            return outcome;
        }
        reference = first.u;
        const double expectedSize = std::abs(call.factorScale) * largestModulus(reference);
        call.representable = expectedSize == 0.0 || (expectedSize > 1e-280 && expectedSize < 1e280);
    }

    const off_t outputBefore = stdoutFd >= 0 ? lseek(stdoutFd, 0, SEEK_END) : 0;
    const Returned r = callWith(module, call);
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
    const bool computable = call.b.rows > 0 && call.a.cols > 0 && largestModulus(call.a) < safe &&
                            largestModulus(call.e) < safe && largestModulus(call.b) < safe &&
                            largestModulus(r.u) < safe;
    if (computable) outcome.residual = residualOf(call, r.u);
    outcome.residualJudged = computable && call.expect == Expect::solution;
    if (outcome.residualJudged && !(outcome.residual <= residualBound)) {
        std::ostringstream text;
        text << "scaled residual " << outcome.residual << " above the bound " << residualBound;
        finding = text.str();
        return outcome;
    }

    if (call.expect == Expect::scaled && call.representable && call.factorScale != 0.0) {
        Dense unscaled = r.u;
        scaleBy(unscaled, 1.0 / call.factorScale);
        const double distance = gramDistance(unscaled, reference);
        if (!(distance <= 1e-10)) {
            std::ostringstream text;
            text << "U / " << call.factorScale
                 << " differs from the unscaled problem's factor: relative distance of their "
                    "solutions "
                 << distance;
            finding = text.str();
        }
    }
    return outcome;
}
