// The certificate's share of a call: for each order, domain "C", real data
// without and with E and complex data, the median time of a module call
// (which certifies its factor) and of certifyFactor alone on the returned
// factor, with the stage that decided (estimate or exact value).
//
//   bench_certificate [ORDERS...]      (default 200 1000 2000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/certificate.h"
#include "tests/support/harness.h"

namespace {

// The clock never runs backwards, but its starting point is arbitrary, so only differences between
// two results have a meaning.
double seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Gives the certificate zeroed scratch of count doubles, or null when memory runs out;
// releaseBlock frees it. The unused first parameter matches the null at the head of scratch in
// main.
double* grabBlock(void*, int64_t count) {
    return static_cast<double*>(std::calloc(static_cast<size_t>(count), sizeof(double)));
}
void releaseBlock(void*, double* block) { std::free(block); }

// Takes a copy, so sorting leaves the caller's samples in order. The vector must not be empty;
// with an even number of samples the upper middle one is returned, such as 4 for {1, 4}.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> orders;
    for (int i = 1; i < argc; ++i) orders.push_back(std::atoi(argv[i]));
    if (orders.empty()) orders = {200, 1000, 2000};
    const CertificateScratch scratch{nullptr, grabBlock, releaseBlock};
    std::printf("%-8s %6s %10s %12s %8s %8s %10s\n", "route", "n", "call (s)", "certif. (s)",
                "share", "stage", "residual");
    for (const int n : orders) {
        for (const std::string route : {"real", "real+E", "complex"}) {
            const bool complex = route == "complex", withE = route == "real+E";
            const Matrix a = complex ? randomStable('C', n, 3, true)
                                     : structuredStable('C', n, 3, Structure::full);
            const Matrix e = nearIdentity(n, 4);
            const Matrix b = randomMatrix(3, n, 5, complex);
            // Of the default orders, 200 and 1000 run three times and 2000 once, where the median
            // is that single time.
            const int repeats = n >= 1500 ? 1 : 3;
            std::vector<double> calls, checks;
            FactorCheck check;
            for (int r = 0; r < repeats; ++r) {
                const double t0 = seconds();
                const CallResult result = solve("C", a, withE ? &e : nullptr, b);
                calls.push_back(seconds() - t0);
                if (result.status != 0) {
                    std::printf("%-8s %6d refused: %s\n", route.c_str(), n, result.message.c_str());
                    break;
                }
                const Matrix& u = result.output;
                const double t1 = seconds();
                if (complex) {
                    // certifyFactor takes complex matrices as interleaved pairs, while Matrix
                    // keeps the two parts apart.
                    const std::vector<dcomplex> az = interleaved(a), bz = interleaved(b),
                                                uz = interleaved(u);
                    const double t2 = seconds();  // the copies are not the certificate's
                    check = certifyFactor(true, n, b.rows, az.data(), nullptr, bz.data(), uz.data(),
                                          0, scratch);
                    checks.push_back(seconds() - t2);
                } else {
                    // E has to be given here exactly when solve received it, since the factor
                    // belongs to that equation; null means no E.
                    check = certifyFactor(true, n, b.rows, a.real.data(),
                                          withE ? e.real.data() : nullptr, b.real.data(),
                                          u.real.data(), 0, scratch);
                    checks.push_back(seconds() - t1);
                }
            }
            // Nothing was certified when the first call was refused, and median cannot take an
            // empty vector.
            if (checks.empty()) continue;
            const double call = median(calls), certificate = median(checks);
            // The times are medians, while stage and residual come from the last check made. A
            // call of 2 s with a certificate of 0.05 s shows a share of 2.50%.
            std::printf("%-8s %6d %10.3f %12.4f %7.2f%% %8s %10.3g\n", route.c_str(), n, call,
                        certificate, 100.0 * certificate / call, check.exact ? "exact" : "estimate",
                        check.residual);
            // Shows each row as soon as it is ready, even when output goes to a pipe or file.
            std::fflush(stdout);
        }
    }
    return 0;
}
