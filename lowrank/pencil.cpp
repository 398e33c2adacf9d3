/*
 * Puts A and E on one shared sparse pattern and multiplies blocks of vectors by their conjugate
 * transposes, so that a shifted combination needs new values but no new pattern. makePencil merges
 * the patterns, sums the values and decides whether later products run on the caller's arrays or
 * on the merged ones; those products go through CHOLMOD with the workspace whose pointer the
 * pencil carries. makeSecondOrderParts builds the first-order matrices of a second-order model,
 * whose views have the form makePencil takes. The pencil owns its merged arrays but neither the
 * caller's arrays nor the workspace, so both must outlive its products.
 */
#include "lowrank/pencil.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

// Index arrays are handed to CHOLMOD by pointer, without conversion, so a different integer type
// there would misread them.
static_assert(std::is_same_v<SuiteSparse_long, int64_t>,
              "SuiteSparse's long integers are the 64-bit integers of the interface");

// cholmod_l_start fills in every setting with its default, so the two assignments must follow it.
// With printing off and no handler, a failure shows only in a call's return value, which
// multiplyHermitian checks.
CholmodCommon::CholmodCommon() {
    cholmod_l_start(&common_);
    common_.print = 0;
    common_.error_handler = nullptr;
}

// Frees the workspace, so a pencil that holds the pointer from get() must make its last product
// before this runs.
CholmodCommon::~CholmodCommon() { cholmod_l_finish(&common_); }

namespace {

// Entry k of the view as T: a real entry is widened when T is complex. With T = double the value
// is read directly, so the view must be real; interleaved values would be misread.
template <typename T>
T valueAt(const SparseMatrixView& m, int64_t k) {
    if constexpr (isComplex<T>) {
        return m.complex ? dcomplex(m.values[2 * k], m.values[2 * k + 1]) : dcomplex(m.values[k]);
    } else {
        return m.values[k];
    }
}

// sqrt(||M||_1 ||M||_inf) >= ||M||_2, from the values on the pattern.
template <typename T>
double normBound(int64_t n, const std::vector<int64_t>& starts, const std::vector<int64_t>& rows,
                 const std::vector<T>& values) {
    // One sweep by columns collects both norms: the column sum is finished at the end of each
    // column, while the row sums fill up over the whole sweep. For [1 2; 0 3] the column sums are
    // 1 and 5, the row sums 3 and 3, and the bound is sqrt(5 * 3), about 3.87.
    std::vector<double> rowSums(static_cast<size_t>(n), 0.0);
    double column = 0.0;
    for (int64_t j = 0; j < n; ++j) {
        double sum = 0.0;
        for (int64_t k = starts[j]; k < starts[j + 1]; ++k) {
            sum += std::abs(values[k]);
            rowSums[rows[k]] += std::abs(values[k]);
        }
        column = std::max(column, sum);
    }
    // max_element on an empty range gives the end iterator, which must not be dereferenced, hence
    // the case n = 0.
    const double row = n == 0 ? 0.0 : *std::max_element(rowSums.begin(), rowSums.end());
    return std::sqrt(column * row);
}

// Whether the pattern and both value sets are symmetric: the transpose,
// made by counting, equals the matrix.
template <typename T>
bool isSymmetric(const Pencil<T>& p) {
    const int64_t n = p.n, nnz = p.starts[n];
    std::vector<int64_t> next(p.starts.begin(), p.starts.end() - 1);
    std::vector<int64_t> rows(static_cast<size_t>(nnz));
    std::vector<T> a(rows.size()), e(rows.size());
    std::vector<int64_t> counts(static_cast<size_t>(n + 1), 0);
    // Counting row i at i + 1 makes the running sum below turn counts[i] into the start of row i,
    // which is the start of column i in the transpose.
    for (int64_t k = 0; k < nnz; ++k) ++counts[p.rows[k] + 1];
    for (int64_t i = 0; i < n; ++i) counts[i + 1] += counts[i];
    // Rows and columns must hold equally many entries before the rest is worth comparing. Explicit
    // zeros count as entries, so a pattern that is not symmetric fails even if the values would
    // agree.
    if (!std::equal(counts.begin(), counts.end(), p.starts.begin())) return false;
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t k = p.starts[j]; k < p.starts[j + 1]; ++k) {
            // counts now serves as the write cursor of each transposed column. Columns are visited
            // in ascending order, so the row indices of the transpose come out sorted, as in
            // p.rows, and the arrays can be compared directly.
            const int64_t slot = counts[p.rows[k]]++;
            rows[slot] = j;
            a[slot] = p.a[k];
            e[slot] = p.e[k];
        }
    }
    // The comparison is exact, with no tolerance: a pair of mirrored entries that differ in the
    // last bit makes the pencil unsymmetric.
    return rows == p.rows && a == p.a && e == p.e;
}

