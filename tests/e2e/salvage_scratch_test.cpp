// The scratch copy that salvage and scan make of a stream: bounded however long the stream
// runs, with the search's progress shown, and stopped with a word before its file system is
// full. The copy is nameless, so its blocks are read through the process's descriptor of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "ulba_fixture.h"

namespace {

using SalvageScratch = WriterTest;

// ulba run with TMPDIR set, its standard input from input, standard output dropped and
// standard error into a file.
pid_t start_ulba(const std::vector<std::string>& args, int input, const std::string& directory,
                 const std::string& tmpdir, const std::string& err_path) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(directory.c_str()) != 0) _exit(126);
    int out = open("/dev/null", O_WRONLY);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(126);
    dup2(input, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("TMPDIR", tmpdir.c_str(), 1);
    setenv("TZ", "UTC", 1);
    std::vector<char*> argv{const_cast<char*>(ULBA_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(ULBA_BINARY, argv.data());
    _exit(127);
}

// A pipe that /dev/zero is copied into by a child of its own: its reading end, and the child.
int endless_pipe(pid_t* writer) {
    int ends[2];
    if (pipe(ends) != 0) return -1;
    *writer = fork();
    if (*writer == 0) {
        dup2(ends[1], 1);
        close(ends[0]);
        close(ends[1]);
        execl("/bin/cat", "cat", "/dev/zero", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    return ends[0];
}

// The size and the allocated bytes of the process's open file in directory (its scratch copy),
// or false when it has none open there now.
bool scratch_of(pid_t pid, const std::string& directory, uint64_t* size, uint64_t* allocated) {
    for (int fd = 3; fd < 64; ++fd) {
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        char target[4096];
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = 0;
        if (std::string(target).rfind(directory + "/", 0) != 0) continue;
        struct stat status;
        if (stat(link.c_str(), &status) != 0) continue;
        *size = static_cast<uint64_t>(status.st_size);
        *allocated = static_cast<uint64_t>(status.st_blocks) * 512;
        return true;
    }
    return false;
}

std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The most megabytes a progress line says were read ("\r\x1b[K2543.3 MB  662.3 MB/s  ..."); the
// last line is cleared when the run stops.
double most_progress_megabytes(const std::string& err) {
    double most = -1;
    for (size_t line = err.find("\r\x1b[K"); line != std::string::npos; line = err.find("\r\x1b[K", line + 1)) {
        double megabytes = -1;
        char unit[8] = "";
        if (std::sscanf(err.c_str() + line + 4, "%lf %7s", &megabytes, unit) != 2) continue;
        if (std::string(unit) == "kB") megabytes /= 1e3;
        else if (std::string(unit) != "MB") continue;
        most = std::max(most, megabytes);
    }
    return most;
}

// The search through a stream that never ends (/dev/zero, named and through a pipe) keeps its
// scratch copy at a few megabytes while it copies gigabytes, shows how far it has got, and
// leaves nothing behind when it is stopped. Before, the copy took every byte: 1 GB a second.
TEST_F(SalvageScratch, AnEndlessStreamKeepsItsCopyBounded) {
    const std::string tmpdir = path("scratch");
    ASSERT_EQ(mkdir(tmpdir.c_str(), 0700), 0);
    // Kept: the 64 MiB read past the length field before the walk begins (so that a stream's
    // length is known when it ends by then), given back as the walk goes on, and then the
    // search's window and what is not yet given back (16 MiB), in whole megabytes.
    constexpr uint64_t BOUND = uint64_t{96} << 20;
    pid_t writer = -1;
    int piped = endless_pipe(&writer);
    ASSERT_GE(piped, 0);
    int zero = open("/dev/zero", O_RDONLY);
    ASSERT_GE(zero, 0);
    const struct {
        const char* label;
        std::vector<std::string> args;
        int input;
    } runs[] = {
        {"scan of a device that never ends", {"scan", "--progress", "/dev/zero"}, zero},
        {"salvage of a pipe that never ends", {"t", "--salvage", "--progress", "-"}, piped},
    };
    struct Watched {
        pid_t pid;
        std::string err_path;
        uint64_t most_allocated = 0;
        uint64_t last_size = 0;
        int samples = 0;
    };
    std::vector<Watched> watched;
    for (size_t i = 0; i < std::size(runs); ++i) {
        std::string err_path = path("err" + std::to_string(i) + ".txt");
        watched.push_back({start_ulba(runs[i].args, runs[i].input, dir, tmpdir, err_path), err_path});
    }
    close(piped);
    close(zero);
    // 20 s, looked at four times a second, and on (for two minutes at most: ThreadSanitizer on a
    // loaded machine copied 400 MB in a minute) until each copy is four times past the bound.
    auto far_enough = [&] {
        for (const Watched& run : watched)
            if (run.last_size <= 4 * BOUND) return false;
        return true;
    };
    for (int tick = 0; tick < 80 || (tick < 480 && !far_enough()); ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        for (Watched& run : watched) {
            uint64_t size = 0, allocated = 0;
            if (!scratch_of(run.pid, tmpdir, &size, &allocated)) continue;
            run.most_allocated = std::max(run.most_allocated, allocated);
            run.last_size = std::max(run.last_size, size);
            ++run.samples;
        }
    }
    for (Watched& run : watched) kill(run.pid, SIGINT);
    kill(writer, SIGTERM);
    waitpid(writer, nullptr, 0);
    for (size_t i = 0; i < watched.size(); ++i) {
        SCOPED_TRACE(runs[i].label);
        int status = 0;
        ASSERT_EQ(waitpid(watched[i].pid, &status, 0), watched[i].pid);
        // Still going when stopped: an endless stream has no end to reach.
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 130)) << status;
        EXPECT_GT(watched[i].samples, 40);
        EXPECT_LT(watched[i].most_allocated, BOUND);
        // The copy went on far past what it keeps: the bound is not the stream's length.
        EXPECT_GT(watched[i].last_size, 4 * BOUND);
        double shown = most_progress_megabytes(text_of(watched[i].err_path));
        EXPECT_GT(shown, 4 * BOUND / 1e6) << text_of(watched[i].err_path).substr(0, 300);
    }
    EXPECT_EQ(directory_names(tmpdir), std::vector<std::string>{});
}

// A stream whose length field asks for 2 GiB read into a small file system: the copy stops
// before under 5% of it is free, says where and why, and gives its room back.
TEST_F(SalvageScratch, TheCopyStopsBeforeItsFileSystemIsFull) {
    if (geteuid() != 0) GTEST_SKIP() << "a small file system of its own needs root to be mounted";
    const std::string small = path("small");
    ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    struct statvfs before;
    ASSERT_EQ(statvfs(small.c_str(), &before), 0);
    const uint64_t size = uint64_t{before.f_blocks} * before.f_frsize;

    // 4 bytes of header saying 2 GiB, then zeros.
    const std::string err_path = path("err.txt");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    pid_t writer = fork();
    if (writer == 0) {
        dup2(ends[1], 1);
        close(ends[0]);
        close(ends[1]);
        execl("/bin/sh", "sh", "-c", "printf '\\377\\377\\377\\177'; exec cat /dev/zero",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ends[1]);
    pid_t pid = start_ulba({"t", "--salvage", "-"}, ends[0], dir, small, err_path);
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    kill(writer, SIGTERM);
    waitpid(writer, nullptr, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::string err = text_of(err_path);
    const std::string head = "ulba: standard input: cannot write: the stream's scratch copy in '" + small +
                             "' (TMPDIR) stops at ";
    const std::string tail = " bytes: its file system is down to 5% free\n";
    ASSERT_EQ(err.substr(0, head.size()), head) << err;
    ASSERT_GT(err.size(), head.size() + tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    unsigned long long stopped_at = std::stoull(err.substr(head.size()));
    // It used the room there was, down to the share it leaves.
    EXPECT_GT(stopped_at, size / 2);
    EXPECT_LT(stopped_at, size - size / 20);
    struct statvfs after;
    ASSERT_EQ(statvfs(small.c_str(), &after), 0);
    EXPECT_EQ(after.f_bfree, before.f_bfree);
    EXPECT_EQ(directory_names(small), std::vector<std::string>{});
}

}  // namespace
