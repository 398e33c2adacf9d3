// Writing the result: atomic replacement, links, pipes, descriptors, and
// targets the user may not write.
#include "cli/output_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "tests/cli/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

TEST_F(FileTest, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    const fs::path path = folder / "U.mtx";
    const mode_t mask = umask(022);
    writeFileAtomically(path.string(), "old content\n");
    struct stat status {};
    ASSERT_EQ(0, stat(path.c_str(), &status));
    EXPECT_EQ(0644u, status.st_mode & 07777);
    // A file it replaces keeps its mode.
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    writeFileAtomically(path.string(), "new");
    umask(mask);
    EXPECT_EQ("new", read(path));
    EXPECT_EQ(1u, entries());
    ASSERT_EQ(0, stat(path.c_str(), &status));
    EXPECT_EQ(0640u, status.st_mode & 07777);
}

// -o: regular files are replaced keeping their mode, links are followed to
// their targets, pipes are written in place, and open descriptors by name.
TEST_F(FileTest, OutputGoesWhereThePathLeads) {
    const fs::path file = folder / "U.mtx";
    writeFileAtomically(file.string(), "old\n");
    ASSERT_EQ(0, chmod(file.c_str(), 0600));
    writeOutputFile(file.string(), "first\n");
    EXPECT_EQ("first\n", read(file));
    struct stat status {};
    ASSERT_EQ(0, stat(file.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 07777);

    // A chain of links, relative and absolute, ends at the file.
    fs::create_directory(folder / "links");
    fs::create_symlink("../U.mtx", folder / "links" / "relative");
    fs::create_symlink(folder / "links" / "relative", folder / "absolute");
    writeOutputFile((folder / "absolute").string(), "through links\n");
    EXPECT_TRUE(fs::is_symlink(folder / "absolute"));
    EXPECT_TRUE(fs::is_symlink(folder / "links" / "relative"));
    EXPECT_EQ("through links\n", read(file));
    ASSERT_EQ(0, stat(file.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 07777);

    // A dangling link makes its target.
    fs::create_symlink("new.mtx", folder / "dangling");
    writeOutputFile((folder / "dangling").string(), "made\n");
    EXPECT_TRUE(fs::is_symlink(folder / "dangling"));
    EXPECT_EQ("made\n", read(folder / "new.mtx"));

    // A pipe stays a pipe and its reader gets the content.
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    std::string received;
    const pid_t reader = fork();
    ASSERT_LE(0, reader);
    if (reader == 0) {
        std::ifstream in(fifo, std::ios::binary);
        std::ofstream(folder / "received", std::ios::binary) << in.rdbuf();
        _exit(0);
    }
    writeOutputFile(fifo.string(), "piped\n");
    int exited = 0;
    waitpid(reader, &exited, 0);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ("piped\n", read(folder / "received"));

    // An open descriptor by name, here one on a file of ours.
    const fs::path sink = folder / "sink";
    const int fd = open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_LE(0, fd);
    for (const std::string& name :
         {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
        writeOutputFile(name, name + "\n");
    }
    close(fd);
    EXPECT_EQ("/dev/fd/" + std::to_string(fd) + "\n/proc/self/fd/" + std::to_string(fd) + "\n",
              read(sink));

    // A folder is refused, and a link loop too.
    for (const fs::path& refused : {folder / "links", folder / "loop"}) {
        if (refused.filename() == "loop") fs::create_symlink("loop", refused);
        SCOPED_TRACE(refused);
        EXPECT_THROW(writeOutputFile(refused.string(), "x"), MatrixFileError);
    }
}

TEST_F(FileTest, FailedWriteLeavesNothing) {
    const std::string inMissingFolder = (folder / "no" / "U.mtx").string();
    EXPECT_THROW(writeFileAtomically(inMissingFolder, "x"), MatrixFileError);
    // A folder in the way of the rename.
    fs::create_directory(folder / "taken");
    EXPECT_THROW(writeFileAtomically((folder / "taken").string(), "x"), MatrixFileError);
    EXPECT_EQ(1u, entries());
}

// A file the user may not write is refused and kept, as a shell redirection
// would refuse it (the rename alone needs only the folder's permission),
// named directly and through a link. Run as a user other than root: as root,
// in a child that has become the user nobody.
TEST_F(FileTest, RefusesAFileTheUserMayNotWrite) {
    const fs::path target = folder / "ro.mtx";
    writeFileAtomically(target.string(), "kept\n");
    fs::create_symlink("ro.mtx", folder / "link");
    ASSERT_EQ(0, chmod(target.c_str(), 0444));
    const bool root = geteuid() == 0;
    constexpr uid_t nobody = 65534;
    if (root) {
        ASSERT_EQ(0, chown(folder.c_str(), nobody, nobody));
        ASSERT_EQ(0, chown(target.c_str(), nobody, nobody));
    }
    for (const fs::path& named : {target, folder / "link"}) {
        SCOPED_TRACE(named);
        const pid_t child = fork();
        ASSERT_LE(0, child);
        if (child == 0) {
            if (root && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
                _exit(3);
            try {
                writeOutputFile(named.string(), "new\n");
                _exit(1);
            } catch (const MatrixFileError& error) {
                _exit(error.what() == target.string() + ": cannot write: Permission denied" ? 0
                                                                                            : 2);
            }
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "1: written, 2: another message, 3: no user nobody";
        EXPECT_EQ("kept\n", read(target));
        EXPECT_EQ(2u, entries());
    }
    // Root may write it, as with a redirection; the file keeps its mode.
    if (root) {
        writeOutputFile(target.string(), "new\n");
        EXPECT_EQ("new\n", read(target));
        struct stat status {};
        ASSERT_EQ(0, stat(target.c_str(), &status));
        EXPECT_EQ(0444u, status.st_mode & 07777);
    }
}

// Content made piece by piece that fails part way, by the writer's own error
// or by the file system's (a file size limit), leaves the target's old
// content and no temporary file; a device that fills up is an error too.
TEST_F(FileTest, ContentThatFailsPartWayLeavesTheOldFile) {
    const fs::path target = folder / "U.mtx";
    writeFileAtomically(target.string(), "old\n");
    const std::string piece(size_t(1) << 20, 'x');
    const auto megabytes = [&piece](int count, bool failAtEnd) {
        return [&piece, count, failAtEnd](ByteSink& sink) {
            for (int i = 0; i < count; ++i) sink.write(piece.data(), piece.size());
            if (failAtEnd) throw MatrixFileError("the content failed");
        };
    };
    try {
        writeOutputFile(target.string(), megabytes(2, true));
        ADD_FAILURE() << "no error";
    } catch (const MatrixFileError& error) {
        EXPECT_STREQ("the content failed", error.what());
    }
    EXPECT_EQ("old\n", read(target));
    EXPECT_EQ(1u, entries());

    // Past a file size limit of 1 MiB, in a child.
    const pid_t child = fork();
    ASSERT_LE(0, child);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = {rlim_t(1) << 20, rlim_t(1) << 20};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        try {
            writeOutputFile(target.string(), megabytes(3, false));
            _exit(1);
        } catch (const MatrixFileError& error) {
            _exit(error.what() == target.string() + ": cannot write: File too large" ? 0 : 2);
        }
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: written, 2: another message, 3: no limit";
    EXPECT_EQ("old\n", read(target));
    EXPECT_EQ(1u, entries());

    try {
        writeOutputFile("/dev/full", megabytes(1, false));
        ADD_FAILURE() << "no error";
    } catch (const MatrixFileError& error) {
        EXPECT_STREQ("/dev/full: cannot write: No space left on device", error.what());
    }
}

}  // namespace
