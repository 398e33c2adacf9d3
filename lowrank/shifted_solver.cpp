/*
 * Solves (F + s G) V = W for one shift after another, choosing between Cholesky and LU. solveReal
 * tries CHOLMOD while the pencil still qualifies and changes to UMFPACK for good at the first
 * matrix that is not definite; solveComplex goes straight to UMFPACK. Both first write the values
 * of M(s) into a member buffer, then factor, then solve, and the solve step reads the buffer and
 * factor left by the step before. Symbolic analyses are kept across shifts, while numerical
 * factors are replaced.
 */
#include "lowrank/shifted_solver.h"

#include <umfpack.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string complexText(dcomplex z) {
    char text[64];
    if (z.imag() == 0.0) {
        std::snprintf(text, sizeof text, "%.6g", z.real());
    } else {
        // The + flag prints the sign of the imaginary part, so -1.5 and 2 give "-1.5+2i".
        std::snprintf(text, sizeof text, "%.6g%+.6gi", z.real(), z.imag());
    }
    return text;
}

// F + s G is singular: -s is an eigenvalue of the pencil (F, G), so -conj(s)
// is one of the continuous form of (A, E), with a positive real part.
[[noreturn]] void singularShift(dcomplex s) {
    throw LowRankError(LowRankErrorKind::singular,
                       "The shifted matrix for the shift " + complexText(s) +
                           " is singular: the pencil has an eigenvalue outside the stable "
                           "region there (or is singular), so the equation has no stable "
                           "solution.");
}

// Returns only for UMFPACK_OK. A singular matrix is merely a warning to UMFPACK, but here it ends
// the computation, because the equation then has no stable solution.
void umfpackStatus(int64_t status, dcomplex s) {
    if (status == UMFPACK_OK) return;
    if (status == UMFPACK_WARNING_singular_matrix) singularShift(s);
    if (status == UMFPACK_ERROR_out_of_memory) {
        throw LowRankError(LowRankErrorKind::outOfMemory,
                           "UMFPACK ran out of memory factoring a shifted matrix.");
    }
    throw LowRankError(
        LowRankErrorKind::libraryFailure,
        "UMFPACK failed on a shifted matrix (status " + std::to_string(status) + ").");
}

void cholmodStatus(const cholmod_common* c) {
    if (c->status == CHOLMOD_OUT_OF_MEMORY) {
        throw LowRankError(LowRankErrorKind::outOfMemory,
                           "CHOLMOD ran out of memory factoring a shifted matrix.");
    }
    // Negative codes are CHOLMOD's errors and positive ones its warnings, so a matrix that is not
    // positive definite passes here; factorCholesky deals with that case itself.
    if (c->status < CHOLMOD_OK) {
        throw LowRankError(
            LowRankErrorKind::libraryFailure,
            "CHOLMOD failed on a shifted matrix (status " + std::to_string(c->status) + ").");
    }
}

}  // namespace

template <typename T>
ShiftedSolver<T>::ShiftedSolver(const Pencil<T>& pencil, bool tryCholesky)
    : pencil_(pencil), cholesky_(tryCholesky && !isComplex<T> && pencil.symmetric) {
    control_.assign(UMFPACK_CONTROL, 0.0);
    umfpack_dl_defaults(control_.data());
    control_[UMFPACK_PRL] = 0;
    // No iterative refinement: each step costs another solve and a product
    // (the solves took three times as long with it), and what the solves'
    // rounding leaves in the factor is measured by the certificate anyway.
    control_[UMFPACK_IRSTEP] = 0;
}

template <typename T>
ShiftedSolver<T>::~ShiftedSolver() {
    // Freeing the factor uses the pencil's CHOLMOD structure, which must still be started at this
    // point.
    if (factor_ != nullptr) cholmod_l_free_factor(&factor_, pencil_.cholmod);
    freeNumeric();
    if (realSymbolic_ != nullptr) umfpack_dl_free_symbolic(&realSymbolic_);
    if (complexSymbolic_ != nullptr) umfpack_zl_free_symbolic(&complexSymbolic_);
}

template <typename T>
void ShiftedSolver<T>::freeNumeric() {
    if (numeric_ == nullptr) return;
    // UMFPACK's real and complex objects have separate release functions, and numeric_ may hold
    // either, so the flag recorded at factorization decides.
    if (numericComplex_) {
        umfpack_zl_free_numeric(&numeric_);
    } else {
        umfpack_dl_free_numeric(&numeric_);
    }
    numeric_ = nullptr;
}

