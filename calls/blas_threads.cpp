#include "calls/blas_threads.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using GetInt = int (*)();
using SetInt = void (*)(int);

// What a library that provides BLAS or LAPACK routines is, from the folder
// Debian's alternatives keep it in, or else from its own symbols.
int32_t kindOfProvider(const std::string& path, void* library) {
    char resolved[PATH_MAX];
    const std::string file = realpath(path.c_str(), resolved) ? resolved : path;
    const size_t slash = file.rfind('/');
    const size_t parent = slash == std::string::npos ? 0 : file.rfind('/', slash - 1);
    const std::string folder =
        slash == std::string::npos ? "" : file.substr(parent + 1, slash - parent - 1);
    if (folder == "blas" || folder == "lapack") return GRAMCHOL_BLAS_REFERENCE;
    if (folder.rfind("blis-", 0) == 0) return GRAMCHOL_BLAS_BLIS;
    if (const auto parallel = reinterpret_cast<GetInt>(dlsym(library, "openblas_get_parallel"))) {
        switch (parallel()) {  // 0 sequential, 1 pthreads, 2 OpenMP
            case 0:
                return GRAMCHOL_BLAS_OPENBLAS_SERIAL;
            case 1:
                return GRAMCHOL_BLAS_OPENBLAS_PTHREADS;
            default:
                return GRAMCHOL_BLAS_OPENBLAS_OPENMP;
        }
    }
    if (dlsym(library, "bli_info_get_version_str")) return GRAMCHOL_BLAS_BLIS;
    if (dlsym(library, "MKL_Get_Max_Threads")) return GRAMCHOL_BLAS_MKL;
    return GRAMCHOL_BLAS_UNKNOWN;
}

// What the process's loaded libraries say about its BLAS and LAPACK. Every
// loaded object is asked, so that each library that provides DGEMM or DGEES
// is found whatever name it was loaded by (libblas.so.3, liblapack.so.3,
// libopenblas.so.0), and a second one beside it is seen too.
struct Blas {
    unsigned long long loaded;       // objects loaded into the process when asked
    std::vector<SetInt> setThreads;  // one per distinct OpenBLAS
    GetInt getThreads = nullptr;
    std::vector<std::string> providers;        // the files providing DGEMM or DGEES
    int32_t blasKind = GRAMCHOL_BLAS_UNKNOWN;  // of the first that provides DGEMM
    bool blasFound = false;
    bool openBlasSerial = false, openBlasOpenMp = false, allKnownThreadSafe = true;

    explicit Blas(unsigned long long loadedObjects) : loaded(loadedObjects) {
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* self) {
                if (info->dlpi_name && info->dlpi_name[0])
                    static_cast<Blas*>(self)->look(info->dlpi_name);
                return 0;
            },
            this);
        if (providers.empty()) allKnownThreadSafe = false;
    }

    void look(const char* name) {
        void* library = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
        if (!library) return;
        const auto set = reinterpret_cast<SetInt>(dlsym(library, "openblas_set_num_threads"));
        const auto get = reinterpret_cast<GetInt>(dlsym(library, "openblas_get_num_threads"));
        if (set && get) {
            bool known = false;
            for (SetInt s : setThreads) known |= s == set;
            if (!known) setThreads.push_back(set);
            if (!getThreads) getThreads = get;
        }
        // An OpenBLAS anywhere, serial or not, whether or not it provides
        // the routines the module binds to.
        const int32_t own = kindOfProvider(name, library);
        openBlasSerial |= own == GRAMCHOL_BLAS_OPENBLAS_SERIAL;
        openBlasOpenMp |= own == GRAMCHOL_BLAS_OPENBLAS_OPENMP;
        for (const char* routine : {"dgemm_", "dgees_"}) {
            Dl_info info;
            void* symbol = dlsym(library, routine);
            if (!symbol || !dladdr(symbol, &info) || !info.dli_fname) continue;
            const std::string provider = info.dli_fname;
            bool seen = false;
            for (const std::string& p : providers) seen |= p == provider;
            if (seen) continue;
            providers.push_back(provider);
            void* defining = dlopen(provider.c_str(), RTLD_LAZY | RTLD_NOLOAD);
            const int32_t kind = kindOfProvider(provider, defining ? defining : library);
            if (defining) dlclose(defining);
            allKnownThreadSafe &=
                kind != GRAMCHOL_BLAS_UNKNOWN && kind != GRAMCHOL_BLAS_OPENBLAS_SERIAL;
            if (!blasFound && std::strcmp(routine, "dgemm_") == 0) {
                blasKind = kind;
                blasFound = true;
            }
        }
        dlclose(library);  // still loaded by whoever loaded it
    }

    int32_t kind() const { return openBlasSerial ? GRAMCHOL_BLAS_OPENBLAS_SERIAL : blasKind; }
    // A serial OpenBLAS anywhere in the process makes every call unsafe (it
    // shares its buffers without a lock); otherwise every library providing
    // the module's BLAS and LAPACK must be known to be thread-safe.
    bool threadSafe() const { return !openBlasSerial && allKnownThreadSafe; }
};

