/*
 * Solves (F + s G) V = W for one shift at a time and prepares the factorizations of several shifts
 * in parallel. A ShiftAnalysis makes the symbolic analyses on first use, under its mutex, and must
 * outlive the factorizations that refer to it. Constructing a ShiftFactorization fills in the
 * values for its shift, tries Cholesky if asked and falls back to LU; its solves then reuse those
 * factors and values. For a second-order model of order n = 2m the factored matrix is of order m,
 * and the two halves of V are recovered from it. ShiftBatch runs the constructors on worker
 * threads and hands the results over in task order.
 */
#include "lowrank/shifted_solver.h"

#include <umfpack.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include "calls/blas_threads.h"

std::string complexText(dcomplex z) {
    char text[64];
    // A negative zero also compares equal to 0.0, so such a value prints as a real number.
    if (z.imag() == 0.0) {
        std::snprintf(text, sizeof text, "%.6g", z.real());
    } else {
        // The plus flag writes the sign between the two parts, so 0.5 - 2i becomes "0.5-2i" and
        // 0.5 + 2i becomes "0.5+2i".
        std::snprintf(text, sizeof text, "%.6g%+.6gi", z.real(), z.imag());
    }
    return text;
}

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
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

// Anything but UMFPACK_OK ends in an exception, warnings included. The singular-matrix warning
// must not pass: UMFPACK still returns a numeric object with it, and solves with that object would
// divide by zero pivots.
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
    // CHOLMOD's errors are negative and its warnings positive, so a warning passes here. That
    // includes CHOLMOD_NOT_POSDEF, which factorCholesky tests for itself before it calls this.
    if (c->status < CHOLMOD_OK) {
        throw LowRankError(
            LowRankErrorKind::libraryFailure,
            "CHOLMOD failed on a shifted matrix (status " + std::to_string(c->status) + ").");
    }
}

// -M(s) for a real s, as CHOLMOD reads the upper triangle of a symmetric
// matrix; values is kept by the caller.
template <typename T>
cholmod_sparse negatedShifted(const Pencil<T>& pencil, double s, std::vector<double>& values) {
    // The returned struct owns nothing: it points into the pencil's pattern and into values, so
    // both must stay alive and unresized while CHOLMOD uses it. The const_casts are there because
    // CHOLMOD's struct has no const pointers.
    cholmod_sparse m{};
    // This is also instantiated for complex data, where a double array could not take the shifted
    // values; the ShiftFactorization constructor does not try Cholesky for such data.
    if constexpr (!isComplex<T>) {
        values.resize(pencil.a.size());
        pencil.shiftedValues(dcomplex(s), values.data());
        for (double& value : values) value = -value;
    }
    m.nrow = m.ncol = static_cast<size_t>(pencil.n);
    m.nzmax = values.size();
    m.p = const_cast<int64_t*>(pencil.starts.data());
    m.i = const_cast<int64_t*>(pencil.rows.data());
    m.x = values.data();
    m.stype = 1;  // the upper triangle of the symmetric matrix
    m.itype = CHOLMOD_LONG;
    m.xtype = CHOLMOD_REAL;
    m.dtype = CHOLMOD_DOUBLE;
    m.sorted = 1;
    m.packed = 1;
    return m;
}

// The slot in bytes_ and estimates_: 0 for Cholesky whatever complex says, 1 for real LU, 2 for
// complex LU.
int kindIndex(bool cholesky, bool complex) { return cholesky ? 0 : complex ? 2 : 1; }

}  // namespace

// The pencil is held by reference, not copied, so it must outlive this object and the
// factorizations made from it.
template <typename T>
ShiftAnalysis<T>::ShiftAnalysis(const Pencil<T>& pencil) : pencil(pencil) {
    // One control array serves the real and the complex UMFPACK calls. It is not written after the
    // constructor, so the worker threads can read it without the mutex.
    control_.assign(UMFPACK_CONTROL, 0.0);
    umfpack_dl_defaults(control_.data());
    control_[UMFPACK_PRL] = 0;
    // No iterative refinement: each step costs another solve and a product
    // (the solves took three times as long with it), and what the solves'
    // rounding leaves in the factor is measured by the certificate anyway.
    control_[UMFPACK_IRSTEP] = 0;
}

