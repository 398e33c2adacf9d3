#include "batch/worker_process.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "batch/dealing.h"
#include "batch/shared_batch.h"

int32_t gramcholBatchServe(int fd, const char* modulePath) {
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(sizeof(SharedHeader))) return 2;
    const uint64_t bytes = static_cast<uint64_t>(info.st_size);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return 2;
    char* base = static_cast<char*>(p);
    auto* header = reinterpret_cast<SharedHeader*>(base);
    int32_t status = 2;
    if (header->magic == kSharedMagic && header->bytes == bytes) {
        TvModule* module = tvLoadModule(modulePath);
        const pid_t parent = getppid();
        while (module && header->ready.load(std::memory_order_acquire) == 0) {
            if (getppid() != parent) module = nullptr;  // the caller is gone
            usleep(50);
        }
        if (module) {
            gramcholSetBlasThreads(1);
            ReportTable table = sharedReportTable(base);
            header->joined.fetch_add(1, std::memory_order_relaxed);
            Deal deal = sharedRound(base);
            deal.caller = parent;
            solveDealt(module, header->domain, deal, table,
                       Dealing{&header->finished, &header->solvedByHelpers});
            status = 0;
        }
    }
    munmap(base, bytes);
    return status;
}
