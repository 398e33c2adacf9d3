// Built-in problems for `gramchol --example`.
#pragma once

#include <string>
#include <vector>

#include "support/matrix.h"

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