template <typename T>
ShiftAnalysis<T>::~ShiftAnalysis() {
    // An analysis that was never asked for is still null here. CHOLMOD's factor goes back through
    // the same common object that allocated it.
    if (symbolic_ != nullptr) cholmod_l_free_factor(&symbolic_, cholmod_.get());
    if (realSymbolic_ != nullptr) umfpack_dl_free_symbolic(&realSymbolic_);
    if (complexSymbolic_ != nullptr) umfpack_zl_free_symbolic(&complexSymbolic_);
}

template <typename T>
const cholmod_factor* ShiftAnalysis<T>::choleskySymbolic() {
    // The lock is held through the analysis itself: a second thread that needs it waits and then
    // finds it made, and cholmod_ is used by one thread at a time.
    std::lock_guard<std::mutex> lock(mutex_);
    if (symbolic_ == nullptr) {
        std::vector<double> values;
        // The shift -1 only supplies numbers to fill the matrix. The analysis depends on the
        // pattern, so its result serves other shifts too.
        cholmod_sparse m = negatedShifted(pencil, -1.0, values);
        cholmod_common* c = cholmod_.get();
        symbolic_ = cholmod_l_analyze(&m, c);
        cholmodStatus(c);
        if (symbolic_ == nullptr) {
            throw LowRankError(LowRankErrorKind::libraryFailure,
                               "CHOLMOD could not analyse the shifted matrix.");
        }
        // L's entries, and as many row indices.
        estimates_[0] = 16.0 * c->lnz;
    }
    return symbolic_;
}

template <typename T>
void* ShiftAnalysis<T>::luSymbolic(bool complex) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A reference to the member, so that UMFPACK stores the new object straight into the slot for
    // this arithmetic and the next call finds it there.
    void*& symbolic = complex ? complexSymbolic_ : realSymbolic_;
    if (symbolic == nullptr) {
        // The order-m pattern of M, D and K for a second-order model.
        const SecondOrderParts<T>* second = pencil.secondOrder.get();
        const int64_t n = second != nullptr ? second->m : pencil.n;
        const int64_t* p = second != nullptr ? second->starts.data() : pencil.starts.data();
        const int64_t* i = second != nullptr ? second->rows.data() : pencil.rows.data();
        double info[UMFPACK_INFO];
        // The pattern alone: the analysis serves every shift, and the
        // shifted matrices' diagonals are taken as nonzero.
        const int64_t status =
            complex ? umfpack_zl_symbolic(n, n, p, i, nullptr, nullptr, &symbolic, control_.data(),
                                          info)
                    : umfpack_dl_symbolic(n, n, p, i, nullptr, &symbolic, control_.data(), info);
        if (status != UMFPACK_OK) umfpackStatus(status, -1.0);
        // UMFPACK counts memory in units, so the size in bytes is a product: 1000 units of 16
        // bytes are 16000 bytes.
        estimates_[kindIndex(false, complex)] =
            info[UMFPACK_NUMERIC_SIZE_ESTIMATE] * info[UMFPACK_SIZE_OF_UNIT];
    }
    return symbolic;
}

