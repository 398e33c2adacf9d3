// Built-in problems for `gramchol --example`.
#pragma once

#include <string>
#include <vector>

#include "cli/matrix_market.h"

struct Example {
    std::string name;
    std::string title;        // one line
    std::string description;  // the model, a few lines
    std::string domain;       // "C" or "D"
    Matrix a;                 // the module's A, E absent and B
    Matrix b;
};

// The example names; the first is the default.
std::vector<std::string> exampleNames();

// Builds the named example; throws std::invalid_argument for an unknown name.
Example makeExample(const std::string& name);

// exp(M) of a real n x n column-major matrix, by scaling and squaring with the
// diagonal (6,6) Pade approximant; exposed for its test.
std::vector<double> matrixExponential(int n, const std::vector<double>& m);
