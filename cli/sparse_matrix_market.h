// Matrix Market files read as sparse matrices, in compressed-column form,
// for the low-rank command: the entries are never densified.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/matrix_market.h"
#include "lowrank/low_rank.h"

struct SparseMatrix {
    int64_t rows = 0, columns = 0;
    bool complex = false;
    std::vector<int64_t> starts, rowIndices;
    std::vector<double> values;  // one per entry, or (real, imaginary) pairs when complex

    SparseMatrixView view() const;
};

// Reads the rest of a file whose header the reader has read, entry by entry,
// the mirror elements of a symmetric kind filled in; an entry given twice is
// kept twice (the solver adds them). An array file is read too, its zero
// elements left out. Before any memory is taken for the matrix, a file is
// refused when it is not square of the given order, or when its order or the
// entries it lists exceed maxElements.
SparseMatrix readSparseMatrixMarket(MatrixMarketReader& reader, const std::string& name,
                                    int64_t order, uint64_t maxElements);
