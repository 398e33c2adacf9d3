// Matrix Market files read as sparse matrices, in compressed-column form,
// for the low-rank command: the entries are never densified.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/input_file.h"
#include "lowrank/low_rank.h"

struct SparseMatrix {
    int64_t rows = 0, columns = 0;
    bool complex = false;
    std::vector<int64_t> starts, rowIndices;
    std::vector<double> values;  // one per entry, or (real, imaginary) pairs when complex

    SparseMatrixView view() const;
};

// Reads a coordinate file entry by entry (the reader of matrix_market.h),
// the mirror elements of a symmetric kind filled in; an entry given twice is
// kept twice (the solver adds them). An array file is read too, its zero
// elements left out. A file that lists more than maxEntries entries is
// refused before its entries are read.
SparseMatrix readSparseMatrixMarket(ByteSource& source, const std::string& name,
                                    uint64_t maxEntries);
SparseMatrix readSparseMatrixMarket(const std::string& path, uint64_t maxEntries);
