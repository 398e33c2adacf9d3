/*
 * Sets up the process grids, lays matrices out over them and moves elements between that layout
 * and plain column-major arrays. A Matrix keeps a pointer to its Grid, which must therefore
 * outlive its use. Large transfers to and from rank 0 are cut into column ranges and go through
 * PDGEMR2D, while small blocks shared by every rank are copied by local loops over global indices.
 * The transfers are collective, so all ranks must call them in the same order with the same shapes
 * and ranges.
 */
#include "mpi/distributed_matrix.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>

namespace distributed {

Grid::Grid(MPI_Comm comm, int rows, int columns) : comm_(comm), rows_(rows), columns_(columns) {
    MPI_Comm_rank(comm, &rank_);
    int size = 0;
    MPI_Comm_size(comm, &size);
    // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32.
    if (rows < 1 || columns < 1 || static_cast<int64_t>(rows) * columns != size) {
        throw std::invalid_argument("the grid " + std::to_string(rows) + "x" +
                                    std::to_string(columns) + " does not have " +
                                    std::to_string(size) + " processes");
    }
    const lapack_int systemContext = MPI_Comm_c2f(comm);
    const lapack_int p = rows, q = columns, one = 1;
    // blacs_gridinit replaces the handle it is given with the new grid's context, so each of the
    // two grids starts from its own copy of the system context.
    context_ = systemContext;
    blacs_gridinit(&context_, "R", &p, &q);
    lapack_int gridRows = 0, gridColumns = 0, myRow = 0, myColumn = 0;
    blacs_gridinfo_(&context_, &gridRows, &gridColumns, &myRow, &myColumn);
    myRow_ = myRow;
    myColumn_ = myColumn;
    rootContext_ = systemContext;
    blacs_gridinit(&rootContext_, "R", &one, &one);
}

Grid::~Grid() {
    // Ranks outside the 1 x 1 grid hold -1 here and have nothing to release.
    if (rootContext_ >= 0) blacs_gridexit_(&rootContext_);
    if (context_ >= 0) blacs_gridexit_(&context_);
}

void squareGrid(int ranks, int& rows, int& columns) {
    // Searches down from the square root for a divisor: 12 ranks start at 3 and give 3 x 4, 7
    // ranks start at 2 and end at 1 x 7.
    rows = static_cast<int>(std::sqrt(static_cast<double>(ranks)));
    while (rows > 1 && ranks % rows != 0) --rows;
    rows = std::max(rows, 1);
    columns = ranks / rows;
}

int localSize(int n, int nb, int index, int count) {
    // The first block lies on process 0. For n = 10, nb = 3 and two processes, process 0 holds
    // blocks 0 and 2 (6 elements), process 1 holds block 1 and the short block 3 (4 elements).
    const lapack_int zero = 0;
    return numroc_(&n, &nb, &index, &zero, &count);
}

Matrix::Matrix(const Grid& grid, int rows, int columns, int block)
    : grid_(&grid), rows_(rows), columns_(columns), block_(block) {
    localRows_ = localSize(rows, block, grid.myRow(), grid.rows());
    localColumns_ = localSize(columns, block, grid.myColumn(), grid.columns());
    // A descriptor needs a leading dimension of at least 1, even on a rank that holds no rows.
    const lapack_int ld = std::max(1, localRows_);
    // Local sizes differ between ranks, so one rank may throw while others do not; callers have to
    // agree on the outcome before further collective work, as solveDistributed does with
    // MPI_Allreduce.
    if (static_cast<int64_t>(ld) * std::max(1, localColumns_) > INT_MAX) {
        throw SizeError("a " + std::to_string(rows) + " x " + std::to_string(columns) +
                        " matrix needs more than 2^31 elements on one process; use more "
                        "processes");
    }
    lapack_int info = 0;
    const lapack_int zero = 0, mb = block;
    descinit_(desc_, &rows, &columns, &mb, &mb, &zero, &zero, &grid.context(), &ld, &info);
    if (info != 0) throw std::invalid_argument("DESCINIT refused a matrix descriptor");
    // At least one element is kept, so data() is not null on a rank without a part.
    local_.assign(static_cast<size_t>(ld) * std::max(1, localColumns_), 0.0);
}

namespace {
// The global index of local index l of a dimension in blocks of nb, held by
// process index among count (the first block on process 0).
int globalIndex(int l, int nb, int index, int count) {
    // Whole rounds of blocks, then the blocks of the processes before this one, then the place in
    // the block: l = 4 with nb = 3 on process 1 of 2 gives 6 + 3 + 1 = 10.
    return (l / nb) * nb * count + index * nb + l % nb;
}
}  // namespace

int Matrix::globalRow(int l) const { return globalIndex(l, block_, grid_->myRow(), grid_->rows()); }
int Matrix::globalColumn(int l) const {
    return globalIndex(l, block_, grid_->myColumn(), grid_->columns());
}

double Matrix::frobeniusNorm() const {
    const lapack_int one = 1;
    // PDLANGE uses no workspace for the Frobenius norm, hence the null pointer.
    return pdlange("F", &rows_, &columns_, data(), &one, &one, desc_, nullptr);
}

namespace {

// Columns of a rows-row matrix per transfer: at most 2^23 elements (64 MB),
// which bounds what PDGEMR2D holds for a transfer beside the matrices.
int columnsPerTransfer(int rows) {
    // For 100000 rows this is 83 columns; a column longer than 2^23 still goes whole.
    return static_cast<int>(std::max<int64_t>(1, (int64_t{1} << 23) / std::max(1, rows)));
}

// Moves columns [first, first + count) between rank 0's array, which holds
// them from its start, and the distributed matrix, in the direction
// toDistributed says.
void transferColumns(const Grid& grid, double* columns, int64_t ld, Matrix& distributed, int first,
                     int count, bool toDistributed) {
    const lapack_int rows = distributed.rows(), one = 1;
    lapack_int wholeDesc[9] = {};
    wholeDesc[1] = -1;  // no part of the 1 x 1 grid on this rank
    double* panel = nullptr;
    if (grid.isRoot()) {
        const lapack_int zero = 0, lld = static_cast<lapack_int>(std::max<int64_t>(1, ld));
        lapack_int info = 0;
        // The block size is the full rows x count, so the panel is a single block on rank 0.
        descinit_(wholeDesc, &rows, &count, &rows, &count, &zero, &zero, &grid.rootContext(), &lld,
                  &info);
        panel = columns;
    }
    const lapack_int column = first + 1;
    if (toDistributed) {
        // The last context must span the processes of both grids; the P x Q grid does, since it
        // includes rank 0.
        pdgemr2d_(&rows, &count, panel, &one, &one, wholeDesc, distributed.data(), &one, &column,
                  distributed.desc(), &grid.context());
    } else {
        pdgemr2d_(&rows, &count, distributed.data(), &one, &column, distributed.desc(), panel, &one,
                  &one, wholeDesc, &grid.context());
    }
}

}  // namespace

void scatterColumnsFromRoot(const double* columns, int64_t ld, Matrix& target, int first,
                            int count) {
    const int step = columnsPerTransfer(target.rows());
    // Without rows there is nothing to move, and DESCINIT would refuse a block size of 0.
    if (target.rows() == 0) return;
    for (int done = 0; done < count; done += step) {
        // The cast only serves the signature shared by both directions; this direction reads the
        // array.
        double* from = target.grid().isRoot()
                           ? const_cast<double*>(columns) + static_cast<size_t>(done) * ld
                           : nullptr;
        transferColumns(target.grid(), from, ld, target, first + done, std::min(step, count - done),
                        true);
    }
}

void scatterFromRoot(const double* whole, int64_t ld, Matrix& target) {
    scatterColumnsFromRoot(whole, ld, target, 0, target.columns());
}

void gatherColumnsToRoot(const Matrix& source, double* columns, int64_t ld, int first, int count) {
    const int step = columnsPerTransfer(source.rows());
    if (source.rows() == 0) return;
    for (int done = 0; done < count; done += step) {
        double* to = source.grid().isRoot() ? columns + static_cast<size_t>(done) * ld : nullptr;
        transferColumns(source.grid(), to, ld, const_cast<Matrix&>(source), first + done,
                        std::min(step, count - done), false);
    }
}

void gatherToRoot(const Matrix& source, double* whole, int64_t ld) {
    gatherColumnsToRoot(source, whole, ld, 0, source.columns());
}

int panelColumns(int rows, int block, int gridColumns) {
    // With 10000 rows and blocks of 64, 13 block columns fit, so 4 process columns get 4 x 64 =
    // 256 columns; with 100000 rows only one fits, giving 64.
    const int64_t fit = (int64_t{1} << 23) / (static_cast<int64_t>(std::max(1, rows)) * block);
    return block * static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(gridColumns, fit)));
}