template <typename T>
bool ShiftedSolver<T>::factorCholesky(double s) {
    if constexpr (isComplex<T>) {
        return false;
    } else {
        const auto start = Clock::now();
        cholmod_common* c = pencil_.cholmod;
        realValues_.resize(pencil_.a.size());
        pencil_.shiftedValues(dcomplex(s), realValues_.data());
        // With a stable symmetric pencil, positive definite E and s < 0, M(s) is negative
        // definite, so its negative is factored. For 'C' with a = -2, e = 1, s = -3, M = -5 and
        // the factored value is 5.
        for (double& value : realValues_) value = -value;
        cholmod_sparse m{};
        m.nrow = m.ncol = static_cast<size_t>(pencil_.n);
        m.nzmax = realValues_.size();
        m.p = const_cast<int64_t*>(pencil_.starts.data());
        m.i = const_cast<int64_t*>(pencil_.rows.data());
        m.x = realValues_.data();
        // CHOLMOD ignores entries below the diagonal in this mode, so the full pattern can be
        // passed as it is. That is valid only because isSymmetric found both halves equal.
        m.stype = 1;  // the upper triangle of the symmetric matrix
        m.itype = CHOLMOD_LONG;
        m.xtype = CHOLMOD_REAL;
        m.dtype = CHOLMOD_DOUBLE;
        m.sorted = 1;
        m.packed = 1;
        // The ordering and fill depend on the pattern alone, which is the same for each shift, so
        // the analysis is done once and later calls refill the same factor.
        if (factor_ == nullptr) {
            factor_ = cholmod_l_analyze(&m, c);
            cholmodStatus(c);
            if (factor_ == nullptr) {
                throw LowRankError(LowRankErrorKind::libraryFailure,
                                   "CHOLMOD could not analyse the shifted matrix.");
            }
        }
        cholmod_l_factorize(&m, factor_, c);
        factorizationSeconds += since(start);
        // Here this status is an answer and not a failure: it tells solveReal to fall back to LU.
        // It is cleared so that it does not linger in the shared structure.
        if (c->status == CHOLMOD_NOT_POSDEF) {
            c->status = CHOLMOD_OK;
            return false;
        }
        cholmodStatus(c);
        return true;
    }
}

template <typename T>
void ShiftedSolver<T>::solveCholesky(const double* w, int64_t k, double* v) {
    const auto start = Clock::now();
    cholmod_common* c = pencil_.cholmod;
    cholmod_dense rhs{};
    rhs.nrow = static_cast<size_t>(pencil_.n);
    rhs.ncol = static_cast<size_t>(k);
    rhs.nzmax = rhs.nrow * rhs.ncol;
    rhs.d = rhs.nrow;
    rhs.x = const_cast<double*>(w);
    rhs.xtype = CHOLMOD_REAL;
    rhs.dtype = CHOLMOD_DOUBLE;
    // Needs a preceding factorCholesky that returned true. CHOLMOD allocates the solution itself,
    // so it is copied to v and released below.
    cholmod_dense* x = cholmod_l_solve(CHOLMOD_A, factor_, &rhs, c);
    cholmodStatus(c);
    if (x == nullptr) {
        throw LowRankError(LowRankErrorKind::libraryFailure,
                           "CHOLMOD could not solve with a shifted matrix.");
    }
    // The factor is that of -M(s), and M(s) = F + s G.
    const double* solution = static_cast<const double*>(x->x);
    // Undoes the sign change made before factoring. With M = -5 and w = 10, CHOLMOD solves 5x =
    // 10, and v = -2 satisfies M v = w.
    for (size_t i = 0; i < rhs.nzmax; ++i) v[i] = -solution[i];
    cholmod_l_free_dense(&x, c);
    solveSeconds += since(start);
}

