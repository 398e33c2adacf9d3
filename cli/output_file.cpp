#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

[[noreturn]] void failWriting(const std::string& path, int error) {
    throw MatrixFileError(path + ": cannot write: " + std::strerror(error));
}

// Writes all of content to fd; 0 or the errno of the failure.
int writeAll(int fd, std::string_view content) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
        if (wrote < 0 && errno != EINTR) return errno;
        if (wrote > 0) done += static_cast<size_t>(wrote);
    }
    return 0;
}

// An open descriptor as a sink; name is the file's for messages.
class DescriptorSink : public ByteSink {
  public:
    DescriptorSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    void write(const char* data, size_t size) override {
        const int error = writeAll(fd_, std::string_view(data, size));
        if (error != 0) failWriting(name_, error);
    }

  private:
    int fd_;
    std::string name_;
};

// Writes content to a descriptor that the caller opened and closes, naming
// the file for messages.
void writeToDescriptor(int fd, const std::string& name, const ContentWriter& content) {
    DescriptorSink sink(fd, name);
    content(sink);
}

ContentWriter textWriter(std::string_view text) {
    return [text](ByteSink& sink) { sink.write(text.data(), text.size()); };
}

// The descriptor that /dev/stdout, /dev/stderr, /dev/fd/N or /proc/self/fd/N
// stand for, or -1. These are written as the open descriptors they name: a
// rename over them would replace the link, not reach what it points to.
int descriptorNamed(const std::string& path) {
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        int fd = -1;
        const char* first = path.data() + prefix.size();
        const char* last = path.data() + path.size();
        const auto [end, error] = std::from_chars(first, last, fd);
        if (error == std::errc() && end == last && end != first) return fd;
    }
    return -1;
}

}  // namespace

void writeFileAtomically(const std::string& path, const ContentWriter& content) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) throw MatrixFileError(path + ": not a file name");
    struct stat existing {};
    const bool replacing = stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    // The rename needs only the folder's permission; a file the user may not
    // write is refused here, as opening it for a redirection would be.
    if (replacing) {
        const int probe = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) failWriting(path, errno);
        close(probe);
    }
    std::string temporary = (slash == std::string::npos ? "" : folder) + "." + base + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        throw MatrixFileError(path + ": cannot create a file in " + folder + ": " +
                              std::strerror(errno));
    }
    int error = 0;
    if (replacing) {
        // The owner where that is allowed (as root), then the mode, which a
        // change of owner may have cleared bits of.
        if (existing.st_uid != geteuid() || existing.st_gid != getegid()) {
            [[maybe_unused]] const int ignored = fchown(fd, existing.st_uid, existing.st_gid);
        }
        if (fchmod(fd, existing.st_mode & 07777) != 0) error = errno;
    } else {
        // mkstemp makes the file private; give it the mode a new file would get.
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0666 & ~mask) != 0) error = errno;
    }
    if (error == 0) {
        try {
            writeToDescriptor(fd, path, content);
        } catch (...) {
            close(fd);
            unlink(temporary.c_str());
            throw;
        }
    }
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        failWriting(path, error);
    }
}

void writeFileAtomically(const std::string& path, std::string_view content) {
    writeFileAtomically(path, textWriter(content));
}

void writeOutputFile(const std::string& path, const ContentWriter& content) {
    if (path == "-") {
        writeToDescriptor(1, "standard output", content);
        return;
    }
    // Follow symbolic links to the file they lead to, as writing through them would.
    std::string target = path;
    for (int links = 0;; ++links) {
        const int named = descriptorNamed(target);
        if (named >= 0) {
            writeToDescriptor(named, path, content);
            return;
        }
        struct stat status {};
        if (lstat(target.c_str(), &status) != 0) {
            if (errno == ENOENT) break;  // a new file
            failWriting(path, errno);
        }
        if (!S_ISLNK(status.st_mode)) {
            if (S_ISREG(status.st_mode)) break;
            if (S_ISDIR(status.st_mode)) failWriting(path, EISDIR);
            // A device, a pipe or a socket: written in place.
            const int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0) failWriting(path, errno);
            try {
                writeToDescriptor(fd, path, content);
            } catch (...) {
                close(fd);
                throw;
            }
            if (close(fd) != 0) failWriting(path, errno);
            return;
        }
        if (links == 40) failWriting(path, ELOOP);
        std::string link(static_cast<size_t>(status.st_size > 0 ? status.st_size : 4096) + 1, '\0');
        const ssize_t length = readlink(target.c_str(), link.data(), link.size());
        if (length < 0) failWriting(path, errno);
        if (static_cast<size_t>(length) == link.size()) failWriting(path, ENAMETOOLONG);
        link.resize(static_cast<size_t>(length));
        const size_t slash = target.rfind('/');
        target = link[0] == '/' || slash == std::string::npos ? link
                                                              : target.substr(0, slash + 1) + link;
    }
    writeFileAtomically(target, content);
}

void writeOutputFile(const std::string& path, std::string_view content) {
    writeOutputFile(path, textWriter(content));
}

void expectWritten(std::FILE* stream, const char* name) {
    errno = 0;
    if (std::fflush(stream) != 0 || std::ferror(stream)) {
        const int error = errno;
        throw MatrixFileError(std::string(name) + ": cannot write" +
                              (error != 0 ? std::string(": ") + std::strerror(error) : ""));
    }
}
