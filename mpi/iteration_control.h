// The control of the factored Newton sign iteration: its scaling, its
// stopping rule, its budget and its failure tests, apart from the kernels
// that carry out a step.
//
// Interim: the shared control of the level-3 route takes this one's place
// once it is available, so that the one-machine and the distributed route
// decide alike; until then this is the rule of the design note (norm
// scaling until the error is below 1e-2, one more step once it is below
// 1e-7, failure on a non-finite or growing error and at the budget).
#pragma once

#include <cmath>
#include <limits>
#include <string>

namespace distributed {

class SignIterationControl {
  public:
    explicit SignIterationControl(int budget = 60) : budget_(budget) {}

    // The scaling factor c_k from ||A_k||_F and ||E A_k^{-1} E||_F.
    double scaling(double normA, double normInverse) const {
        if (!scaling_ || !(normA > 0.0) || !(normInverse > 0.0)) return 1.0;
        const double c = std::sqrt(normA / normInverse);
        return std::isfinite(c) ? c : 1.0;
    }

    enum class Next { step, converged, failed };

    // After a step that left the error ||A_{k+1} + E||_F / ||E||_F.
    Next afterStep(double error) {
        ++steps_;
        const double previous = error_;
        error_ = error;
        if (!std::isfinite(error)) return fail("the iteration's error is not finite");
        if (finishing_) return Next::converged;
        if (error < 1e-7) {
            finishing_ = true;  // one more step squares the error
            return Next::step;
        }
        if (!scaling_ && error >= previous) return fail("the iteration's error grew");
        stalled_ = error >= 0.95 * previous ? stalled_ + 1 : 0;
        if (stalled_ >= 3) return fail("the iteration stalled");
        if (error < 1e-2) scaling_ = false;
        if (steps_ >= budget_) return fail("the iteration did not converge within its budget");
        return Next::step;
    }

    int steps() const { return steps_; }
    double error() const { return error_; }
    const std::string& failure() const { return failure_; }

  private:
    Next fail(const char* why) {
        failure_ = why;
        return Next::failed;
    }

    int budget_;
    int steps_ = 0;
    bool scaling_ = true, finishing_ = false;
    int stalled_ = 0;
    double error_ = std::numeric_limits<double>::infinity();
    std::string failure_;
};

}  // namespace distributed