// A view of the pencil's pattern with the given values, for CHOLMOD's
// products; nothing is copied.
template <typename T>
cholmod_sparse sparseView(const Pencil<T>& p, const T* values) {
    cholmod_sparse s{};
    s.nrow = s.ncol = static_cast<size_t>(p.n);
    s.nzmax = static_cast<size_t>(p.starts[p.n]);
    // CHOLMOD's struct has no const pointers, so the casts are needed to describe arrays that the
    // products only read. The view is valid only while the pencil and the values live.
    s.p = const_cast<int64_t*>(p.starts.data());
    s.i = const_cast<int64_t*>(p.rows.data());
    s.x = const_cast<T*>(values);
    // stype 0 says that both triangles are stored; any other value would make CHOLMOD use one
    // triangle and mirror it.
    s.stype = 0;
    s.itype = CHOLMOD_LONG;
    s.xtype = std::is_same_v<T, double> ? CHOLMOD_REAL : CHOLMOD_COMPLEX;
    s.dtype = CHOLMOD_DOUBLE;
    s.sorted = 1;
    s.packed = 1;
    return s;
}

// An n x k block, stored by columns without gaps, as CHOLMOD sees it. The const is cast away
// because the same struct describes the input and the output of a product.
template <typename T>
cholmod_dense denseView(int64_t n, int64_t k, const T* x) {
    cholmod_dense d{};
    d.nrow = static_cast<size_t>(n);
    d.ncol = static_cast<size_t>(k);
    d.nzmax = d.nrow * d.ncol;
    d.d = d.nrow;
    d.x = const_cast<T*>(x);
    d.xtype = isComplex<T> ? CHOLMOD_COMPLEX : CHOLMOD_REAL;
    d.dtype = CHOLMOD_DOUBLE;
    return d;
}

// y = alpha M^H x + beta y.
template <typename T>
void multiplyHermitian(const Pencil<T>& p, cholmod_sparse m, const T* x, int64_t k, T* y, T alpha,
                       T beta) {
    if (k == 0 || p.n == 0) return;
    if (m.nzmax == 0) {
        // The zero matrix, which CHOLMOD refuses for want of index arrays.
        const size_t count = static_cast<size_t>(p.n) * static_cast<size_t>(k);
        // With beta zero, y is written without being read, so it may start uninitialized;
        // multiplying by zero would let a NaN in it survive.
        for (size_t i = 0; i < count; ++i) y[i] = beta == T(0.0) ? T(0.0) : beta * y[i];
        return;
    }
    cholmod_dense xv = denseView(p.n, k, x), yv = denseView(p.n, k, y);
    // CHOLMOD takes each scalar as a pair of real and imaginary parts.
    double alphaParts[2] = {realPart(alpha), 0.0}, betaParts[2] = {realPart(beta), 0.0};
    if constexpr (isComplex<T>) {
        alphaParts[1] = alpha.imag();
        betaParts[1] = beta.imag();
    }
    // The argument 1 asks for the transpose, which CHOLMOD conjugates for complex values. A zero
    // return is the only sign of failure here.
    if (!cholmod_l_sdmult(&m, 1, alphaParts, betaParts, &xv, &yv, p.cholmod)) {
        throw LowRankError(LowRankErrorKind::libraryFailure,
                           "CHOLMOD could not multiply by the sparse matrix.");
    }
}

// The same for M on the pencil's pattern.
template <typename T>
void multiplyHermitian(const Pencil<T>& p, const std::vector<T>& values, const T* x, int64_t k,
                       T* y, T alpha, T beta) {
    multiplyHermitian(p, sparseView(p, values.data()), x, k, y, alpha, beta);
}

