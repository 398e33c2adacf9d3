/*
 * Evaluates C (s E - A)^-1 B at a list of points s by sparse LU factorization. A and E are merged
 * onto one pattern, which UMFPACK analyses once; worker threads then draw points from a shared
 * counter, factor A - s E, solve for the columns of B and multiply by C. Each point has its own q
 * x m block of the result, stored by columns in the order of the points, so the workers write
 * without a lock. The first exception is kept and rethrown after all workers have joined.
 */
#include "lowrank/resolvent.h"

#include <umfpack.h>

#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "calls/blas_threads.h"
#include "lowrank/dense.h"
#include "lowrank/pencil.h"

namespace {

[[noreturn]] void refuse(const std::string& message) {
    throw LowRankError(LowRankErrorKind::invalidArgument, message);
}

// Widens the entries to complex in their stored order, taken as columns without gaps.
std::vector<dcomplex> denseOf(const DenseMatrixView& m) {
    const size_t count = static_cast<size_t>(m.rows) * static_cast<size_t>(m.columns);
    std::vector<dcomplex> values(count);
    for (size_t k = 0; k < count; ++k) {
        values[k] =
            m.complex ? dcomplex(m.values[2 * k], m.values[2 * k + 1]) : dcomplex(m.values[k]);
    }
    return values;
}

// Throws on either path, so call it only with a status that means failure.
void umfpackFailure(int64_t status) {
    if (status == UMFPACK_ERROR_out_of_memory) {
        throw LowRankError(LowRankErrorKind::outOfMemory,
                           "UMFPACK ran out of memory factoring s E - A.");
    }
    throw LowRankError(LowRankErrorKind::libraryFailure,
                       "UMFPACK failed on s E - A (status " + std::to_string(status) + ").");
}

}  // namespace

