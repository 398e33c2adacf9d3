// The sparse solves of the low-rank iteration: (F + s G) V = W for a shift
// s, F + s G being the conjugate transpose of the shifted matrix M(s) of the
// pencil. Each shift factors M(s) once, numerically, on the pattern
// analysed once for all shifts: with CHOLMOD's Cholesky factorization of
// -M(s) when the pencil is real symmetric and s real (as long as -M(s) is
// positive definite), otherwise with UMFPACK's LU factorization, real for a
// real M(s), complex for a complex one.
//
// The factorizations of a batch of shifts do not depend on one another, and
// ShiftBatch runs them on several threads at once, each with its own
// CHOLMOD and UMFPACK objects and one BLAS thread, holding no more of them
// at once than a memory budget allows; the caller takes them in order, so
// that the solves and everything after them run as on one thread and give
// the same factor, bit for bit.
#pragma once

#include <cholmod.h>

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lowrank/pencil.h"

// A shift or an eigenvalue as the messages write it: six digits, with the
// imaginary part where it is not zero.
std::string complexText(dcomplex z);

// The pattern's analyses, shared by the factorizations: CHOLMOD's symbolic
// factor and UMFPACK's real and complex symbolic objects, each made once,
// when first needed (from any thread), and read only after that.
template <typename T>
class ShiftAnalysis {
  public:
    explicit ShiftAnalysis(const Pencil<T>& pencil);
    ~ShiftAnalysis();
    ShiftAnalysis(const ShiftAnalysis&) = delete;
    ShiftAnalysis& operator=(const ShiftAnalysis&) = delete;

    const Pencil<T>& pencil;
    const double* control() const { return control_.data(); }
    const cholmod_factor* choleskySymbolic();
    void* luSymbolic(bool complex);
    // Bytes a factorization of the kind is expected to hold: the largest one
    // measured so far, or before that the analysis's estimate.
    double expectedBytes(bool cholesky, bool complex);
    void measured(bool cholesky, bool complex, double bytes);

  private:
    std::vector<double> control_;
    std::mutex mutex_;
    CholmodCommon cholmod_;
    cholmod_factor* symbolic_ = nullptr;
    void* realSymbolic_ = nullptr;
    void* complexSymbolic_ = nullptr;
    double bytes_[3] = {0.0, 0.0, 0.0};  // measured: Cholesky, real LU, complex LU
    double estimates_[3] = {0.0, 0.0, 0.0};
};

// One shift's factorization of M(s), with its own values, numeric object
// and CHOLMOD workspace.
template <typename T>
class ShiftFactorization {
  public:
    // Factors M(s): by Cholesky when tryCholesky (then s is real and the
    // data real) and -M(s) is positive definite, by LU otherwise; in complex
    // arithmetic when complexSolve or the data are complex.
    ShiftFactorization(ShiftAnalysis<T>& analysis, dcomplex s, bool tryCholesky, bool complexSolve);
    ~ShiftFactorization();
    ShiftFactorization(const ShiftFactorization&) = delete;
    ShiftFactorization& operator=(const ShiftFactorization&) = delete;

    // V = (F + s G)^-1 W for the n x k matrices W and V: solve for a real
    // factorization (or complex data), solveComplex for a complex one.
    void solve(const T* w, int64_t k, T* v);
    void solveComplex(const dcomplex* w, int64_t k, dcomplex* v);

    bool cholesky() const { return factor_ != nullptr; }
    // Whether Cholesky was tried and -M(s) was not positive definite.
    bool notDefinite() const { return notDefinite_; }
    dcomplex shift() const { return s_; }
    double bytes() const { return bytes_; }
    double factorizationSeconds = 0.0;
    double solveSeconds = 0.0;

  private:
    bool factorCholesky();
    void factorLu();
    void solveCholesky(const double* w, int64_t k, double* v);
    void solveLu(const double* w, int64_t k, double* v);
    void secondOrderValues(const SecondOrderParts<T>& second);
    template <typename V>
    void solveSecondOrder(const V* w, int64_t k, V* v);
    template <typename V>
    void solveOrderM(const V* b, int64_t k, V* x, bool conjugateTranspose);

    ShiftAnalysis<T>& analysis_;
    dcomplex s_;
    bool complex_;
    bool notDefinite_ = false;
    CholmodCommon cholmod_;
    cholmod_factor* factor_ = nullptr;
    void* numeric_ = nullptr;
    std::vector<double> realValues_;
    std::vector<dcomplex> complexValues_;
    std::vector<int64_t> solveIndices_;
    std::vector<double> solveWork_;
    double bytes_ = 0.0;
    // A second-order model's shift in its continuous form, the factor of the
    // right-hand side, and whether only M is factored.
    dcomplex sigma_ = 0.0, scale_ = 1.0;
    bool massOnly_ = false;
};

// What a batch factorizes for one shift.
struct ShiftTask {
    dcomplex shift;
    bool tryCholesky = false;
    bool complexSolve = false;
};

// The factorizations of a batch of shifts, made on up to `threads` threads
// at once and handed out in order by next(). At most `held` of them exist at
// a time (made, being made, or handed out and not yet released), so that
// their memory stays within the budget the caller derived `held` from.
template <typename T>
class ShiftBatch {
  public:
    ShiftBatch(ShiftAnalysis<T>& analysis, std::vector<ShiftTask> tasks, int threads, int64_t held);
    ~ShiftBatch();
    ShiftBatch(const ShiftBatch&) = delete;
    ShiftBatch& operator=(const ShiftBatch&) = delete;

    // The next shift's factorization, once made; rethrows what making it
    // threw. The caller releases it (destroys it) before asking for more.
    std::unique_ptr<ShiftFactorization<T>> next();

  private:
    void work();

    ShiftAnalysis<T>& analysis_;
    std::vector<ShiftTask> tasks_;
    std::vector<std::unique_ptr<ShiftFactorization<T>>> made_;
    std::vector<std::exception_ptr> errors_;
    std::vector<bool> done_;
    size_t started_ = 0, handed_ = 0;
    int64_t held_ = 0, maxHeld_ = 1;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> workers_;
};