// The same for A or E: as given where that is sparser than the pencil's
// pattern.
template <typename T>
void multiplyHermitian(const Pencil<T>& p, const SparseMatrixView& given,
                       const std::vector<T>& values, const T* x, int64_t k, T* y, T alpha, T beta) {
    // Without column starts there is no given matrix to use, and the values on the merged pattern
    // do the work.
    if (given.columnStarts == nullptr) {
        multiplyHermitian(p, values, x, k, y, alpha, beta);
        return;
    }
    cholmod_sparse m{};
    m.nrow = m.ncol = static_cast<size_t>(p.n);
    m.nzmax = static_cast<size_t>(given.columnStarts[p.n]);
    m.p = const_cast<int64_t*>(given.columnStarts);
    m.i = const_cast<int64_t*>(given.rowIndices);
    m.x = const_cast<double*>(given.values);
    m.stype = 0;
    m.itype = CHOLMOD_LONG;
    m.xtype = isComplex<T> ? CHOLMOD_COMPLEX : CHOLMOD_REAL;
    m.dtype = CHOLMOD_DOUBLE;
    // The caller's columns may be unsorted and may repeat an entry, so no order is claimed.
    // Repeated entries add up in the product, as they do in makePencil's sums.
    m.sorted = 0;
    m.packed = 1;
    multiplyHermitian(p, m, x, k, y, alpha, beta);
}

// y = alpha x + beta y, which stands in for a sparse product where E is the identity. It reads y,
// which must therefore be set beforehand.
template <typename T>
void copyScaled(T alpha, const T* x, size_t count, T beta, T* y) {
    for (size_t i = 0; i < count; ++i) y[i] = alpha * x[i] + beta * y[i];
}

}  // namespace

template <typename T>
void Pencil<T>::multiplyAH(const T* x, int64_t k, T* y) const {
    multiplyHermitian(*this, givenA, a, x, k, y, T(1.0), T(0.0));
}

template <typename T>
void Pencil<T>::multiplyEH(const T* x, int64_t k, T* y) const {
    if (identityE) {
        std::copy(x, x + static_cast<size_t>(n) * static_cast<size_t>(k), y);
    } else {
        multiplyHermitian(*this, givenE, e, x, k, y, T(1.0), T(0.0));
    }
}

template <typename T>
void Pencil<T>::multiplyDifferenceH(const T* x, int64_t k, T* y, T* w) const {
    // The entries are subtracted before the product, so where A and E nearly agree the
    // cancellation happens once per entry. Subtracting two finished products would instead leave
    // the rounding errors of both in a small result. Only the merged pattern lines up a[i] with
    // e[i], so the given views cannot serve here.
    std::vector<T> values(a.size());
    for (size_t i = 0; i < a.size(); ++i) values[i] = a[i] - e[i];
    multiplyHermitian(*this, values, x, k, y, T(1.0), T(0.0));
    for (size_t i = 0; i < a.size(); ++i) values[i] = a[i] + e[i];
    multiplyHermitian(*this, values, x, k, w, T(1.0), T(0.0));
}

template <typename T>
void Pencil<T>::multiplyF(const T* x, int64_t k, T* y) const {
    // This product overwrites y, so it must come first; for domain 'D' the step below then
    // subtracts E^H x from it.
    multiplyAH(x, k, y);
    if (domain == 'C') return;
    // (A - E)^H x
    if (identityE) {
        copyScaled(T(-1.0), x, static_cast<size_t>(n) * static_cast<size_t>(k), T(1.0), y);
    } else {
        multiplyHermitian(*this, givenE, e, x, k, y, T(-1.0), T(1.0));
    }
}

template <typename T>
void Pencil<T>::addG(T alpha, const T* x, int64_t k, T* y) const {
    const size_t count = static_cast<size_t>(n) * static_cast<size_t>(k);
    // G is E^H for 'C' and (A + E)^H for 'D', so 'D' adds one more term. Both steps accumulate
    // with beta 1, so y must hold valid numbers on entry.
    if (domain == 'D') multiplyHermitian(*this, givenA, a, x, k, y, alpha, T(1.0));
    if (identityE) {
        copyScaled(alpha, x, count, T(1.0), y);
    } else {
        multiplyHermitian(*this, givenE, e, x, k, y, alpha, T(1.0));
    }
}

