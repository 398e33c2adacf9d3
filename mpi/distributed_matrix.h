// Matrices spread over a BLACS process grid in ScaLAPACK's two-dimensional
// block-cyclic layout, and their way in from and out to one rank.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "common/fortran.h"

namespace distributed {

// A problem too large for the 32-bit sizes and offsets of ScaLAPACK and
// PBLAS, or one rank's memory.
class SizeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A P x Q process grid over a communicator, ranks in row-major order (rank
// r at row r / Q, column r % Q), and a 1 x 1 grid on rank 0 of the same
// communicator, which holds whole matrices on their way in and out.
class Grid {
  public:
    Grid(MPI_Comm comm, int rows, int columns);
    ~Grid();
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;

    MPI_Comm comm() const { return comm_; }
    int rank() const { return rank_; }
    bool isRoot() const { return rank_ == 0; }
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    int myRow() const { return myRow_; }
    int myColumn() const { return myColumn_; }
    const lapack_int& context() const { return context_; }
    // The 1 x 1 grid's context on rank 0, -1 on the other ranks.
    const lapack_int& rootContext() const { return rootContext_; }

  private:
    MPI_Comm comm_;
    int rank_ = 0;
    int rows_ = 1, columns_ = 1, myRow_ = 0, myColumn_ = 0;
    lapack_int context_ = -1, rootContext_ = -1;
};

// The most nearly square P x Q grid with P <= Q and P Q = ranks.
void squareGrid(int ranks, int& rows, int& columns);

// A rows x columns matrix in blocks of block x block elements, the first
// block on process (0, 0). Its local array is column-major with leading
// dimension ld() and zero-filled when made. Every local array must have
// fewer than 2^31 elements, so that the libraries' 32-bit offsets into it
// cannot overflow; a larger one is refused with SizeError.
class Matrix {
  public:
    Matrix() = default;
    Matrix(const Grid& grid, int rows, int columns, int block);

    int rows() const { return rows_; }
    int columns() const { return columns_; }
    int block() const { return block_; }
    bool empty() const { return grid_ == nullptr; }
    const Grid& grid() const { return *grid_; }
    const lapack_int* desc() const { return desc_; }
    double* data() { return local_.data(); }
    const double* data() const { return local_.data(); }
    int localRows() const { return localRows_; }
    int localColumns() const { return localColumns_; }
    int ld() const { return desc_[8]; }
    // The global row (column) of local row (column) l, counted from 0.
    int globalRow(int l) const;
    int globalColumn(int l) const;

    // The Frobenius norm (PDLANGE).
    double frobeniusNorm() const;

  private:
    const Grid* grid_ = nullptr;
    int rows_ = 0, columns_ = 0, block_ = 1;
    int localRows_ = 0, localColumns_ = 0;
    lapack_int desc_[9] = {};
    std::vector<double> local_;
};

// The local size of a dimension of length n in blocks of nb on process
// index among count (NUMROC).
int localSize(int n, int nb, int index, int count);

// Copies the whole matrix that rank 0 holds (column-major, leading dimension
// ld; ignored on the other ranks) into target, and back. Collective on the
// grid. Whole columns go at a time, few enough that no 32-bit offset into
// rank 0's array overflows.
void scatterFromRoot(const double* whole, int64_t ld, Matrix& target);
void gatherToRoot(const Matrix& source, double* whole, int64_t ld);
// Copies count columns that rank 0 holds (column-major, leading dimension
// ld) into columns [first, first + count) of target, and back. Collective
// on the grid.
void scatterColumnsFromRoot(const double* columns, int64_t ld, Matrix& target, int first,
                            int count);
void gatherColumnsToRoot(const Matrix& source, double* columns, int64_t ld, int first, int count);

// The columns of a panel in which a matrix of that many rows, in blocks of
// block, passes through rank 0 a part at a time: a block column for each of
// the grid's gridColumns process columns, as far as 2^23 elements (64 MB)
// allow, and at least one block column.
int panelColumns(int rows, int block, int gridColumns);

// The leading rows x columns block of source, copied onto every rank
// (column-major, leading dimension rows): each rank adds in the elements it
// holds. Collective; for small blocks.
std::vector<double> replicate(const Matrix& source, int rows, int columns);
// Writes a block that every rank holds alike (leading dimension ld) into
// the leading rows x columns of target, each rank its own elements.
void fillFromReplicated(const double* block, int ld, int rows, int columns, Matrix& target);

}  // namespace distributed
