// The helper processes of a batch: the program gramchol_batch_worker beside
// the batch library, started afresh (nothing is forked from the caller),
// each given the shared batch's memory file and the module's path.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The helper program's path, or "" when it is not beside the library.
std::string workerProgram();

// Helpers started by a thread of their own, so that the calling process
// starts solving at once. Each is watched through a pidfd, which tells when
// it ended whatever the caller does with SIGCHLD and cannot name another
// process once it has.
class Helpers {
  public:
    // Starts up to count helpers of program on the memory file fd.
    Helpers(const std::string& program, const char* modulePath, int fd, int64_t count);
    Helpers(const Helpers&) = delete;
    Helpers& operator=(const Helpers&) = delete;
    // Ends the helpers still running (they hold no problem once every
    // problem is finished or they are no longer wanted) and reaps them.
    ~Helpers();

    // Stops starting more; the number started.
    int32_t started();
    // Waits until done() holds or every helper started has ended.
    void waitUntil(const std::function<bool()>& done);

  private:
    struct Helper {
        pid_t pid;
        int pidfd;  // -1 where the system has none to give
        bool ended;
    };

    bool start();
    void stopStarting();

    std::string program_;
    const char* modulePath_;
    std::string fdText_;
    std::vector<std::string> environment_;
    std::vector<char*> envp_;
    posix_spawn_file_actions_t actions_;
    int moved_ = -1;
    std::mutex mutex_;
    std::vector<Helper> helpers_;
    std::thread starter_;
    std::atomic<bool> stop_{false}, startingDone_{false};
};