template <typename T>
template <typename V>
void Pencil<T>::shiftedValues(dcomplex s, V* values) const {
    // The result is conjugate transposed to give F + s G, so the coefficients take conj(s). For
    // 'D' and s = 3 they are alpha = 4 and beta = 2, giving 4 A + 2 E. The values come out in the
    // order of the pencil's rows, so they pair with its starts and rows.
    const dcomplex c = std::conj(s);
    const dcomplex alpha = domain == 'C' ? dcomplex(1.0) : 1.0 + c;
    const dcomplex beta = domain == 'C' ? c : c - 1.0;
    const size_t count = a.size();
    if constexpr (std::is_same_v<V, double>) {
        static_assert(!isComplex<T>, "complex data gives complex shifted matrices");
        // The imaginary parts are dropped here, which is right only for a real s.
        const double alphaReal = alpha.real(), betaReal = beta.real();
        for (size_t k = 0; k < count; ++k) values[k] = alphaReal * a[k] + betaReal * e[k];
    } else {
        for (size_t k = 0; k < count; ++k) values[k] = alpha * a[k] + beta * e[k];
    }
}

template <typename T>
Pencil<T> makePencil(char domain, const SparseMatrixView& a, const SparseMatrixView* e,
                     cholmod_common* cholmod) {
    Pencil<T> p;
    p.domain = domain;
    p.n = a.columns;
    p.identityE = e == nullptr;
    p.cholmod = cholmod;
    const int64_t n = p.n;
    // Pass 1: the rows of each column of the union, sorted.
    std::vector<int64_t> mark(static_cast<size_t>(n), -1);
    p.starts.assign(static_cast<size_t>(n + 1), 0);
    // No entries are merged in this count, so it bounds the union from above, and the pushes below
    // never reallocate.
    const int64_t bound = a.columnStarts[n] + (e == nullptr ? n : e->columnStarts[n]);
    p.rows.reserve(static_cast<size_t>(bound));
    for (int64_t j = 0; j < n; ++j) {
        const size_t first = p.rows.size();
        const auto add = [&](int64_t i) {
            // mark[i] holds the last column in which row i was seen, so one array serves all
            // columns without being cleared. It starts at -1, which is no column.
            if (mark[i] != j) {
                mark[i] = j;
                p.rows.push_back(i);
            }
        };
        for (int64_t k = a.columnStarts[j]; k < a.columnStarts[j + 1]; ++k) add(a.rowIndices[k]);
        if (e == nullptr) {
            add(j);
        } else {
            for (int64_t k = e->columnStarts[j]; k < e->columnStarts[j + 1]; ++k) {
                add(e->rowIndices[k]);
            }
        }
        // Rows arrive in the order of A and then E. Sorting each column is what allows sparseView
        // to claim sorted rows and isSymmetric to compare arrays directly.
        std::sort(p.rows.begin() + static_cast<std::ptrdiff_t>(first), p.rows.end());
        p.starts[j + 1] = static_cast<int64_t>(p.rows.size());
    }
    p.rows.shrink_to_fit();
    // Pass 2: the values, added where an entry is given twice.
    p.a.assign(p.rows.size(), T(0.0));
    p.e.assign(p.rows.size(), T(0.0));
    // The array is reused, now mapping a row to its slot in the current column. Entries left from
    // earlier columns do no harm, since each row looked up in column j belongs to the union and
    // was just set for j.
    std::vector<int64_t>& position = mark;
    for (int64_t j = 0; j < n; ++j) {
        for (int64_t k = p.starts[j]; k < p.starts[j + 1]; ++k) position[p.rows[k]] = k;
        for (int64_t k = a.columnStarts[j]; k < a.columnStarts[j + 1]; ++k) {
            p.a[position[a.rowIndices[k]]] += valueAt<T>(a, k);
        }
        if (e == nullptr) {
            // Pass 1 put the diagonal into the pattern for this case, so the slot exists.
            p.e[position[j]] = T(1.0);
        } else {
            for (int64_t k = e->columnStarts[j]; k < e->columnStarts[j + 1]; ++k) {
                p.e[position[e->rowIndices[k]]] += valueAt<T>(*e, k);
            }
        }
    }
    // A and E as given serve their products where they hold at most half the
    // pattern's entries (the identity beside a stencil) and their values
    // are of the pencil's type.
    const auto sparser = [&](const SparseMatrixView& m) {
        // With 5n entries in A and n in E, all within a pattern of 5n, E qualifies (2n <= 5n) and
        // A does not (10n > 5n). Real values in a complex pencil are ruled out because CHOLMOD
        // would read them as interleaved pairs.
        return m.complex == isComplex<T> && 2 * m.columnStarts[n] <= p.starts[n];
    };
    // Only the view is kept, so the caller's arrays must stay in place as long as the pencil is
    // used.
    if (sparser(a)) p.givenA = a;
    if (e != nullptr && sparser(*e)) p.givenE = *e;
    p.normA = normBound(n, p.starts, p.rows, p.a);
    p.normE = p.identityE ? 1.0 : normBound(n, p.starts, p.rows, p.e);
    if constexpr (!isComplex<T>) p.symmetric = isSymmetric(p);
    return p;
}

