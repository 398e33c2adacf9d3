// The real-data path: without E the real route of real/standard_route.h,
// with E the pencil route (real/pencil_driver.h).
#pragma once

#include "core/problem.h"
#include "host/tv.h"

// Stores the real n x n upper triangular U with U^T U = X in outputs[0],
// X solving the equation of the problem's domain for A, E (unless null) and
// B; raises on an unstable or singular equation.
void realDriver(TvValue** outputs, const Problem& problem);
