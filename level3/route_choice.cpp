#include "level3/route_choice.h"

#include <algorithm>
#include <cmath>

#include "level3/iteration_control.h"

namespace level3 {
namespace {

// The ratios, from bench_ratios on the 15-core machine this project is
// developed on (docs/benchmarks.md, "The level-3 route"): the module's time
// over the level-3 route's time per step (its time over its steps plus a
// half for the finish), rounded down, for each kind, at 1, 4 and 15
// threads, at the orders below; between them by interpolation in log n and
// log threads, beyond them the nearest. The 15-thread figures from n = 1000
// on were taken with the benchmark alone on the machine, the others under
// load; at n = 500 the 15-thread figures are the 4-thread ones (not
// measured at 15 threads).
constexpr int kOrders = 4;
constexpr double orders[kOrders] = {500, 1000, 2000, 4000};
constexpr int kThreadCounts = 3;
constexpr double threadCounts[kThreadCounts] = {1, 4, 15};

struct RatioTable {
    double ratio[kThreadCounts][kOrders];
};

// Real "C", real "C" with E, real "D", real "D" with E, complex "C",
// complex "D"; rows 1, 4 and 15 threads, columns n = 500, 1000, 2000, 4000.
constexpr RatioTable tables[6] = {
    {{{9, 9, 8, 7}, {12, 14, 15, 16}, {12, 25, 26, 20}}},
    {{{18, 18, 18, 18}, {35, 45, 55, 60}, {35, 77, 101, 126}}},
    {{{9, 11, 10, 10}, {12, 15, 15, 17}, {12, 27, 34, 27}}},
    {{{20, 26, 30, 30}, {40, 48, 70, 75}, {40, 95, 156, 209}}},
    {{{8, 7.5, 7.5, 7.5}, {9, 11, 10, 11}, {9, 22, 19, 17}}},
    {{{8, 9, 9, 9}, {10, 13, 15, 16}, {10, 22, 21, 24}}},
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

int automaticUnknownCountSteps(const EquationKind& kind, int32_t n, int threads) {
    return static_cast<int>(std::floor(affordableLoss * schurStepRatio(kind, n, threads)));
}

bool automaticTriesSign(const EquationKind& kind, int32_t n, int threads) {
    if (n < automaticMinimumOrder) return false;
    // A win needs room for the fewest steps and the finish, and then some.
    return schurStepRatio(kind, n, threads) >= 1.25 * (fewestSteps(kind) + finishSteps) &&
           automaticUnknownCountSteps(kind, n, threads) >= 1;
}

TimeLimit automaticTimeLimit(const EquationKind& kind, int32_t n, int threads,
                             double firstStepSeconds) {
    TimeLimit limit;
    limit.seconds = schurStepRatio(kind, n, threads) * firstStepSeconds;
    limit.finishSteps = finishSteps;
    limit.unknownCountShare = affordableLoss;
    return limit;
}

}  // namespace level3