std::vector<dcomplex> sparseResponse(const SparseMatrixView& a, const SparseMatrixView* e,
                                     const DenseMatrixView& b, const DenseMatrixView& c,
                                     const std::vector<dcomplex>& points, int threads) {
    checkSparseMatrix(a, "A");
    if (e != nullptr) checkSparseMatrix(*e, "E");
    const int64_t n = a.columns, m = b.columns, q = c.rows;
    if (a.rows != n || (e != nullptr && (e->rows != n || e->columns != n))) {
        refuse("A and E must be n x n matrices of one order.");
    }
    if (b.rows != n || c.columns != n) {
        refuse("B must be n x m and C q x n with n = " + std::to_string(n) + ".");
    }
    if (n > std::numeric_limits<int32_t>::max() || m > std::numeric_limits<int32_t>::max() ||
        q > std::numeric_limits<int32_t>::max()) {
        throw LowRankError(LowRankErrorKind::tooLarge, "Matrices are too large.");
    }
    // The size check above keeps both factors below 2^31, so this product cannot overflow 64 bits.
    const size_t block = static_cast<size_t>(q) * static_cast<size_t>(m);
    std::vector<dcomplex> g(block * points.size());
    // The result starts as zeros, which is the right response for n = 0, and UMFPACK refuses a
    // matrix of order zero.
    if (n == 0 || block == 0 || points.empty()) return g;
    CholmodCommon cholmod;
    // A and E on one pattern: A + conj(t) E at t = -conj(s) is A - s E.
    const Pencil<dcomplex> pencil = makePencil<dcomplex>('C', a, e, cholmod.get());
    const std::vector<dcomplex> bValues = denseOf(b), cValues = denseOf(c);
    std::vector<double> control(UMFPACK_CONTROL);
    umfpack_zl_defaults(control.data());
    control[UMFPACK_PRL] = 0;
    double info[UMFPACK_INFO];
    void* symbolic = nullptr;
    // No values are passed, so the analysis rests on the pattern alone and serves every point.
    const int64_t status = umfpack_zl_symbolic(n, n, pencil.starts.data(), pencil.rows.data(),
                                               nullptr, nullptr, &symbolic, control.data(), info);
    if (status != UMFPACK_OK) umfpackFailure(status);

    std::atomic<size_t> next{0};
    std::exception_ptr error;
    std::mutex errorMutex;
    const auto work = [&] {
        calls::useOneBlasThreadOnThisThread();
        // Each worker has its own buffers and reuses them from point to point; the pattern,
        // symbolic analysis and control settings are shared and only read.
        std::vector<dcomplex> values(pencil.a.size()), x(static_cast<size_t>(n) * m),
            column(static_cast<size_t>(n));
        std::vector<int64_t> indices(static_cast<size_t>(n));
        // UMFPACK needs 10 n doubles to solve a complex system with iterative refinement, which
        // its defaults leave on.
        std::vector<double> workspace(10 * static_cast<size_t>(n));
        double local[UMFPACK_INFO];
        // The atomic increment gives each point to exactly one worker, and slow points do not hold
        // up the others.
        for (size_t i = next++; i < points.size(); i = next++) {
            try {
                // For s = 2 + 3i the argument is -2 + 3i, whose conjugate is -s, so the values are
                // those of A - s E.
                pencil.shiftedValues(-std::conj(points[i]), values.data());
                void* numeric = nullptr;
                const int64_t factored =
                    umfpack_zl_numeric(pencil.starts.data(), pencil.rows.data(),
                                       reinterpret_cast<const double*>(values.data()), nullptr,
                                       symbolic, &numeric, control.data(), local);
                dcomplex* out = g.data() + i * block;
                // UMFPACK reports this for an exactly zero pivot, and may still return a
                // factorization that has to be freed. The whole block becomes infinite; a point
                // merely close to a pole goes on to the solve.
                if (factored == UMFPACK_WARNING_singular_matrix) {
                    // A pole: the response is infinite there.
                    if (numeric != nullptr) umfpack_zl_free_numeric(&numeric);
                    std::fill(out, out + block,
                              dcomplex(std::numeric_limits<double>::infinity(), 0.0));
                    continue;
                }
                if (factored != UMFPACK_OK) umfpackFailure(factored);
                // (A - s E) X = -B, so X = (s E - A)^-1 B.
                for (int64_t j = 0; j < m; ++j) {
                    for (int64_t r = 0; r < n; ++r) column[r] = -bValues[r + j * n];
                    const int64_t solved = umfpack_zl_wsolve(
                        UMFPACK_A, pencil.starts.data(), pencil.rows.data(),
                        reinterpret_cast<const double*>(values.data()), nullptr,
                        reinterpret_cast<double*>(x.data() + j * n), nullptr,
                        reinterpret_cast<const double*>(column.data()), nullptr, numeric,
                        control.data(), local, indices.data(), workspace.data());
                    if (solved != UMFPACK_OK) {
                        // The factorization is a raw handle, so it must be freed before the throw.
                        umfpack_zl_free_numeric(&numeric);
                        umfpackFailure(solved);
                    }
                }
                umfpack_zl_free_numeric(&numeric);
                gemm("N", "N", q, m, n, dcomplex(1.0), cValues.data(), q, x.data(), n,
                     dcomplex(0.0), out, q);
            } catch (...) {
                // An exception leaving a thread would end the program, so it is stored instead.
                // Moving the counter to the end stops new points, while those already begun run
                // on.
                std::lock_guard<std::mutex> lock(errorMutex);
                if (!error) error = std::current_exception();
                next = points.size();
            }
        }
    };
    const int available =
        threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
    // A BLAS that is not thread-safe allows one worker. Otherwise 3 points with 8 threads
    // available make 3 workers, and an unknown hardware count of 0 makes 1.
    const size_t workers =
        gramcholBlasIsThreadSafe() == 0
            ? 1
            : std::min<size_t>(points.size(), static_cast<size_t>(std::max(available, 1)));
    {
        const calls::OneBlasThread oneBlasThread;
        std::vector<std::thread> pool;
        // Counting from 1 leaves a share for the calling thread, which runs work() itself.
        for (size_t k = 1; k < workers; ++k) pool.emplace_back(work);
        work();
        for (std::thread& t : pool) t.join();
    }
    // Workers read the analysis until they are joined, so it is freed only now, and before the
    // rethrow, which would skip it.
    umfpack_zl_free_symbolic(&symbolic);
    if (error) std::rethrow_exception(error);
    return g;
}
