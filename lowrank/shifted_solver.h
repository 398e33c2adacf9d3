// The sparse solves of the low-rank iteration: (F + s G) V = W for one
// shift s at a time, F + s G being the conjugate transpose of the shifted
// matrix M(s) of the pencil. Each shift factors M(s) once, numerically, on
// the pattern analysed at the first shift: with CHOLMOD's Cholesky
// factorization of -M(s) when the pencil is real symmetric and s real (as
// long as -M(s) is positive definite; the first that is not moves the solver
// to LU for good), otherwise with UMFPACK's LU factorization, real for a
// real M(s), complex for a complex one.
#pragma once

#include <cholmod.h>

#include <cstdint>
#include <vector>

#include "lowrank/pencil.h"

template <typename T>
class ShiftedSolver {
  public:
    ShiftedSolver(const Pencil<T>& pencil, bool tryCholesky);
    ~ShiftedSolver();
    ShiftedSolver(const ShiftedSolver&) = delete;
    ShiftedSolver& operator=(const ShiftedSolver&) = delete;

    // V = (F + s G)^-1 W for the n x k matrices W and V, s real (V real for
    // real data).
    void solveReal(double s, const T* w, int64_t k, T* v);
    // The same for a complex s (or complex data), in complex arithmetic.
    void solveComplex(dcomplex s, const dcomplex* w, int64_t k, dcomplex* v);

    // Whether the factorizations so far were all Cholesky factorizations.
    bool cholesky() const { return cholesky_; }
    double factorizationSeconds = 0.0;
    double solveSeconds = 0.0;

  private:
    // Factors -M(s); false when it is not positive definite.
    bool factorCholesky(double s);
    void solveCholesky(const double* w, int64_t k, double* v);
    // Factors M(s) from realValues_ or complexValues_ and solves with its
    // conjugate transpose, column by column.
    void factorLu(bool complex, dcomplex s);
    void solveLu(bool complex, const double* w, int64_t k, double* v);
    void freeNumeric();

    const Pencil<T>& pencil_;
    bool cholesky_;
    cholmod_factor* factor_ = nullptr;
    void* realSymbolic_ = nullptr;
    void* complexSymbolic_ = nullptr;
    void* numeric_ = nullptr;
    bool numericComplex_ = false;
    std::vector<double> realValues_;
    std::vector<dcomplex> complexValues_;
    std::vector<double> control_;
    std::vector<int64_t> solveIndices_;
    std::vector<double> solveWork_;
};
