/*
 * Computes Hermitian eigenvalue decompositions and QR factorisations in place, for real and
 * complex data. Each function calls its LAPACK routine twice: first with workspace lengths of -1,
 * which only reports the sizes it wants, then with arrays of those sizes to do the work. Workspace
 * lives for one call, so no state is shared between calls.
 */
#include "level3/kernels.h"

#include <algorithm>
#include <vector>

namespace level3::kernels {

// The contents of g are lost even without vectors: the reduction overwrites the given triangle.
int hermitianEigen(int m, double* g, int ldg, double* w, bool vectors) {
    const char* job = vectors ? "V" : "N";
    int info = 0, lwork = -1, liwork = -1, iworkQuery = 0;
    double workQuery = 0.0;
    dsyevd(job, "U", &m, g, &ldg, w, &workQuery, &lwork, &iworkQuery, &liwork, &info);
    // A rejected argument shows up here, before the reported sizes are used.
    if (info != 0) return info;
    lwork = std::max(1, static_cast<int>(workQuery));
    liwork = std::max(1, iworkQuery);
    std::vector<double> work(lwork);
    std::vector<int> iwork(liwork);
    dsyevd(job, "U", &m, g, &ldg, w, work.data(), &lwork, iwork.data(), &liwork, &info);
    return info;
}

int hermitianEigen(int m, dcomplex* g, int ldg, double* w, bool vectors) {
    const char* job = vectors ? "V" : "N";
    int info = 0, lwork = -1, lrwork = -1, liwork = -1, iworkQuery = 0;
    dcomplex workQuery = 0.0;
    double rworkQuery = 0.0;
    zheevd(job, "U", &m, g, &ldg, w, &workQuery, &lwork, &rworkQuery, &lrwork, &iworkQuery, &liwork,
           &info);
    if (info != 0) return info;
    lwork = std::max(1, static_cast<int>(workQuery.real()));
    lrwork = std::max(1, static_cast<int>(rworkQuery));
    liwork = std::max(1, iworkQuery);
    // The slack is allocated but not included in lwork or lrwork, so LAPACK still sees the lengths
    // it asked for.
    std::vector<dcomplex> work(lwork + readSlack);
    std::vector<double> rwork(lrwork + readSlack);
    std::vector<int> iwork(liwork);
    zheevd(job, "U", &m, g, &ldg, w, work.data(), &lwork, rwork.data(), &lrwork, iwork.data(),
           &liwork, &info);
    return info;
}

// The reflector scalars in tau are dropped on return, so callers can use R but cannot rebuild Q
// from what stays below the diagonal.
int qr(int m, int n, double* a, int lda) {
    const int k = std::min(m, n);
    // An empty matrix has no reflectors and counts as success; a 6 x 4 one has 4.
    if (k == 0) return 0;
    std::vector<double> tau(k);
    int info = 0, lwork = -1;
    double query = 0.0;
    dgeqrf_(&m, &n, a, &lda, tau.data(), &query, &lwork, &info);
    lwork = std::max(1, static_cast<int>(query));
    std::vector<double> work(lwork);
    dgeqrf_(&m, &n, a, &lda, tau.data(), work.data(), &lwork, &info);
    return info;
}

int qr(int m, int n, dcomplex* a, int lda) {
    const int k = std::min(m, n);
    if (k == 0) return 0;
    std::vector<dcomplex> tau(k);
    int info = 0, lwork = -1;
    dcomplex query = 0.0;
    zgeqrf_(&m, &n, a, &lda, tau.data(), &query, &lwork, &info);
    // The complex routine reports its size in the real part.
    lwork = std::max(1, static_cast<int>(query.real()));
    std::vector<dcomplex> work(lwork);
    zgeqrf_(&m, &n, a, &lda, tau.data(), work.data(), &lwork, &info);
    return info;
}

}  // namespace level3::kernels
