/*
 * Runs one helper process on a batch that its caller laid out in shared memory. It maps the
 * descriptor, checks the header, loads the module and waits until the problems' views are ready.
 * Then it joins the common deal, solves what it draws and unmaps. A test setting from the
 * environment can make it kill itself at a chosen problem.
 */
#include "batch/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "batch/dealing.h"
#include "batch/shared_batch.h"

namespace {

// Problem killAt and the file whose creation claims the kill, or none
// (see gramcholBatchServe).
int64_t killAt = -1;
std::string killClaim;

void readTestKill() {
    const char* text = std::getenv("GRAMCHOL_BATCH_TEST_KILL");
    if (!text) return;
    char* end = nullptr;
    const long long problem = std::strtoll(text, &end, 10);
    // Accepts "7" and "7 PATH"; ignores "x", "-1", "7x" and "7 " with nothing after the space.
    if (end == text || problem < 0 || (*end != '\0' && (*end != ' ' || end[1] == '\0'))) return;
    killAt = problem;
    killClaim = *end == ' ' ? end + 1 : "";
}

void killIfClaimed(int64_t problem) {
    if (problem != killAt) return;
    if (!killClaim.empty()) {
        // O_EXCL lets just one process create the file, even when several reach the problem
        // together.
        const int claim = open(killClaim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (claim < 0) return;  // an earlier helper was killed there
        close(claim);
    }
    raise(SIGKILL);
}

}  // namespace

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
        // Read before the wait, so that a later change shows that the caller has exited; the loop
        // then ends with a null module and the status stays 2.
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
            readTestKill();
            Dealing dealing{&header->finished, &header->solvedByHelpers};
            if (killAt >= 0) dealing.starting = killIfClaimed;
            solveDealt(module, header->domain, deal, table, dealing);
            status = 0;
        }
    }
    munmap(base, bytes);
    return status;
}
