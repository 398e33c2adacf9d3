#include "real/real_driver.h"

#include "core/band.h"
#include "real/pencil_driver.h"
#include "real/standard_route.h"

void realDriver(TvValue** outputs, const Problem& problem) {
    const int32_t n = problem.n, p = problem.p;
    TvValue* output = tvNewNumeric(n, n, 0);
    outputs[0] = output;
    if (n == 0 || p == 0) return;
    if (problem.hasE()) {
        pencilDriver(output, problem);
        return;
    }
    double* u = tvRealData(output);
    // A lower (but not upper) Hessenberg A is reversed to J A J (J the
    // reversal of the order of the unknowns), which is upper Hessenberg,
    // with B J for B. DGEES gives the real Schur form A = Q T Q^T, the
    // equation on T for Y = Q^T X Q has the right-hand-side factor B Q, and
    // the factor Us of Y comes back with Q (J Q for the reversed form).
    const int exponent =
        solveStandardReal(problem.isContinuous(), n, p, tvRealData(problem.a),
                          prefersReversedForm(problem.a, nullptr), tvRealData(problem.b), u);
    keepCertifiedFactor(problem, u, exponent, solveThroughTheComplexRoute);
}
