// bench_host_threads: what a multithreaded host sees. The same mixed calls
// (real and complex, "C" and "D", with and without E, of the given orders
// in turn) are made one after another on one thread, and from several
// threads at once, with OpenBLAS's default thread count and with one BLAS
// thread.
//
//   bench_host_threads [--threads 8] [--calls 200] [--orders 10,25,50,100,150]
//
// Each configuration runs in a new process started with OPENBLAS_NUM_THREADS
// set (or unset for the default), so that no pool of BLAS threads is left
// from another one.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "calls/gramchol_calls.h"
#include "tests/support/harness.h"

namespace {

struct Problem {
    std::vector<TvValue*> inputs;
};

// The calls, the same list for every thread: the orders in turn on the six
// routes, from the shared generator.
std::vector<Problem> makeProblems(int count, const std::vector<int32_t>& orders) {
    std::vector<Problem> problems;
    for (int k = 0; k < count; ++k) {
        const auto kinds = static_cast<int>(orders.size());
        const int32_t n = orders[k % kinds];
        const int route = (k / kinds) % 6;
        const char domain = route % 2 == 0 ? 'C' : 'D';
        const bool complex = route >= 4, hasE = route == 2 || route == 3;
        const auto seed = static_cast<uint32_t>(k);
        const Matrix a = hasE ? structuredStable(domain, n, seed, Structure::full)
                              : randomStable(domain, n, seed, complex);
        const Matrix e = hasE ? nearIdentity(n, seed + 1) : zeros(0, 0);
        const Matrix b = randomMatrix(3, n, seed + 2, complex);
        problems.push_back({{tvNewText(std::string(1, domain).c_str()), toHostValue(a),
                             toHostValue(e), toHostValue(b)}});
    }
    return problems;
}

// Seconds for threads x the problems, each thread calling every problem.
double run(const std::vector<Problem>& problems, int threads, int* failures) {
    std::atomic<int> failed{0};
    const auto work = [&] {
        for (const Problem& problem : problems)
            if (!callModule(problem.inputs).returned) ++failed;
    };
    const auto start = std::chrono::steady_clock::now();
    if (threads == 1) {
        work();
    } else {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) workers.emplace_back(work);
        for (std::thread& worker : workers) worker.join();
    }
    *failures = failed;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 8, calls = 200;
    std::string orderList = "10,25,50,100,150";
    const char* configuration = nullptr;  // "one" or "default", in a child
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--threads") {
            threads = std::max(1, std::atoi(argv[i + 1]));
        } else if (arg == "--calls") {
            calls = std::max(1, std::atoi(argv[i + 1]));
        } else if (arg == "--orders") {
            orderList = argv[i + 1];
        } else if (arg == "--configuration") {
            configuration = argv[i + 1];
        } else {
            std::fprintf(stderr,
                         "usage: bench_host_threads [--threads 8] [--calls 200] "
                         "[--orders 10,25,50,100,150]\n");
            return 2;
        }
    }
    if (!configuration) {
        std::printf(
            "bench_host_threads: %d threads x %d calls (orders %s) against the same %d "
            "calls in sequence\n",
            threads, calls, orderList.c_str(), threads * calls);
        for (const char* blas : {"default", "one"}) {
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0) {
                if (std::string(blas) == "one") {
                    setenv("OPENBLAS_NUM_THREADS", "1", 1);
                } else {
                    unsetenv("OPENBLAS_NUM_THREADS");
                }
                const std::string t = std::to_string(threads), c = std::to_string(calls);
                execl("/proc/self/exe", argv[0], "--threads", t.c_str(), "--calls", c.c_str(),
                      "--orders", orderList.c_str(), "--configuration", blas,
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            if (child > 0) waitpid(child, &status, 0);
        }
        return 0;
    }
    std::vector<int32_t> orders;
    for (size_t start = 0; start < orderList.size();) {
        size_t stop = orderList.find(',', start);
        if (stop == std::string::npos) stop = orderList.size();
        orders.push_back(std::max(1, std::atoi(orderList.substr(start, stop - start).c_str())));
        start = stop + 1;
    }
    const std::vector<Problem> problems = makeProblems(calls, orders);
    int failures = 0, parallelFailures = 0;
    // Warm up: load the module and let the BLAS library start its threads.
    run(problems, 1, &failures);
    std::vector<Problem> repeated;
    for (int t = 0; t < threads; ++t)
        repeated.insert(repeated.end(), problems.begin(), problems.end());
    const double sequential = run(repeated, 1, &failures);
    const double parallel = run(problems, threads, &parallelFailures);
    std::printf("  BLAS threads %2d: in sequence %.2f s, from %d threads %.2f s (%.2f times)%s\n",
                std::max(1, gramcholBlasThreads()), sequential, threads, parallel,
                parallel / sequential,
                failures + parallelFailures > 0 ? " (some calls failed)" : "");
    for (const Problem& problem : problems)
        for (TvValue* input : problem.inputs) tvDestroy(input);
    return 0;
}