std::vector<double> replicate(const Matrix& source, int rows, int columns) {
    std::vector<double> block(static_cast<size_t>(rows) * columns, 0.0);
    for (int lc = 0; lc < source.localColumns(); ++lc) {
        const int c = source.globalColumn(lc);
        if (c >= columns) continue;
        for (int lr = 0; lr < source.localRows(); ++lr) {
            const int r = source.globalRow(lr);
            if (r < rows) {
                block[static_cast<size_t>(c) * rows + r] =
                    source.data()[static_cast<size_t>(lc) * source.ld() + lr];
            }
        }
    }
    // Each element has one owner and is zero on the other ranks, so the sum is a copy without
    // rounding.
    MPI_Allreduce(MPI_IN_PLACE, block.data(), static_cast<int>(block.size()), MPI_DOUBLE, MPI_SUM,
                  source.grid().comm());
    return block;
}

// Needs no communication; elements of target outside the leading block keep their values.
void fillFromReplicated(const double* block, int ld, int rows, int columns, Matrix& target) {
    for (int lc = 0; lc < target.localColumns(); ++lc) {
        const int c = target.globalColumn(lc);
        if (c >= columns) continue;
        for (int lr = 0; lr < target.localRows(); ++lr) {
            const int r = target.globalRow(lr);
            if (r < rows) {
                target.data()[static_cast<size_t>(lc) * target.ld() + lr] =
                    block[static_cast<size_t>(c) * ld + r];
            }
        }
    }
}

}  // namespace distributed