template <typename T>
double ShiftAnalysis<T>::expectedBytes(bool cholesky, bool complex) {
    // Called for its side effect, that the estimate exists. It has to come before the lock below,
    // because both functions lock the same non-recursive mutex and would otherwise deadlock.
    if (cholesky) {
        choleskySymbolic();
    } else {
        luSymbolic(complex);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const int k = kindIndex(cholesky, complex);
    return bytes_[k] > 0.0 ? bytes_[k] : estimates_[k];
}

template <typename T>
void ShiftAnalysis<T>::measured(bool cholesky, bool complex, double bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    double& largest = bytes_[kindIndex(cholesky, complex)];
    // The largest size is kept, since pivoting can make the fill differ from shift to shift: after
    // 80 MB and then 60 MB the expectation stays at 80 MB.
    largest = std::max(largest, bytes);
}

template <typename T>
ShiftFactorization<T>::ShiftFactorization(ShiftAnalysis<T>& analysis, dcomplex s, bool tryCholesky,
                                          bool complexSolve)
    : analysis_(analysis), s_(s), complex_(complexSolve || isComplex<T>) {
    // Cholesky is tried in real arithmetic alone. If -M(s) turns out not to be positive definite,
    // the same shift is factored again by LU and notDefinite_ tells the caller so.
    if (tryCholesky && !complex_) {
        if (factorCholesky()) return;
        notDefinite_ = true;
    }
    factorLu();
}

template <typename T>
ShiftFactorization<T>::~ShiftFactorization() {
    if (factor_ != nullptr) cholmod_l_free_factor(&factor_, cholmod_.get());
    if (numeric_ != nullptr) {
        // The numeric object is an untyped pointer, so complex_ has to choose the matching release
        // function. It is set before factoring and does not change afterwards.
        if (complex_) {
            umfpack_zl_free_numeric(&numeric_);
        } else {
            umfpack_dl_free_numeric(&numeric_);
        }
    }
}

template <typename T>
bool ShiftFactorization<T>::factorCholesky() {
    const auto start = Clock::now();
    cholmod_common* c = cholmod_.get();
    cholmod_sparse m = negatedShifted(analysis_.pencil, s_.real(), realValues_);
    // The numeric factorization writes into the factor it is given, so each shift works on its own
    // copy and the shared symbolic factor stays as analysed for the other threads.
    factor_ = cholmod_l_copy_factor(const_cast<cholmod_factor*>(analysis_.choleskySymbolic()), c);
    cholmodStatus(c);
    if (factor_ == nullptr) {
        throw LowRankError(LowRankErrorKind::libraryFailure,
                           "CHOLMOD could not copy its analysis.");
    }
    cholmod_l_factorize(&m, factor_, c);
    // Added before the outcome is known, so a failed Cholesky attempt counts too; factorLu then
    // adds its own time on top.
    factorizationSeconds += since(start);
    if (c->status == CHOLMOD_NOT_POSDEF) {
        // Not being positive definite is an expected outcome, so the status is cleared for later
        // calls on this common object. Freeing the factor also sets factor_ to null, which makes
        // cholesky() false and sends solve() to LU.
        c->status = CHOLMOD_OK;
        cholmod_l_free_factor(&factor_, c);
        return false;
    }
    cholmodStatus(c);
    bytes_ = 8.0 * static_cast<double>(factor_->xsize) +
             8.0 * static_cast<double>(factor_->ssize + factor_->nzmax);
    analysis_.measured(true, false, bytes_);
    return true;
}

template <typename T>
void ShiftFactorization<T>::factorLu() {
    const Pencil<T>& pencil = analysis_.pencil;
    // Fetched before the clock starts, so neither the one-time analysis nor a wait for another
    // thread's analysis is counted as factorization time.
    void* symbolic = analysis_.luSymbolic(complex_);
    const auto start = Clock::now();
    const SecondOrderParts<T>* second = pencil.secondOrder.get();
    const int64_t* p = second != nullptr ? second->starts.data() : pencil.starts.data();
    const int64_t* i = second != nullptr ? second->rows.data() : pencil.rows.data();
    // This must run before the numeric call, as it fills realValues_ or complexValues_ on the
    // order-m pattern and sets the scale_ and sigma_ that solveSecondOrder reads later.
    if (second != nullptr) {
        secondOrderValues(*second);
    }
    double info[UMFPACK_INFO];
    int64_t status = UMFPACK_OK;
    if (second != nullptr) {
        status = complex_ ? umfpack_zl_numeric(
                                p, i, reinterpret_cast<const double*>(complexValues_.data()),
                                nullptr, symbolic, &numeric_, analysis_.control(), info)
                          : umfpack_dl_numeric(p, i, realValues_.data(), symbolic, &numeric_,
                                               analysis_.control(), info);
    } else if (complex_) {
        // dcomplex stores real and imaginary parts side by side. Passing null for UMFPACK's
        // separate imaginary array tells it to read the values in that interleaved form.
        complexValues_.resize(pencil.a.size());
        pencil.shiftedValues(s_, complexValues_.data());
        status = umfpack_zl_numeric(p, i, reinterpret_cast<const double*>(complexValues_.data()),
                                    nullptr, symbolic, &numeric_, analysis_.control(), info);
    } else {
        // For complex data complex_ is always true, so this branch is not reached; the
        // compile-time test keeps the code valid for that type. For real data the imaginary part
        // of the shift is dropped, so s must be real here.
        if constexpr (!isComplex<T>) {
            realValues_.resize(pencil.a.size());
            pencil.shiftedValues(dcomplex(s_.real()), realValues_.data());
        }
        status = umfpack_dl_numeric(p, i, realValues_.data(), symbolic, &numeric_,
                                    analysis_.control(), info);
    }
    factorizationSeconds += since(start);
    if (status != UMFPACK_OK) umfpackStatus(status, s_);
    bytes_ = info[UMFPACK_NUMERIC_SIZE] * info[UMFPACK_SIZE_OF_UNIT];
    analysis_.measured(false, complex_, bytes_);
}

template <typename T>
void ShiftFactorization<T>::solveCholesky(const double* w, int64_t k, double* v) {
    const auto start = Clock::now();
    cholmod_common* c = cholmod_.get();
    cholmod_dense rhs{};
    rhs.nrow = static_cast<size_t>(analysis_.pencil.n);
    rhs.ncol = static_cast<size_t>(k);
    rhs.nzmax = rhs.nrow * rhs.ncol;
    // The leading dimension equals the row count: the columns of w are read in place, with no gap
    // between them. CHOLMOD allocates the solution separately, hence the copy to v and the release
    // below.
    rhs.d = rhs.nrow;
    rhs.x = const_cast<double*>(w);
    rhs.xtype = CHOLMOD_REAL;
    rhs.dtype = CHOLMOD_DOUBLE;
    cholmod_dense* x = cholmod_l_solve(CHOLMOD_A, factor_, &rhs, c);
    cholmodStatus(c);
    if (x == nullptr) {
        throw LowRankError(LowRankErrorKind::libraryFailure,
                           "CHOLMOD could not solve with a shifted matrix.");
    }
    // The factor is that of -M(s), and M(s) = F + s G.
    const double* solution = static_cast<const double*>(x->x);
    for (size_t i = 0; i < rhs.nzmax; ++i) v[i] = -solution[i];
    cholmod_l_free_dense(&x, c);
    solveSeconds += since(start);
}

// The order-m factorization's solve, with its conjugate transpose or as it
// is, column by column.
template <typename T>
template <typename V>
void ShiftFactorization<T>::solveOrderM(const V* b, int64_t k, V* x, bool conjugateTranspose) {
    const auto start = Clock::now();
    const SecondOrderParts<T>& second = *analysis_.pencil.secondOrder;
    const int64_t m = second.m;
    constexpr bool complexValues = std::is_same_v<V, dcomplex>;
    solveIndices_.resize(static_cast<size_t>(m));
    // UMFPACK's workspace for solves with iterative refinement: 5 doubles per row in real
    // arithmetic, 10 in complex. With refinement turned off this is more than it needs. The arrays
    // are members, so repeated solves reuse them, and one factorization must not solve on two
    // threads at once.
    solveWork_.resize(static_cast<size_t>(m) * (complexValues ? 10 : 5));
    double info[UMFPACK_INFO];
    // For complex values UMFPACK_At is the conjugate transpose, not the plain one; for real values
    // the two are the same.
    const int64_t mode = conjugateTranspose ? UMFPACK_At : UMFPACK_A;
    for (int64_t j = 0; j < k; ++j) {
        const double* column = reinterpret_cast<const double*>(b + j * m);
        double* out = reinterpret_cast<double*>(x + j * m);
        int64_t status = UMFPACK_OK;
        if constexpr (complexValues) {
            status =
                umfpack_zl_wsolve(mode, second.starts.data(), second.rows.data(),
                                  reinterpret_cast<const double*>(complexValues_.data()), nullptr,
                                  out, nullptr, column, nullptr, numeric_, analysis_.control(),
                                  info, solveIndices_.data(), solveWork_.data());
        } else {
            status = umfpack_dl_wsolve(
                mode, second.starts.data(), second.rows.data(), realValues_.data(), out, column,
                numeric_, analysis_.control(), info, solveIndices_.data(), solveWork_.data());
        }
        if (status != UMFPACK_OK) umfpackStatus(status, s_);
    }
    solveSeconds += since(start);
}

template <typename T>
void ShiftFactorization<T>::solveLu(const double* w, int64_t k, double* v) {
    const auto start = Clock::now();
    const Pencil<T>& pencil = analysis_.pencil;
    const int64_t n = pencil.n;
    // Columns are addressed in doubles, and a complex element takes two: with n = 1000, column 3
    // starts at double 6000 in complex arithmetic and at 3000 in real.
    const size_t stride = static_cast<size_t>(n) * (complex_ ? 2 : 1);
    solveIndices_.resize(static_cast<size_t>(n));
    solveWork_.resize(static_cast<size_t>(n) * (complex_ ? 10 : 5));
    double info[UMFPACK_INFO];
    for (int64_t j = 0; j < k; ++j) {
        const double* b = w + static_cast<size_t>(j) * stride;
        double* x = v + static_cast<size_t>(j) * stride;
        // UMFPACK_At: the conjugate transpose of M(s), which is F + s G.
        const int64_t status =
            complex_
                ? umfpack_zl_wsolve(UMFPACK_At, pencil.starts.data(), pencil.rows.data(),
                                    reinterpret_cast<const double*>(complexValues_.data()), nullptr,
                                    x, nullptr, b, nullptr, numeric_, analysis_.control(), info,
                                    solveIndices_.data(), solveWork_.data())
                : umfpack_dl_wsolve(UMFPACK_At, pencil.starts.data(), pencil.rows.data(),
                                    realValues_.data(), x, b, numeric_, analysis_.control(), info,
                                    solveIndices_.data(), solveWork_.data());
        if (status != UMFPACK_OK) umfpackStatus(status, s_);
    }
    solveSeconds += since(start);
}

// The continuous shift of a second-order solve: F + s G is c (Fc + sigma
// Gc) with Fc, Gc the continuous pencil's, c = 1, sigma = s for 'C', and
// c = 1 + s, sigma = (s - 1) / (s + 1) for the Cayley form of 'D' (at
// s = -1, F + s G = -2 Gc and only M is factored).
template <typename T>
void ShiftFactorization<T>::secondOrderValues(const SecondOrderParts<T>& second) {
    const Pencil<T>& pencil = analysis_.pencil;
    // At s = -1 the formula for sigma would divide by zero and scale_ becomes 0, so this case is
    // marked here and solved by its own branch in solveSecondOrder.
    massOnly_ = pencil.domain == 'D' && s_ == dcomplex(-1.0);
    scale_ = pencil.domain == 'D' ? 1.0 + s_ : dcomplex(1.0);
    // For example, 'D' with s = -3 gives scale_ = -2 and sigma_ = -4 / -2 = 2, and the matrix
    // factored is 4 M - 2 D + K.
    sigma_ = pencil.domain == 'D' && !massOnly_ ? (s_ - 1.0) / (s_ + 1.0) : s_;
    // Without transposition F + sigma G needs Q(sigma)^H, Q(sigma) =
    // conj(sigma)^2 M - conj(sigma) D + K (factored, solved with its
    // conjugate transpose); transposed it needs R(sigma) = sigma^2 M - sigma
    // D + K (solved as it is).
    const dcomplex z = second.transposed ? sigma_ : std::conj(sigma_);
    // The coefficients of M, D and K in that order: z^2, -z and 1, or 1, 0 and 0 when M alone is
    // factored.
    const dcomplex a2 = massOnly_ ? 1.0 : z * z, a1 = massOnly_ ? 0.0 : -z,
                   a0 = massOnly_ ? 0.0 : 1.0;
    const size_t count = second.rows.size();
    if (complex_) {
        complexValues_.resize(count);
        for (size_t k = 0; k < count; ++k) {
            complexValues_[k] = a2 * dcomplex(second.mass[k]) + a1 * dcomplex(second.damping[k]) +
                                a0 * dcomplex(second.stiffness[k]);
        }
    } else {
        if constexpr (!isComplex<T>) {
            realValues_.resize(count);
            for (size_t k = 0; k < count; ++k) {
                realValues_[k] = a2.real() * second.mass[k] + a1.real() * second.damping[k] +
                                 a0.real() * second.stiffness[k];
            }
        }
    }
}

// y = op(X) x for X = M, D or K of the second-order parts (values on their
// pattern), op the conjugate transpose when asked, x and y m x k in the
// arithmetic V; CHOLMOD's product with the factorization's own workspace,
// a complex x with real parts one part at a time.
template <typename T, typename V>
void multiplyPart(const SecondOrderParts<T>& second, const std::vector<T>& values,
                  bool conjugateTranspose, const V* x, int64_t k, V* y, cholmod_common* c) {
    const int64_t m = second.m;
    const size_t count = static_cast<size_t>(m) * static_cast<size_t>(k);
    // With no stored entries the matrix is zero and so is the product. y is still filled, because
    // the callers read it.
    if (second.rows.empty() || k == 0) {
        std::fill(y, y + count, V(0.0));
        return;
    }
    // Zero initialization leaves stype at 0, which marks the matrix as unsymmetric with its whole
    // pattern stored, unlike the upper triangle that negatedShifted passes.
    cholmod_sparse a{};
    a.nrow = a.ncol = static_cast<size_t>(m);
    a.nzmax = second.rows.size();
    a.p = const_cast<int64_t*>(second.starts.data());
    a.i = const_cast<int64_t*>(second.rows.data());
    a.x = const_cast<T*>(values.data());
    a.itype = CHOLMOD_LONG;
    a.xtype = isComplex<T> ? CHOLMOD_COMPLEX : CHOLMOD_REAL;
    a.dtype = CHOLMOD_DOUBLE;
    a.sorted = 1;
    a.packed = 1;
    const auto product = [&](const auto* in, auto* out, int64_t columns, bool complexValues) {
        cholmod_dense xv{}, yv{};
        xv.nrow = yv.nrow = static_cast<size_t>(m);
        xv.ncol = yv.ncol = static_cast<size_t>(columns);
        xv.nzmax = yv.nzmax = xv.nrow * xv.ncol;
        xv.d = yv.d = xv.nrow;
        xv.x = const_cast<void*>(static_cast<const void*>(in));
        yv.x = static_cast<void*>(out);
        xv.xtype = yv.xtype = complexValues ? CHOLMOD_COMPLEX : CHOLMOD_REAL;
        xv.dtype = yv.dtype = CHOLMOD_DOUBLE;
        // CHOLMOD computes one op(X) x + zero y, so the old contents of y do not enter. The
        // scalars have two elements because CHOLMOD takes them as complex numbers.
        double one[2] = {1.0, 0.0}, zero[2] = {0.0, 0.0};
        if (!cholmod_l_sdmult(&a, conjugateTranspose ? 1 : 0, one, zero, &xv, &yv, c)) {
            throw LowRankError(LowRankErrorKind::libraryFailure,
                               "CHOLMOD could not multiply by a second-order matrix.");
        }
    };
    // CHOLMOD wants the dense operand in the same arithmetic as the sparse one. A real matrix acts
    // on the two parts independently, so one real product with twice the columns gives the complex
    // result.
    if constexpr (std::is_same_v<V, dcomplex> && !isComplex<T>) {
        // Real parts, then imaginary parts, as 2k real columns.
        std::vector<double> parts(2 * count), out(2 * count);
        // With m = 2 and k = 1, x = (1 + 2i, 3 + 4i) is laid out as 1, 3, 2, 4.
        for (size_t i = 0; i < count; ++i) {
            parts[i] = x[i].real();
            parts[i + count] = x[i].imag();
        }
        product(parts.data(), out.data(), 2 * k, false);
        for (size_t i = 0; i < count; ++i) y[i] = dcomplex(out[i], out[i + count]);
    } else {
        product(x, y, k, isComplex<T>);
    }
}

// (F + s G) V = W by the order-m factorization: with c and sigma of
// secondOrderValues and W' = W / c, without transposition (F = A^H, G =
// E^H) V2 = Q^-H (sigma W2' - W1'), V1 = (W1' + K^H V2) / sigma; transposed
// (F = A, G = E) V1 = -R^-1 (W2' - (sigma M - D) W1'), V2 = W1' - sigma V1;
// at s = -1 ('D') V1 = -W1 / 2 and V2 = -M^-H W2 / 2 (M^-1 transposed).
template <typename T>
template <typename V>
void ShiftFactorization<T>::solveSecondOrder(const V* w, int64_t k, V* v) {
    const SecondOrderParts<T>& second = *analysis_.pencil.secondOrder;
    const int64_t m = second.m, n = 2 * m;
    const size_t half = static_cast<size_t>(m);
    // The real parts alone let this compile for V = double, where the shift is real; for V =
    // dcomplex the full values replace them just below.
    const V c = static_cast<V>(scale_.real()), sigma = static_cast<V>(sigma_.real());
    V cc = c, ss = sigma;
    if constexpr (std::is_same_v<V, dcomplex>) {
        cc = scale_;
        ss = sigma_;
    }
    std::vector<V> w1(half * k), w2(half * k), r(half * k), x(half * k), t(half * k), u(half * k);
    // For massOnly_ scale_ is 0, so W is left undivided and the factor -1/2 is applied in that
    // branch instead.
    const V divisor = massOnly_ ? V(1.0) : cc;
    for (int64_t j = 0; j < k; ++j) {
        for (int64_t i = 0; i < m; ++i) {
            // w has n = 2m rows, so its upper and lower halves alternate in memory with stride n;
            // they are copied into separate m x k blocks, the layout that solveOrderM and
            // multiplyPart take.
            w1[i + j * m] = w[i + j * n] / divisor;
            w2[i + j * m] = w[m + i + j * n] / divisor;
        }
    }
    const bool transposed = second.transposed;
    if (massOnly_) {
        for (size_t i = 0; i < r.size(); ++i) r[i] = -w2[i] / 2.0;
        solveOrderM(r.data(), k, x.data(), !transposed);
        for (int64_t j = 0; j < k; ++j) {
            for (int64_t i = 0; i < m; ++i) {
                v[i + j * n] = -w1[i + j * m] / 2.0;
                v[m + i + j * n] = x[i + j * m];
            }
        }
        return;
    }
    if (!transposed) {
        // Worked for m = 1 with M = K = 1, D = 2, c = 1, sigma = -1 and W = (1, 1): Q = 1 + 2 + 1
        // = 4, r = -1 - 1 = -2 and V2 = -0.5. Then V1 = (1 - 0.5) / -1 = -0.5.
        for (size_t i = 0; i < r.size(); ++i) r[i] = ss * w2[i] - w1[i];
        solveOrderM(r.data(), k, x.data(), true);  // V2
        multiplyPart(second, second.stiffness, true, x.data(), k, t.data(), cholmod_.get());
        for (int64_t j = 0; j < k; ++j) {
            for (int64_t i = 0; i < m; ++i) {
                const size_t at = static_cast<size_t>(i + j * m);
                // V2 has to be solved first, since V1 is recovered from it through K^H V2. The
                // division requires a nonzero sigma.
                v[i + j * n] = (w1[at] + t[at]) / ss;
                v[m + i + j * n] = x[at];
            }
        }
    } else {
        multiplyPart(second, second.mass, false, w1.data(), k, t.data(), cholmod_.get());
        multiplyPart(second, second.damping, false, w1.data(), k, u.data(), cholmod_.get());
        // With the same numbers as above, now transposed: t = 1, u = 2, r = -(1 - (-1 - 2)) = -4
        // and R = 4, so V1 = -1 and V2 = 1 - (-1)(-1) = 0.
        for (size_t i = 0; i < r.size(); ++i) r[i] = -(w2[i] - (ss * t[i] - u[i]));
        solveOrderM(r.data(), k, x.data(), false);  // V1
        for (int64_t j = 0; j < k; ++j) {
            for (int64_t i = 0; i < m; ++i) {
                const size_t at = static_cast<size_t>(i + j * m);
                v[i + j * n] = x[at];
                v[m + i + j * n] = w1[at] - ss * x[at];
            }
        }
    }
}

template <typename T>
void ShiftFactorization<T>::solve(const T* w, int64_t k, T* v) {
    // Tested first because a second-order LU has order m: solveLu would run it with order-n
    // vectors and the pencil's own pattern.
    if (analysis_.pencil.secondOrder) {
        solveSecondOrder(w, k, v);
        return;
    }
    if constexpr (isComplex<T>) {
        solveLu(reinterpret_cast<const double*>(w), k, reinterpret_cast<double*>(v));
    } else {
        // A non-null factor_ means that Cholesky succeeded; after a failed attempt it is null
        // again and numeric_ holds the LU factors.
        if (factor_ != nullptr) {
            solveCholesky(w, k, v);
        } else {
            solveLu(w, k, v);
        }
    }
}

// The factorization must have been made in complex arithmetic. solveLu takes its element size from
// complex_, not from the type of w, so with a real factorization it would step through the complex
// arrays as if they were real.
template <typename T>
void ShiftFactorization<T>::solveComplex(const dcomplex* w, int64_t k, dcomplex* v) {
    if (analysis_.pencil.secondOrder) {
        solveSecondOrder(w, k, v);
        return;
    }
    solveLu(reinterpret_cast<const double*>(w), k, reinterpret_cast<double*>(v));
}

// The per-task arrays are sized from the member tasks_, which is declared before them and so
// already holds the moved tasks. A held below 1 is raised to 1, as otherwise no factorization
// could ever start.
template <typename T>
ShiftBatch<T>::ShiftBatch(ShiftAnalysis<T>& analysis, std::vector<ShiftTask> tasks, int threads,
                          int64_t held)
    : analysis_(analysis),
      tasks_(std::move(tasks)),
      made_(tasks_.size()),
      errors_(tasks_.size()),
      done_(tasks_.size(), false),
      maxHeld_(std::max<int64_t>(held, 1)) {
    // More workers than tasks, or than factorizations allowed at once, would only wait: 8 threads,
    // 5 tasks and a held of 3 give 3 workers.
    const size_t workers = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)),
                                            std::min<size_t>(tasks_.size(), maxHeld_));
    if (workers <= 1) return;  // next() factors on the calling thread
    for (size_t k = 0; k < workers; ++k) workers_.emplace_back([this] { work(); });
}