namespace {

// Entries (row, column, value) of an n x n matrix in compressed columns, the
// values as doubles (interleaved when complex), conjugate transposed when
// asked.
template <typename T>
void compressColumns(int64_t n, const std::vector<int64_t>& rows,
                     const std::vector<int64_t>& columns, const std::vector<T>& values,
                     bool conjugateTranspose, std::vector<int64_t>& starts,
                     std::vector<int64_t>& rowsOut, std::vector<double>& valuesOut) {
    // Swapping the roles of rows and columns gives the transpose without a second pass.
    const std::vector<int64_t>& from = conjugateTranspose ? columns : rows;
    const std::vector<int64_t>& to = conjugateTranspose ? rows : columns;
    starts.assign(static_cast<size_t>(n + 1), 0);
    // Entries per column, shifted by one, become starts in the running sum: counts 2, 0, 1 give 0,
    // 2, 2, 3.
    for (const int64_t j : to) ++starts[static_cast<size_t>(j + 1)];
    for (int64_t j = 0; j < n; ++j) starts[j + 1] += starts[j];
    std::vector<int64_t> next(starts.begin(), starts.end() - 1);
    constexpr size_t width = isComplex<T> ? 2 : 1;
    rowsOut.resize(from.size());
    valuesOut.resize(from.size() * width);
    for (size_t k = 0; k < from.size(); ++k) {
        // Entries keep their input order within a column, so rows may be unsorted, and repeated
        // entries are not merged. makePencil copes with both.
        const int64_t slot = next[to[k]]++;
        rowsOut[slot] = from[k];
        const T value = conjugateTranspose ? conjugate(values[k]) : values[k];
        if constexpr (isComplex<T>) {
            valuesOut[2 * slot] = value.real();
            valuesOut[2 * slot + 1] = value.imag();
        } else {
            valuesOut[slot] = value;
        }
    }
}

}  // namespace

// The view points into this object's own vectors, so the object must outlive it and every pencil
// that keeps it.
template <typename T>
SparseMatrixView SecondOrderParts<T>::a() const {
    return SparseMatrixView{2 * m,        2 * m,          aStarts.data(),
                            aRows.data(), aValues.data(), isComplex<T>};
}

template <typename T>
SparseMatrixView SecondOrderParts<T>::e() const {
    return SparseMatrixView{2 * m,        2 * m,          eStarts.data(),
                            eRows.data(), eValues.data(), isComplex<T>};
}

