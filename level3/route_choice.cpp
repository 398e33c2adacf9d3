#include "level3/route_choice.h"

#include <algorithm>
#include <cmath>

#include "level3/iteration_control.h"

namespace level3 {
namespace {

// The measured ratios (docs/benchmarks.md): for each kind, at 1, 4 and 15
// threads, at the orders below.
constexpr int kOrders = 4;
constexpr double orders[kOrders] = {500, 1000, 2000, 4000};
constexpr int kThreadCounts = 3;
constexpr double threadCounts[kThreadCounts] = {1, 4, 15};

struct RatioTable {
    double ratio[kThreadCounts][kOrders];
};

// Real "C", real "C" with E, real "D", real "D" with E, complex "C",
// complex "D".
constexpr RatioTable tables[6] = {
    {{{6, 6, 6, 6}, {8, 9, 10, 12}, {9, 11, 14, 18}}},
    {{{20, 22, 24, 24}, {25, 30, 35, 40}, {30, 40, 50, 60}}},
    {{{10, 11, 12, 12}, {12, 14, 16, 18}, {14, 18, 22, 26}}},
    {{{14, 16, 18, 18}, {20, 24, 28, 32}, {24, 30, 36, 42}}},
    {{{6, 6, 6, 6}, {8, 9, 10, 12}, {9, 11, 14, 18}}},
    {{{10, 11, 12, 12}, {12, 14, 16, 18}, {14, 18, 22, 26}}},
};

const RatioTable& tableFor(const EquationKind& kind) {
    if (kind.complex) return tables[kind.continuous ? 4 : 5];
    if (kind.continuous) return tables[kind.hasE ? 1 : 0];
    return tables[kind.hasE ? 3 : 2];
}

// The position of x among the points (log scale), clamped to their range:
// the index below and the weight of the one above.
void locate(const double* points, int count, double x, int* below, double* weight) {
    const double lx = std::log(std::clamp(x, points[0], points[count - 1]));
    int i = 0;
    while (i + 2 < count && lx > std::log(points[i + 1])) ++i;
    *below = i;
    *weight = (lx - std::log(points[i])) / (std::log(points[i + 1]) - std::log(points[i]));
}

// The fewest steps an equation of the kind takes (well-damped data):
// below a ratio of these plus the finish, the route cannot win.
int fewestSteps(const EquationKind& kind) { return kind.continuous ? 5 : 6; }

}  // namespace

double schurStepRatio(const EquationKind& kind, int32_t n, int threads) {
    const RatioTable& table = tableFor(kind);
    int t = 0, k = 0;
    double wt = 0.0, wk = 0.0;
    locate(threadCounts, kThreadCounts, std::max(threads, 1), &t, &wt);
    locate(orders, kOrders, n, &k, &wk);
    const auto at = [&](int ti, int ki) { return std::log(table.ratio[ti][ki]); };
    const double low = (1 - wk) * at(t, k) + wk * at(t, k + 1);
    const double high = (1 - wk) * at(t + 1, k) + wk * at(t + 1, k + 1);
    return std::exp((1 - wt) * low + wt * high);
}

bool automaticTriesSign(const EquationKind& kind, int32_t n, int threads) {
    if (n < automaticMinimumOrder) return false;
    // A win needs room for the fewest steps and the finish, and then some:
    // on one thread this is what keeps the Schur route without E.
    return schurStepRatio(kind, n, threads) >= 1.25 * (fewestSteps(kind) + finishSteps);
}

int automaticBudget(const EquationKind& kind, int32_t n, int threads, double firstStepSeconds) {
    const double schurSeconds = schurStepRatio(kind, n, threads) * firstStepSeconds;
    return stepBudget(schurSeconds, firstStepSeconds, finishSteps * firstStepSeconds);
}

}  // namespace level3
