/*
 * Turns the entries of a Matrix Market file into compressed-column arrays by a counting sort. The
 * header is checked against the wanted order and the limit first; then entries and their mirrors
 * gather in file order, and each goes to the next free slot of its column. The view lends pointers
 * into the matrix's own vectors, so it holds only while the matrix lives unchanged.
 */
#include "cli/sparse_matrix_market.h"

#include <new>

SparseMatrixView SparseMatrix::view() const {
    return SparseMatrixView{rows,          columns, starts.data(), rowIndices.data(),
                            values.data(), complex};
}

SparseMatrix readSparseMatrixMarket(MatrixMarketReader& reader, const std::string& name,
                                    int64_t order, uint64_t maxElements) {
    const MatrixMarketHeader& h = reader.header();
    const std::string size = std::to_string(h.rows) + " x " + std::to_string(h.columns);
    if (h.rows != order || h.columns != order) {
        reader.fail("the matrix is " + size +
                    "; it must be n x n with n = " + std::to_string(order) + " (the columns of B)");
    }
    if (static_cast<uint64_t>(h.columns) > maxElements) {
        reader.fail("the order " + std::to_string(h.columns) + " is more than the limit of " +
                    std::to_string(maxElements) + " (--max-elements raises it)");
    }
    if (static_cast<uint64_t>(h.entries) > maxElements) {
        reader.fail("the file lists " + std::to_string(h.entries) +
                    " entries, more than the limit of " + std::to_string(maxElements) +
                    " (--max-elements raises it)");
    }
    SparseMatrix m;
    m.rows = h.rows;
    m.columns = h.columns;
    m.complex = h.field == MatrixField::complex;
    const size_t width = m.complex ? 2 : 1;
    // The entries as the file gives them, then placed column by column.
    std::vector<int32_t> rows, columns;
    std::vector<double> values;
    const bool array = h.format == MatrixFormat::array;
    const bool mirrored = h.symmetry != MatrixSymmetry::general;
    try {
        // Room for one mirror per listed entry, so that the vectors need not regrow.
        const size_t expected = static_cast<size_t>(h.entries) * (mirrored ? 2 : 1);
        if (!array) {
            rows.reserve(expected);
            columns.reserve(expected);
            values.reserve(expected * width);
        }
        const auto add = [&](const MatrixMarketEntry& e) {
            rows.push_back(e.row);
            columns.push_back(e.column);
            values.push_back(e.real);
            if (m.complex) values.push_back(e.imag);
        };
        MatrixMarketEntry entry, mirror;
        while (reader.next(entry)) {
            // Only an array file drops zeros; a zero that a coordinate file lists is kept.
            if (array && entry.real == 0.0 && entry.imag == 0.0) continue;
            add(entry);
            if (mirroredEntry(h.symmetry, entry, mirror)) add(mirror);
        }
        m.starts.assign(static_cast<size_t>(m.columns) + 1, 0);
        // Counts go one place up so that the running sum makes them starts: columns 0, 2, 2 of
        // three give 0 1 0 2, then 0 1 1 3.
        for (const int32_t j : columns) ++m.starts[static_cast<size_t>(j) + 1];
        for (int64_t j = 0; j < m.columns; ++j) m.starts[j + 1] += m.starts[j];
        std::vector<int64_t> next(m.starts.begin(), m.starts.end() - 1);
        m.rowIndices.resize(rows.size());
        m.values.resize(values.size());
        for (size_t k = 0; k < rows.size(); ++k) {
            // A column keeps its entries in reading order, so its rows may be unsorted. The copy
            // in next advances while starts stays put.
            const int64_t slot = next[columns[k]]++;
            m.rowIndices[slot] = rows[k];
            for (size_t part = 0; part < width; ++part) {
                m.values[static_cast<size_t>(slot) * width + part] = values[k * width + part];
            }
        }
    } catch (const std::bad_alloc&) {
        throw MatrixFileError(name + ": the " + size + " sparse matrix does not fit in memory");
    }
    return m;
}