template <typename T>
std::shared_ptr<const SecondOrderParts<T>> makeSecondOrderParts(const SparseMatrixView& mass,
                                                                const SparseMatrixView& damping,
                                                                const SparseMatrixView& stiffness,
                                                                bool transposed) {
    auto parts = std::make_shared<SecondOrderParts<T>>();
    const int64_t m = mass.columns;
    parts->m = m;
    parts->transposed = transposed;
    const SparseMatrixView* matrices[3] = {&mass, &damping, &stiffness};
    // The union of the three patterns, column by column.
    std::vector<int64_t> mark(static_cast<size_t>(m), -1), position(static_cast<size_t>(m));
    parts->starts.assign(static_cast<size_t>(m + 1), 0);
    for (int64_t j = 0; j < m; ++j) {
        const size_t first = parts->rows.size();
        for (const SparseMatrixView* x : matrices) {
            for (int64_t k = x->columnStarts[j]; k < x->columnStarts[j + 1]; ++k) {
                const int64_t i = x->rowIndices[k];
                if (mark[i] != j) {
                    mark[i] = j;
                    parts->rows.push_back(i);
                }
            }
        }
        std::sort(parts->rows.begin() + static_cast<std::ptrdiff_t>(first), parts->rows.end());
        parts->starts[j + 1] = static_cast<int64_t>(parts->rows.size());
    }
    std::vector<T>* values[3] = {&parts->mass, &parts->damping, &parts->stiffness};
    // All three get a slot for each entry of the union, zero where a matrix has none, so one index
    // k addresses the same position in all of them.
    for (std::vector<T>* v : values) v->assign(parts->rows.size(), T(0.0));
    for (int64_t j = 0; j < m; ++j) {
        for (int64_t k = parts->starts[j]; k < parts->starts[j + 1]; ++k) {
            position[parts->rows[k]] = k;
        }
        for (int which = 0; which < 3; ++which) {
            const SparseMatrixView& x = *matrices[which];
            for (int64_t k = x.columnStarts[j]; k < x.columnStarts[j + 1]; ++k) {
                (*values[which])[position[x.rowIndices[k]]] += valueAt<T>(x, k);
            }
        }
    }
    // A = [0 I; -K -D] and E = blkdiag(I, M) as entries.
    std::vector<int64_t> ar, ac, er, ec;
    std::vector<T> av, ev;
    // For m = 1 with M = 2, D = 3 and K = 5 this yields A = [0 1; -5 -3] and E = [1 0; 0 2].
    // Entries that are zero in one matrix but lie in the union are stored too.
    for (int64_t j = 0; j < m; ++j) {
        ar.push_back(j);
        ac.push_back(m + j);
        av.push_back(T(1.0));
        er.push_back(j);
        ec.push_back(j);
        ev.push_back(T(1.0));
        for (int64_t k = parts->starts[j]; k < parts->starts[j + 1]; ++k) {
            const int64_t i = parts->rows[k];
            ar.push_back(m + i);
            ac.push_back(j);
            av.push_back(-parts->stiffness[k]);
            ar.push_back(m + i);
            ac.push_back(m + j);
            av.push_back(-parts->damping[k]);
            er.push_back(m + i);
            ec.push_back(m + j);
            ev.push_back(parts->mass[k]);
        }
    }
    // Only the first-order matrices are transposed; mass, damping and stiffness stay as given, so
    // code using them must look at the transposed flag.
    compressColumns(2 * m, ar, ac, av, transposed, parts->aStarts, parts->aRows, parts->aValues);
    compressColumns(2 * m, er, ec, ev, transposed, parts->eStarts, parts->eRows, parts->eValues);
    return parts;
}

template std::shared_ptr<const SecondOrderParts<double>> makeSecondOrderParts<double>(
    const SparseMatrixView&, const SparseMatrixView&, const SparseMatrixView&, bool);
template std::shared_ptr<const SecondOrderParts<dcomplex>> makeSecondOrderParts<dcomplex>(
    const SparseMatrixView&, const SparseMatrixView&, const SparseMatrixView&, bool);
template struct SecondOrderParts<double>;
template struct SecondOrderParts<dcomplex>;

template struct Pencil<double>;
template struct Pencil<dcomplex>;
// Instantiating the struct does not instantiate its member templates, so each is listed. Complex
// data with double output is absent because the static_assert in shiftedValues rejects it.
template void Pencil<double>::shiftedValues(dcomplex, double*) const;
template void Pencil<double>::shiftedValues(dcomplex, dcomplex*) const;
template void Pencil<dcomplex>::shiftedValues(dcomplex, dcomplex*) const;
template Pencil<double> makePencil(char, const SparseMatrixView&, const SparseMatrixView*,
                                   cholmod_common*);
template Pencil<dcomplex> makePencil(char, const SparseMatrixView&, const SparseMatrixView*,
                                     cholmod_common*);
