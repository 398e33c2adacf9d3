/*
 * Assembles sparse state-space models from coordinate entries, which are sorted and summed into
 * compressed columns. The builders lean on that summing: springs, dampers and damping terms are
 * added one by one, often to the same position. Models start in continuous time, and for domain
 * "D" a last step rewrites the finished model in place as its implicit Euler step. The
 * second-order chain is turned into first-order form by a separate function, while the triple
 * chain writes its first-order blocks directly.
 */
#include "tests/support/sparse_models.h"

#include <algorithm>
#include <numeric>

SparseMatrixView CscMatrix::view() const {
    // The view is given pointers into this matrix's vectors, so the matrix must outlive it and
    // must not be resized while it is in use.
    return SparseMatrixView{rows, columns, starts.data(), rowIndices.data(), values.data(), false};
}

CscMatrix fromTriplets(int64_t rows, int64_t columns, const std::vector<int64_t>& rowIndex,
                       const std::vector<int64_t>& columnIndex, const std::vector<double>& value) {
    std::vector<size_t> order(value.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Sorting a permutation leaves the three input arrays untouched. Column-then-row order puts
    // equal positions next to each other, which the merge below depends on.
    std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        return columnIndex[x] != columnIndex[y] ? columnIndex[x] < columnIndex[y]
                                                : rowIndex[x] < rowIndex[y];
    });
    CscMatrix m;
    m.rows = rows;
    m.columns = columns;
    m.starts.assign(static_cast<size_t>(columns + 1), 0);
    // No valid index is -1, so the first entry always opens a new element.
    int64_t lastRow = -1, lastColumn = -1;
    for (size_t k : order) {
        if (rowIndex[k] == lastRow && columnIndex[k] == lastColumn) {
            m.values.back() += value[k];
            continue;
        }
        lastRow = rowIndex[k];
        lastColumn = columnIndex[k];
        m.rowIndices.push_back(lastRow);
        m.values.push_back(value[k]);
        // Counts are stored one place to the right, so the running sum below turns them into
        // offsets: column counts 2, 0, 1 become starts 0, 2, 2, 3, and an empty column has two
        // equal starts. Merged duplicates are not counted again.
        ++m.starts[lastColumn + 1];
    }
    for (int64_t j = 0; j < columns; ++j) m.starts[j + 1] += m.starts[j];
    return m;
}

// Swaps the row and column of each element and lets fromTriplets sort again. The pairs are pushed
// in storage order, so values can be passed as it stands.
CscMatrix CscMatrix::transposed() const {
    std::vector<int64_t> r, c;
    for (int64_t j = 0; j < columns; ++j) {
        for (int64_t k = starts[j]; k < starts[j + 1]; ++k) {
            r.push_back(j);
            c.push_back(rowIndices[k]);
        }
    }
    return fromTriplets(columns, rows, r, c, values);
}

std::vector<double> CscMatrix::dense() const {
    std::vector<double> d(static_cast<size_t>(rows * columns), 0.0);
    for (int64_t j = 0; j < columns; ++j) {
        for (int64_t k = starts[j]; k < starts[j + 1]; ++k)
            d[rowIndices[k] + j * rows] += values[k];
    }
    return d;
}