// The number of objects loaded into the process so far (it never
// decreases), from the loader's first entry alone.
unsigned long long loadedObjects() {
    unsigned long long adds = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            *static_cast<unsigned long long*>(out) = info->dlpi_adds;
            return 1;
        },
        &adds);
    return adds;
}

// Asked again whenever objects were loaded since, so that asking before the
// module (and with it the BLAS) is loaded does no harm. Earlier answers are
// kept, and reachable, for a caller may still hold one.
const Blas& blas() {
    static std::atomic<const Blas*> current{nullptr};
    static std::mutex asking;
    static std::vector<const Blas*>* const earlier = new std::vector<const Blas*>;
    const unsigned long long loaded = loadedObjects();
    const Blas* answer = current.load(std::memory_order_acquire);
    if (answer && answer->loaded == loaded) return *answer;
    std::lock_guard<std::mutex> lock(asking);
    answer = current.load(std::memory_order_acquire);
    if (!answer || answer->loaded != loaded) {
        if (answer) earlier->push_back(answer);
        answer = new Blas(loaded);
        current.store(answer, std::memory_order_release);
    }
    return *answer;
}

std::mutex& usersMutex() {
    static std::mutex m;
    return m;
}
int users = 0;
int savedThreads = 1;

}  // namespace

extern "C" {

int32_t gramcholBlasKind(void) { return blas().kind(); }

int32_t gramcholBlasIsThreadSafe(void) { return blas().threadSafe() ? 1 : 0; }

int32_t gramcholBlasThreads(void) { return blas().getThreads ? blas().getThreads() : 0; }

int32_t gramcholSetBlasThreads(int32_t count) {
    if (count < 1 || blas().setThreads.empty()) return -1;
    for (SetInt set : blas().setThreads) set(count);
    return 0;
}

}  // extern "C"

namespace calls {

OneBlasThread::OneBlasThread(bool active) : active_(active && !blas().setThreads.empty()) {
    if (!active_) return;
    std::lock_guard<std::mutex> lock(usersMutex());
    if (users++ == 0) {
        savedThreads = gramcholBlasThreads();
        gramcholSetBlasThreads(1);
    }
}

OneBlasThread::~OneBlasThread() {
    if (!active_) return;
    std::lock_guard<std::mutex> lock(usersMutex());
    if (--users == 0) gramcholSetBlasThreads(savedThreads);
}

void useOneBlasThreadOnThisThread() {
    if (blas().openBlasOpenMp) gramcholSetBlasThreads(1);
}

std::unique_lock<std::mutex> lockUnlessBlasIsThreadSafe(bool threadSafe) {
    static std::mutex calls;
    if (threadSafe) return {};
    return std::unique_lock<std::mutex>(calls);
}

}  // namespace calls
