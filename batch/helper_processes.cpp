#include "batch/helper_processes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "batch/gramchol_batch.h"

namespace {

// The descriptor number the helper finds the memory file at.
constexpr int kWorkerFd = 3;

// The caller's environment with one BLAS thread.
std::vector<std::string> workerEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, "OPENBLAS_NUM_THREADS=", 21) != 0 &&
            std::strncmp(*entry, "OMP_NUM_THREADS=", 16) != 0)
            environment.emplace_back(*entry);
    }
    environment.emplace_back("OPENBLAS_NUM_THREADS=1");
    environment.emplace_back("OMP_NUM_THREADS=1");
    return environment;
}

// Without a pidfd: whether the helper ended, also for a caller that ignores
// SIGCHLD (the system then reaps children, and waitpid finds none).
bool hasEnded(pid_t pid) {
    int status = 0;
    const pid_t reaped = waitpid(pid, &status, WNOHANG);
    return reaped == pid || (reaped < 0 && errno == ECHILD && kill(pid, 0) != 0);
}

}  // namespace

std::string workerProgram() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&gramcholSolveMany), &info) || !info.dli_fname) return "";
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
           "/gramchol_batch_worker";
    return access(path.c_str(), X_OK) == 0 ? path : "";
}

Helpers::Helpers(const std::string& program, const char* modulePath, int fd, int64_t count)
    : program_(program),
      modulePath_(modulePath),
      fdText_(std::to_string(kWorkerFd)),
      environment_(workerEnvironment()) {
    for (const std::string& entry : environment_) envp_.push_back(const_cast<char*>(entry.c_str()));
    envp_.push_back(nullptr);
    posix_spawn_file_actions_init(&actions_);
    // dup2 onto another number clears close-on-exec on the copy.
    if (fd == kWorkerFd) fd = moved_ = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (fd < 0 || posix_spawn_file_actions_adddup2(&actions_, fd, kWorkerFd) != 0) {
        startingDone_.store(true);
        return;
    }
    try {
        starter_ = std::thread([this, count] {
            for (int64_t h = 0; h < count && !stop_.load(std::memory_order_relaxed); ++h)
                if (!start()) break;
            startingDone_.store(true);
        });
    } catch (const std::exception&) {
        startingDone_.store(true);  // none then: the calling process does the work
    }
}

Helpers::~Helpers() {
    stopStarting();
    // All are signalled before any is waited for, so that they end side by
    // side. Without a pidfd a helper is waited for: its number could name
    // another process by now, for a caller that ignores SIGCHLD.
    for (const Helper& helper : helpers_) {
        if (helper.pidfd >= 0) syscall(SYS_pidfd_send_signal, helper.pidfd, SIGKILL, nullptr, 0);
    }
    for (const Helper& helper : helpers_) {
        if (helper.pidfd >= 0) close(helper.pidfd);
        int status = 0;
        while (waitpid(helper.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions_);
    if (moved_ >= 0) close(moved_);
}

int32_t Helpers::started() {
    stopStarting();
    return static_cast<int32_t>(helpers_.size());
}

void Helpers::waitUntil(const std::function<bool()>& done) {
    // Checks done() every 0.1 ms at first, then less often, up to every
    // 2 ms: a long batch costs the waiting thread little processor time, a
    // short one little delay.
    timespec pause = {0, 100000};
    while (!done()) {
        pause.tv_nsec = std::min<long>(2000000, pause.tv_nsec + pause.tv_nsec / 4);
        std::vector<pollfd> watched;
        std::vector<size_t> which;
        bool running = !startingDone_.load();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t h = 0; h < helpers_.size(); ++h) {
                Helper& helper = helpers_[h];
                if (helper.ended) continue;
                if (helper.pidfd >= 0) {
                    watched.push_back({helper.pidfd, POLLIN, 0});
                    which.push_back(h);
                } else {
                    helper.ended = hasEnded(helper.pid);
                    running |= !helper.ended;
                }
            }
        }
        if (watched.empty()) {
            if (!running) return;
            nanosleep(&pause, nullptr);
            continue;
        }
        if (ppoll(watched.data(), watched.size(), &pause, nullptr) < 0 && errno != EINTR) return;
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t k = 0; k < watched.size(); ++k)
            helpers_[which[k]].ended = (watched[k].revents & (POLLIN | POLLHUP)) != 0;
    }
}

bool Helpers::start() {
    char* argv[] = {const_cast<char*>(program_.c_str()), const_cast<char*>(fdText_.c_str()),
                    const_cast<char*>(modulePath_), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program_.c_str(), &actions_, nullptr, argv, envp_.data()) != 0)
        return false;
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    std::lock_guard<std::mutex> lock(mutex_);
    helpers_.push_back({pid, pidfd, false});
    return true;
}

void Helpers::stopStarting() {
    stop_.store(true);
    if (starter_.joinable()) starter_.join();
}