namespace {

struct Triplets {
    std::vector<int64_t> rows, columns;
    std::vector<double> values;
    void add(int64_t i, int64_t j, double v) {
        rows.push_back(i);
        columns.push_back(j);
        values.push_back(v);
    }
    CscMatrix matrix(int64_t n) const { return fromTriplets(n, n, rows, columns, values); }
};

CscMatrix identity(int64_t n) {
    Triplets t;
    for (int64_t i = 0; i < n; ++i) t.add(i, i, 1.0);
    return t.matrix(n);
}

// E x[k+1] = A x[k] + B u[k] from E x' = A x + B u by implicit Euler.
void discretize(SparseModel& model, double tau) {
    // A copy is needed because model.e is overwritten below while the old E becomes the new A. An
    // absent E has no columns to read, so the identity stands in for it.
    const CscMatrix e = model.hasE ? model.e : identity(model.n);
    Triplets t;
    // The cast gives both pointers the same const type, as the braced list requires. Both parts go
    // into one triplet list, where overlapping elements sum to E - tau A; model.a may only be
    // replaced after this loop has read it.
    for (const CscMatrix* part : {&e, static_cast<const CscMatrix*>(&model.a)}) {
        const double factor = part == &e ? 1.0 : -tau;
        for (int64_t j = 0; j < model.n; ++j) {
            for (int64_t k = part->starts[j]; k < part->starts[j + 1]; ++k) {
                t.add(part->rowIndices[k], j, factor * part->values[k]);
            }
        }
    }
    model.a = e;
    model.e = t.matrix(model.n);
    // Needed even if the continuous model had no E, since E - tau A now takes its place.
    model.hasE = true;
    for (double& value : model.b) value *= tau;
    model.domain = 'D';
}

// The grid models: index ix + N iy for the interior point (ix + 1, iy + 1) h.
SparseModel gridModel(const std::string& name, int64_t gridSize, double gamma, char domain) {
    const int64_t N = gridSize, n = N * N;
    const double h = 1.0 / static_cast<double>(N + 1), diffusion = 1.0 / (h * h);
    Triplets t;
    for (int64_t iy = 0; iy < N; ++iy) {
        for (int64_t ix = 0; ix < N; ++ix) {
            const int64_t k = ix + N * iy;
            const double x = static_cast<double>(ix + 1) * h, y = static_cast<double>(iy + 1) * h;
            // -v . grad u by central differences, v = gamma (y - 1/2, 1/2 - x).
            const double vx = gamma * (y - 0.5), vy = gamma * (0.5 - x);
            // The difference -vx (u[k+1] - u[k-1]) / (2h) adds +cx to the left neighbour and -cx
            // to the right one, and nothing to the diagonal.
            const double cx = vx / (2.0 * h), cy = vy / (2.0 * h);
            t.add(k, k, -4.0 * diffusion);
            if (ix > 0) t.add(k, k - 1, diffusion + cx);
            if (ix + 1 < N) t.add(k, k + 1, diffusion - cx);
            if (iy > 0) t.add(k, k - N, diffusion + cy);
            if (iy + 1 < N) t.add(k, k + N, diffusion - cy);
        }
    }
    SparseModel model;
    model.name = name;
    model.n = n;
    model.a = t.matrix(n);
    model.inputs = 3;
    model.b.assign(static_cast<size_t>(n * 3), 0.0);
    for (int64_t i = 0; i < N; ++i) {
        // Each input is a column of n entries. With N = 3 and n = 9 the left edge fills 0, 3, 6,
        // the bottom edge 9, 10, 11 and the right edge 20, 23, 26; a corner point can belong to
        // two inputs.
        model.b[static_cast<size_t>(0 + N * i)] = diffusion;                // left edge
        model.b[static_cast<size_t>(n + i)] = diffusion;                    // bottom edge
        model.b[static_cast<size_t>(2 * n + (N - 1) + N * i)] = diffusion;  // right edge
    }
    model.outputs = 1;
    model.c.assign(static_cast<size_t>(n), 1.0 / static_cast<double>(n));
    if (domain == 'D') discretize(model, 1e-3);
    return model;
}

}  // namespace

SparseModel heatModel(int64_t gridSize, char domain) {
    // With gamma zero all neighbour weights equal 1/h^2, which makes A symmetric.
    return gridModel("heat", gridSize, 0.0, domain);
}

SparseModel convectionDiffusionModel(int64_t gridSize, double gamma, char domain) {
    return gridModel("convection-diffusion", gridSize, gamma, domain);
}