template <typename T>
ShiftBatch<T>::~ShiftBatch() {
    {
        // Set under the mutex so that a worker cannot miss it between testing its condition and
        // going to sleep. A worker in the middle of a factorization finishes it before its join
        // returns.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

template <typename T>
void ShiftBatch<T>::work() {
    // Each worker's BLAS runs on one thread (OpenBLAS with OpenMP counts
    // them per thread; the caller holds the process-wide count at one).
    calls::useOneBlasThreadOnThisThread();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Once the last task has been started, idle workers stay in this wait until the destructor
        // sets stopping_.
        changed_.wait(
            lock, [this] { return stopping_ || (started_ < tasks_.size() && held_ < maxHeld_); });
        if (stopping_ || started_ >= tasks_.size()) return;
        // Claimed and counted before the lock is released, so tasks start in index order, no two
        // workers take the same one, and a factorization still being made already counts against
        // maxHeld_.
        const size_t k = started_++;
        ++held_;
        // The factorization itself runs unlocked; otherwise the workers would take turns instead
        // of running side by side.
        lock.unlock();
        std::unique_ptr<ShiftFactorization<T>> made;
        std::exception_ptr error;
        try {
            made = std::make_unique<ShiftFactorization<T>>(
                analysis_, tasks_[k].shift, tasks_[k].tryCholesky, tasks_[k].complexSolve);
        } catch (...) {
            // An exception leaving a thread's function would terminate the program, so it is
            // stored for next() to rethrow on the calling thread.
            error = std::current_exception();
        }
        lock.lock();
        made_[k] = std::move(made);
        errors_[k] = error;
        // Set after a failure as well, since next() waits for this flag before it looks at the
        // error.
        done_[k] = true;
        changed_.notify_all();
    }
}

template <typename T>
std::unique_ptr<ShiftFactorization<T>> ShiftBatch<T>::next() {
    // handed_ is changed outside the mutex and k is not checked, so next() is for one calling
    // thread and at most one call per task. It advances even when the task throws.
    const size_t k = handed_++;
    if (workers_.empty()) {
        const ShiftTask& t = tasks_[k];
        return std::make_unique<ShiftFactorization<T>>(analysis_, t.shift, t.tryCholesky,
                                                       t.complexSolve);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The first call has nothing to give back. With maxHeld_ = 2, tasks 0 and 1 start at once, and
    // the second call to next() lets task 2 start. A caller that still keeps the earlier
    // factorization would exceed the limit unnoticed.
    if (k > 0) {
        --held_;  // the one handed out before is released
        changed_.notify_all();
    }
    // This wait ends: tasks start in index order, so task k has either been started or is the next
    // one with held_ back at 0, which leaves room for it.
    changed_.wait(lock, [&] { return static_cast<bool>(done_[k]); });
    if (errors_[k]) std::rethrow_exception(errors_[k]);
    return std::move(made_[k]);
}

// The member functions are defined here and not in the header, so the classes can be used
// elsewhere for just these two element types; another type would fail at link time.
template class ShiftAnalysis<double>;
template class ShiftAnalysis<dcomplex>;
template class ShiftFactorization<double>;
template class ShiftFactorization<dcomplex>;
template class ShiftBatch<double>;
template class ShiftBatch<dcomplex>;
