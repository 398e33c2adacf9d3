#include "cli/examples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

#include "common/fortran.h"

namespace {

constexpr const char* chainName = "spring-chain";
constexpr const char* sampledChainName = "spring-chain-sampled";
constexpr const char* cavityName = "cavity-chain";

// The chain: masses between two walls, each neighbour pair (and each end
// mass and its wall) joined by a spring and a damper in parallel.
constexpr int chainMasses = 4;
constexpr double chainMass = 1.0, chainStiffness = 1.0, chainDamping = 0.2;
constexpr double samplingStep = 0.5;

// The cavities: a row of lossy resonators coupled to their neighbours,
// driven at the first one.
constexpr int cavities = 6;
constexpr double cavityCoupling = 1.0, cavityDetuningStep = 0.25, cavityLoss = 0.5;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// State x = (positions, velocities) of the chain, input the force on the
// first mass: x' = A x + b u, A = [0 I; -K/m -D/m], b = e(masses + 1) / m,
// with K = k T, D = c T and T = tridiag(-1, 2, -1).
void chainModel(Matrix& a, Matrix& b) {
    const int masses = chainMasses, n = 2 * chainMasses;
    a = zeros(n, n);
    b = zeros(n, 1);
    const auto at = [&](int r, int c) -> double& { return a.real[static_cast<size_t>(c) * n + r]; };
    for (int i = 0; i < masses; ++i) {
        at(i, masses + i) = 1.0;
        for (int j = std::max(0, i - 1); j <= std::min(masses - 1, i + 1); ++j) {
            const double t = i == j ? 2.0 : -1.0;
            at(masses + i, j) = -chainStiffness * t / chainMass;
            at(masses + i, masses + j) = -chainDamping * t / chainMass;
        }
    }
    b.real[masses] = 1.0 / chainMass;
}

std::string chainDescription() {
    return std::to_string(chainMasses) + " masses m = " + number(chainMass) +
           " between two walls, joined by springs k = " + number(chainStiffness) +
           " and dampers c = " + number(chainDamping) +
           ",\na force on the first mass. "
           "State x = (positions, velocities), x' = Ac x + bc u.\n";
}

Example springChain() {
    Example example;
    example.name = chainName;
    example.title = "controllability Gramian factor of a damped mass-spring chain";
    Matrix ac, bc;
    chainModel(ac, bc);
    example.description =
        chainDescription() +
        "The Gramian W solves Ac W + W Ac^T = -bc bc^T; it is the module's X for\n"
        "A = Ac^T and B = bc^T, so W = U^T U.";
    example.domain = "C";
    example.a = conjugateTransposed(ac);
    example.b = conjugateTransposed(bc);
    return example;
}

// The chain sampled with a zero-order hold of step h: x[k+1] = Ad x[k] + bd u[k]
// with Ad = exp(Ac h) and bd = H bc, H the integral of exp(Ac s) from 0 to h,
// both from SLICOT's MB05ND.
Example sampledSpringChain() {
    Example example;
    example.name = sampledChainName;
    example.title = "controllability Gramian factor of the sampled mass-spring chain";
    Matrix ac, bc;
    chainModel(ac, bc);
    const lapack_int n = ac.rows, ldwork = 2 * n * n;
    Matrix ad = zeros(n, n), integral = zeros(n, n);
    std::vector<lapack_int> iwork(static_cast<size_t>(n));
    std::vector<double> dwork(static_cast<size_t>(ldwork));
    const double step = samplingStep, tolerance = std::numeric_limits<double>::epsilon();
    lapack_int info = 0;
    mb05nd_(&n, &step, ac.real.data(), &n, ad.real.data(), &n, integral.real.data(), &n, &tolerance,
            iwork.data(), dwork.data(), &ldwork, &info);
    if (info != 0) throw std::runtime_error("MB05ND failed with INFO = " + std::to_string(info));
    Matrix bd = zeros(n, 1);
    const double one = 1.0, zero = 0.0;
    const lapack_int column = 1;
    dgemm("N", "N", &n, &column, &n, &one, integral.real.data(), &n, bc.real.data(), &n, &zero,
          bd.real.data(), &n);
    example.description =
        chainDescription() + "Sampled with a zero-order hold of step h = " + number(samplingStep) +
        ": x[k+1] = Ad x[k] + bd u[k],\n"
        "Ad = exp(Ac h), bd = (integral of exp(Ac s) from 0 to h) bc. The Gramian W solves\n"
        "Ad W Ad^T - W = -bd bd^T; it is the module's X for A = Ad^T and B = bd^T, so W = U^T U.";
    example.domain = "D";
    example.a = conjugateTransposed(ad);
    example.b = conjugateTransposed(bd);
    return example;
}

// Complex amplitudes of the cavities in a frame rotating with the drive:
// a' = Ac a + bc u, Ac = -(gamma/2) I - i H, H = tridiag(g, delta_k, g),
// delta_k = (k - 1) * step, bc = e1.
Example cavityChain() {
    Example example;
    example.name = cavityName;
    example.title = "controllability Gramian factor of a driven chain of lossy cavities";
    const int n = cavities;
    Matrix ac = zeros(n, n);
    ac.complex = true;
    ac.imag.assign(ac.real.size(), 0.0);
    for (int i = 0; i < n; ++i) {
        ac.real[static_cast<size_t>(i) * n + i] = -cavityLoss / 2.0;
        ac.imag[static_cast<size_t>(i) * n + i] = -cavityDetuningStep * i;
        if (i + 1 < n) {
            ac.imag[static_cast<size_t>(i + 1) * n + i] = -cavityCoupling;
            ac.imag[static_cast<size_t>(i) * n + i + 1] = -cavityCoupling;
        }
    }
    Matrix bc = zeros(n, 1);
    bc.real[0] = 1.0;
    example.description =
        std::to_string(n) + " coupled resonators (coupling g = " + number(cavityCoupling) +
        ", detunings 0, " + number(cavityDetuningStep) + ", " + number(2 * cavityDetuningStep) +
        ", ..., loss gamma = " + number(cavityLoss) +
        "),\n"
        "driven at the first one; complex amplitudes in the rotating frame,\n"
        "a' = Ac a + bc u with Ac = -(gamma/2) I - i H, H = tridiag(g, detuning, g).\n"
        "The Gramian W solves Ac W + W Ac^H = -bc bc^H; it is the module's X for\n"
        "A = Ac^H and B = bc^H, so W = U^H U.";
    example.domain = "C";
    example.a = conjugateTransposed(ac);
    example.b = conjugateTransposed(bc);
    return example;
}

}  // namespace

std::vector<std::string> exampleNames() { return {chainName, sampledChainName, cavityName}; }

Example makeExample(const std::string& name) {
    if (name == chainName) return springChain();
    if (name == sampledChainName) return sampledSpringChain();
    if (name == cavityName) return cavityChain();
    throw std::invalid_argument("unknown example '" + name + "'");
}