template <typename T>
void ShiftedSolver<T>::factorLu(bool complex, dcomplex s) {
    const auto start = Clock::now();
    const int64_t n = pencil_.n;
    const int64_t* p = pencil_.starts.data();
    const int64_t* i = pencil_.rows.data();
    // The old factor goes before the new one is computed, so two numerical factorizations are not
    // held in memory together.
    freeNumeric();
    double info[UMFPACK_INFO];
    int64_t status = UMFPACK_OK;
    if (complex) {
        const double* x = reinterpret_cast<const double*>(complexValues_.data());
        // The real and complex analyses are stored apart, so data whose shifts alternate between
        // real and complex pairs does not repeat either. The null pointer for the imaginary parts
        // tells UMFPACK that the values are interleaved.
        if (complexSymbolic_ == nullptr) {
            status = umfpack_zl_symbolic(n, n, p, i, x, nullptr, &complexSymbolic_, control_.data(),
                                         info);
            if (status != UMFPACK_OK) umfpackStatus(status, s);
        }
        status = umfpack_zl_numeric(p, i, x, nullptr, complexSymbolic_, &numeric_, control_.data(),
                                    info);
    } else {
        const double* x = realValues_.data();
        if (realSymbolic_ == nullptr) {
            status = umfpack_dl_symbolic(n, n, p, i, x, &realSymbolic_, control_.data(), info);
            if (status != UMFPACK_OK) umfpackStatus(status, s);
        }
        status = umfpack_dl_numeric(p, i, x, realSymbolic_, &numeric_, control_.data(), info);
    }
    // Must be set before the freeNumeric call below, which relies on it. After a singular-matrix
    // warning UMFPACK still hands back a numeric object, so it is released before the exception is
    // thrown.
    numericComplex_ = complex;
    factorizationSeconds += since(start);
    if (status != UMFPACK_OK) {
        freeNumeric();
        umfpackStatus(status, s);
    }
}

template <typename T>
void ShiftedSolver<T>::solveLu(bool complex, const double* w, int64_t k, double* v) {
    const auto start = Clock::now();
    const int64_t n = pencil_.n;
    // Counted in doubles: for n = 4 a complex column takes 8, a real one 4.
    const size_t stride = static_cast<size_t>(n) * (complex ? 2 : 1);
    solveIndices_.resize(static_cast<size_t>(n));
    // These are the workspace sizes UMFPACK documents for solves with iterative refinement;
    // without it less would do, so the control setting can change without touching this line.
    solveWork_.resize(static_cast<size_t>(n) * (complex ? 10 : 5));
    double info[UMFPACK_INFO];
    // UMFPACK's solve takes one right-hand side at a time, and the buffers above are reused for
    // all k columns.
    for (int64_t j = 0; j < k; ++j) {
        const double* b = w + static_cast<size_t>(j) * stride;
        double* x = v + static_cast<size_t>(j) * stride;
        // UMFPACK_At: the conjugate transpose of M(s), which is F + s G.
        const int64_t status =
            complex ? umfpack_zl_wsolve(UMFPACK_At, pencil_.starts.data(), pencil_.rows.data(),
                                        reinterpret_cast<const double*>(complexValues_.data()),
                                        nullptr, x, nullptr, b, nullptr, numeric_, control_.data(),
                                        info, solveIndices_.data(), solveWork_.data())
                    : umfpack_dl_wsolve(UMFPACK_At, pencil_.starts.data(), pencil_.rows.data(),
                                        realValues_.data(), x, b, numeric_, control_.data(), info,
                                        solveIndices_.data(), solveWork_.data());
        if (status != UMFPACK_OK) umfpackStatus(status, 0.0);
    }
    solveSeconds += since(start);
}

template <typename T>
void ShiftedSolver<T>::solveReal(double s, const T* w, int64_t k, T* v) {
    if constexpr (isComplex<T>) {
        // Complex data has no real path; the shift is widened to a complex number with zero
        // imaginary part.
        solveComplex(s, w, k, v);
    } else {
        if (cholesky_) {
            if (factorCholesky(s)) {
                solveCholesky(w, k, v);
                return;
            }
            // -M(s) is not definite: the pencil is not symmetric definite, or
            // not stable. LU decides from here on.
            cholmod_l_free_factor(&factor_, pencil_.cholmod);
            cholesky_ = false;
        }
        realValues_.resize(pencil_.a.size());
        // Computed afresh because a failed Cholesky attempt leaves -M(s) in this buffer, and LU
        // needs M(s) both to factor and to solve.
        pencil_.shiftedValues(dcomplex(s), realValues_.data());
        factorLu(false, s);
        solveLu(false, w, k, v);
    }
}

template <typename T>
void ShiftedSolver<T>::solveComplex(dcomplex s, const dcomplex* w, int64_t k, dcomplex* v) {
    // A complex shift matrix is not Hermitian definite, so LU is used, and later real shifts stay
    // with LU as well.
    cholesky_ = false;
    complexValues_.resize(pencil_.a.size());
    pencil_.shiftedValues(s, complexValues_.data());
    factorLu(true, s);
    solveLu(true, reinterpret_cast<const double*>(w), k, reinterpret_cast<double*>(v));
}

template class ShiftedSolver<double>;
template class ShiftedSolver<dcomplex>;