SparseModel tripleChainModel(int64_t chainLength, char domain) {
    const double masses[3] = {1.0, 2.0, 3.0}, stiffness[3] = {10.0, 20.0, 1.0};
    const double centralMass = 10.0, centralStiffness = 50.0;
    const double alpha = 0.1, beta = 0.1, damper = 5.0;
    // The chains are numbered one after another and the common mass comes last. For chainLength =
    // 2 the chains hold masses 0-1, 2-3 and 4-5, the centre is 6, m = 7 and n = 14.
    const int64_t m = 3 * chainLength + 1, n = 2 * m, centre = m - 1;
    Triplets k;
    // Adds one spring's share of K: s on the diagonal of both ends and -s between them, or a
    // single diagonal term at a wall. Repeated diagonal terms are summed on assembly, so the
    // centre ends up with 10 + 20 + 1 + 50 = 81.
    const auto spring = [&](int64_t i, int64_t j, double s) {  // j < 0: the wall
        k.add(i, i, s);
        if (j >= 0) {
            k.add(j, j, s);
            k.add(i, j, -s);
            k.add(j, i, -s);
        }
    };
    std::vector<double> mass(static_cast<size_t>(m), centralMass);
    for (int64_t chain = 0; chain < 3; ++chain) {
        for (int64_t j = 0; j < chainLength; ++j) {
            const int64_t i = chain * chainLength + j;
            mass[i] = masses[chain];
            spring(i, j == 0 ? -1 : i - 1, stiffness[chain]);
        }
        // Closes the chain: its last mass is tied to the centre, so a chain of L masses has L + 1
        // springs.
        spring(chain * chainLength + chainLength - 1, centre, stiffness[chain]);
    }
    spring(centre, -1, centralStiffness);
    const CscMatrix K = k.matrix(m);
    Triplets a, e;
    for (int64_t i = 0; i < m; ++i) {
        a.add(i, m + i, 1.0);  // q' = v
        e.add(i, i, 1.0);
        e.add(m + i, m + i, mass[i]);
        a.add(m + i, m + i, -alpha * mass[i]);
    }
    for (int64_t chain = 0; chain < 3; ++chain) {
        // Mass j = 0 of each chain is the one tied to the wall. This term lands on the same
        // diagonal element as both Rayleigh parts; for the first chain they sum to -(0.1 + 5 + 0.1
        // * 20) = -7.1.
        a.add(m + chain * chainLength, m + chain * chainLength, -damper);
    }
    for (int64_t j = 0; j < m; ++j) {
        // Each element of K is used twice, in the position columns and, scaled by beta, in the
        // velocity columns.
        for (int64_t p = K.starts[j]; p < K.starts[j + 1]; ++p) {
            a.add(m + K.rowIndices[p], j, -K.values[p]);             // -K q
            a.add(m + K.rowIndices[p], m + j, -beta * K.values[p]);  // -beta K v
        }
    }
    SparseModel model;
    model.name = "triple chain";
    model.n = n;
    model.a = a.matrix(n);
    model.e = e.matrix(n);
    model.hasE = true;
    model.inputs = 1;
    model.b.assign(static_cast<size_t>(n), 0.0);
    // Forces enter the lower half only, the rows of the momentum balance; the rows of q' = v take
    // no input.
    std::fill(model.b.begin() + m, model.b.end(), 1.0);
    model.outputs = 1;
    model.c.assign(static_cast<size_t>(n), 0.0);
    std::fill(model.c.begin(), model.c.begin() + m, 1.0 / static_cast<double>(m));
    if (domain == 'D') discretize(model, 0.1);
    return model;
}

