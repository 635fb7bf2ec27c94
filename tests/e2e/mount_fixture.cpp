/*
 * Runs ulba mount as a forked child and turns its life into values a test can compare. The child's
 * pid in server links the methods: start_mount sets it and watches mountinfo until the mount
 * stands, and wait_for_end reaps the child, sets server back to -1 and returns its exit status
 * with what it wrote to mount.err. stop_mount unmounts first and then goes through wait_for_end,
 * as TearDown does for a test that stopped early. A server above 0 therefore means a child that
 * has not been reaped.
 */
#include "mount_fixture.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace {

// Where a program is on $PATH, or "".
std::string program_on_path(const char* name) {
    // The directories are tried in order and the first match wins, as in a shell; an unset PATH
    // falls back to the two usual ones.
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "";
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// With -u the call fails while a file in the mount is open. With -uz the mount leaves the tree at
// once and is released when its last user is gone.
int fusermount_unmount(const std::string& mount_point, bool lazy) {
    std::vector<std::string> args = {lazy ? "-uz" : "-u", mount_point};
    ProgramResult r = run_program({program_on_path("fusermount3"), args, "/", {}, false});
    return r.exit_status;
}

}  // namespace

// A path that cannot be resolved, for example one that does not exist, comes back unchanged.
std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The mount point is the fifth field of a mountinfo line: "41 29 0:52 / /tmp/t/mnt ro" gives
// "/tmp/t/mnt".
bool is_mount_point(const std::string& path) {
    const std::string wanted = real_path(path);
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point == wanted) return true;
    }
    return false;
}

// All or nothing: an error in the middle of the file drops the bytes already read, and *error is 0
// only when the end was reached.
std::optional<Bytes> read_whole(const std::string& path, int* error) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    Bytes bytes;
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            *error = errno;
            // Only after errno has been saved, because close can change it.
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    close(fd);
    *error = 0;
    return bytes;
}

// A value over 256 bytes makes getxattr fail and gives "" like a missing one.
std::string attribute(const std::string& path, const std::string& name) {
    char value[256];
    ssize_t n = getxattr(path.c_str(), name.c_str(), value, sizeof value);
    return n < 0 ? std::string() : std::string(value, static_cast<size_t>(n));
}

void MountTest::SetUp() {
    WriterTest::SetUp();
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no usable /dev/fuse (" << std::strerror(errno) << "): FUSE mounts cannot run here";
    if (program_on_path("fusermount3").empty())
        GTEST_SKIP() << "no fusermount3 (Debian's fuse3): mounts cannot be undone here";
    ASSERT_EQ(mkdir(mnt().c_str(), 0755), 0);
}

void MountTest::TearDown() {
    // Never a mount left behind, whatever the test did: lazily detached if it is still busy.
    if (!mnt().empty() && is_mount_point(mnt())) {
        // The lazy unmount is the second choice, for a mount that is still busy.
        if (fusermount_unmount(mnt(), false) != 0) fusermount_unmount(mnt(), true);
    }
    if (server > 0) wait_for_end(30);
    // The base class's teardown is left out as long as something is still mounted at mnt.
    if (!is_mount_point(mnt())) WriterTest::TearDown();
}

bool MountTest::mounted() const { return is_mount_point(mnt()); }

// Its assertions and skips leave only this function, so a caller has to test HasFatalFailure() and
// IsSkipped() before it goes on.
void MountTest::start_mount(const std::string& archive, const std::vector<std::string>& options) {
    std::vector<std::string> args = {ULBA_BINARY, "mount", "--foreground"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(archive);
    args.push_back(mnt());
    const std::string err_path = path("mount.err");
    std::vector<char*> argv;
    // argv points into the strings of args, which may not change from here on.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        // Truncated, so that a second mount in one test starts with empty messages.
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("TZ", "UTC", 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Up to a minute: a sanitizer's build walks the catalogue slowly.
    for (int waited = 0; waited < 60000; waited += 10) {
        if (mounted()) return;
        int status;
        if (waitpid(server, &status, WNOHANG) == server) {
            // Already reaped by waitpid; without this, teardown would wait for a pid that is no
            // longer its child.
            server = -1;
            std::optional<Bytes> err = read_file(err_path);
            std::string said = err.has_value() ? std::string(err->begin(), err->end()) : std::string();
            if (said.find("Operation not permitted") != std::string::npos ||
                said.find("Permission denied") != std::string::npos)
                GTEST_SKIP() << "the system refuses this mount: " << said;
            FAIL() << "ulba mount ended before the mount stood (status "
                   << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << "): " << said;
        }
        sleep_ms(10);
    }
    // server stays set here, so teardown still ends the child.
    FAIL() << "no mount after a minute";
}

MountEnd MountTest::wait_for_end(int seconds) {
    MountEnd end{-1, ""};
    if (server <= 0) return end;
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < seconds * 1000; waited += 10) {
        if (waitpid(server, &status, WNOHANG) == server) {
            ended = true;
            break;
        }
        sleep_ms(10);
    }
    if (!ended) {
        kill(server, SIGKILL);
        waitpid(server, &status, 0);
    } else {
        // A death by signal follows the shell's convention: signal 11 gives 139.
        end.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    server = -1;
    std::optional<Bytes> err = read_file(path("mount.err"));
    if (err) end.err.assign(err->begin(), err->end());
    return end;
}

// Tries for about five seconds, then waits up to a minute for the server, which is killed after
// that.
MountEnd MountTest::stop_mount() {
    // A file still open somewhere (a reader just finishing) keeps the mount busy for a moment.
    for (int tries = 0; tries < 100 && mounted(); ++tries) {
        if (fusermount_unmount(mnt(), false) == 0) break;
        sleep_ms(50);
    }
    return wait_for_end(60);
}