SecondOrderModel massSpringChain(int64_t masses) {
    const int64_t m = masses;
    const double stiffness = 1.0, alpha = 0.2, beta = 0.2;
    Triplets mass, damping, k;
    for (int64_t i = 0; i < m; ++i) {
        // Masses from 1 to 2 along the chain, fixed to walls at both ends.
        const double mi = 1.0 + static_cast<double>(i) / static_cast<double>(m);
        mass.add(i, i, mi);
        // The end masses also get 2, because each has a wall spring in place of the missing
        // neighbour.
        k.add(i, i, 2.0 * stiffness);
        // This is alpha M + beta K written out; for the first mass 0.2 * 1 + 2 * 0.2 = 0.6. M is
        // diagonal, so the neighbours below get only the beta K part.
        damping.add(i, i, alpha * mi + 2.0 * beta * stiffness);
        if (i + 1 < m) {
            k.add(i, i + 1, -stiffness);
            k.add(i + 1, i, -stiffness);
            damping.add(i, i + 1, -beta * stiffness);
            damping.add(i + 1, i, -beta * stiffness);
        }
    }
    SecondOrderModel model;
    model.m = m;
    model.mass = mass.matrix(m);
    model.damping = damping.matrix(m);
    model.stiffness = k.matrix(m);
    model.inputs = 1;
    model.b.assign(static_cast<size_t>(m), 0.0);
    model.b[0] = 1.0;  // a force on the first mass
    model.outputs = 1;
    model.c.assign(static_cast<size_t>(m), 0.0);
    model.c[static_cast<size_t>(m - 1)] = 1.0;  // the last mass's position
    return model;
}

SparseModel firstOrderModel(const SecondOrderModel& s) {
    const int64_t m = s.m, n = 2 * m;
    Triplets a, e;
    for (int64_t i = 0; i < m; ++i) {
        a.add(i, m + i, 1.0);  // q' = v
        e.add(i, i, 1.0);
    }
    // Writes a block of order m into the lower left corner, the rows of the force balance and the
    // columns of q.
    const auto place = [&](Triplets& t, const CscMatrix& part, double factor) {
        for (int64_t j = 0; j < m; ++j) {
            for (int64_t p = part.starts[j]; p < part.starts[j + 1]; ++p) {
                t.add(m + part.rowIndices[p], j, factor * part.values[p]);
            }
        }
    };
    place(e, s.mass, 1.0);  // placed at (m + i, j) then moved right by m below
    Triplets eShifted;
    for (size_t k = 0; k < e.rows.size(); ++k) {
        // The row tells the two kinds of entry apart: identity entries lie in rows below m and
        // stay, mass entries lie in rows from m on and move to the velocity columns.
        const bool lower = e.rows[k] >= m;
        eShifted.add(e.rows[k], e.columns[k] + (lower ? m : 0), e.values[k]);
    }
    place(a, s.stiffness, -1.0);  // -K q
    for (int64_t j = 0; j < m; ++j) {
        for (int64_t p = s.damping.starts[j]; p < s.damping.starts[j + 1]; ++p) {
            a.add(m + s.damping.rowIndices[p], m + j, -s.damping.values[p]);  // -D v
        }
    }
    SparseModel model;
    model.name = "chain";
    model.n = n;
    model.a = a.matrix(n);
    model.e = eShifted.matrix(n);
    model.hasE = true;
    model.inputs = s.inputs;
    model.b.assign(static_cast<size_t>(n * s.inputs), 0.0);
    for (int64_t j = 0; j < s.inputs; ++j) {
        for (int64_t i = 0; i < m; ++i) {
            // B fills rows m to n - 1 of each column. The strides differ, n in the target and m in
            // the source.
            model.b[static_cast<size_t>(m + i + j * n)] = s.b[static_cast<size_t>(i + j * m)];
        }
    }
    model.outputs = s.outputs;
    model.c.assign(static_cast<size_t>(s.outputs * n), 0.0);
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t r = 0; r < s.outputs; ++r) {
            // With outputs rows per column, the position columns come first in both arrays, so the
            // same index serves both and the velocity columns stay zero.
            model.c[static_cast<size_t>(r + i * s.outputs)] =
                s.c[static_cast<size_t>(r + i * s.outputs)];
        }
    }
    return model;
}

SparseModel massSpringChainModel(int64_t masses, char domain) {
    SparseModel model = firstOrderModel(massSpringChain(masses));
    // The Euler step needs the first-order form, so it comes after the conversion.
    if (domain == 'D') discretize(model, 0.1);
    return model;
}
