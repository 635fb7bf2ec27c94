/*
 * Gives a mount its system services: a pinned archive read by offset, checks on the mount point
 * and FUSE device, logging, and the step into the background. The log destination is the only
 * state kept here, and it is atomic because several threads may log. front_become_daemon sends
 * standard error to /dev/null, so the daemon's log lines are lost unless
 * front_mount_log_to_system(true) has been called.
 */
#include "front/platform/mount_files.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <vector>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

// *archive is filled only after every check has passed; each failure closes the descriptor and
// leaves it unchanged.
bool front_pin_archive(const char* path, PinnedArchive* archive, int* error) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    struct stat status;
    // Asks the descriptor, not the path, so the size and time belong to the file actually opened.
    if (fstat(fd, &status) != 0) {
        *error = errno;
        close(fd);
        return false;
    }
    if (S_ISDIR(status.st_mode) || !(S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
        *error = S_ISDIR(status.st_mode) ? EISDIR : ENODEV;
        close(fd);
        return false;
    }
    // st_size does not give a block device's capacity, so the end is found by seeking. The moved
    // position does not matter to front_read_at, which uses pread.
    off_t end = S_ISREG(status.st_mode) ? status.st_size : lseek(fd, 0, SEEK_END);
    if (end < 0) {
        *error = errno;
        close(fd);
        return false;
    }
    archive->fd = fd;
    archive->size = static_cast<uint64_t>(end);
    archive->mtime = static_cast<int64_t>(status.st_mtime);
    return true;
}

void front_unpin_archive(PinnedArchive* archive) {
    if (archive->fd >= 0) close(archive->fd);
    archive->fd = -1;
}

// The count may be short of size before the end, so a caller needing all the bytes has to continue
// from offset plus the count.
int64_t front_read_at(int fd, uint64_t offset, void* dst, size_t size) {
    ssize_t n;
    do {
        n = pread(fd, dst, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

MountPointState front_mount_point_state(const char* path, int* error) {
    struct stat status;
    if (stat(path, &status) != 0) {
        *error = errno;
        return MOUNT_POINT_MISSING;
    }
    if (!S_ISDIR(status.st_mode)) return MOUNT_POINT_NOT_DIRECTORY;
    DIR* directory = opendir(path);
    if (directory == nullptr) {
        *error = errno;
        return MOUNT_POINT_MISSING;
    }
    bool empty = true;
    while (struct dirent* item = readdir(directory)) {
        const char* name = item->d_name;
        // Skips exactly "." and ".."; a hidden file such as ".x" makes the directory not empty.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        empty = false;
        break;
    }
    closedir(directory);
    return empty ? MOUNT_POINT_EMPTY : MOUNT_POINT_NOT_EMPTY;
}

bool front_fuse_device_usable(int* error) {
    if (access("/dev/fuse", R_OK | W_OK) == 0) return true;
    *error = errno;
    return false;
}

uint32_t front_user_id() { return static_cast<uint32_t>(getuid()); }
uint32_t front_group_id() { return static_cast<uint32_t>(getgid()); }

static std::atomic<bool> log_to_system{false};

void front_mount_log_to_system(bool to_system_log) {
    if (to_system_log) openlog("ulba", LOG_PID, LOG_DAEMON);
    log_to_system.store(to_system_log);
}

void front_mount_log(const std::string& line) {
    if (log_to_system.load()) {
        // The fixed "%s" keeps percent signs in a line, from a file name for example, from being
        // read as conversions.
        syslog(LOG_ERR, "%s", line.c_str());
        return;
    }
    std::string text = "ulba: " + line + "\n";
    // One write a line, so that lines of threads logging at once never mix.
    ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

void front_default_interrupts() {
    for (int signal_number : {SIGINT, SIGHUP, SIGTERM}) std::signal(signal_number, SIG_DFL);
}

int front_become_daemon(int keep, int keep_too, int* error) {
    pid_t child = fork();
    if (child < 0) {
        *error = errno;
        return -1;
    }
    if (child > 0) return static_cast<int>(child);
    // A fresh child does not lead a process group, which setsid requires.
    setsid();
    if (chdir("/") != 0) {
        // "/" is always there; nothing the daemon does depends on its directory.
    }
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(null, fd);
        // If a standard descriptor was closed on entry, null may itself be 0, 1 or 2, and closing
        // it would undo the redirection.
        if (null > STDERR_FILENO) close(null);
    }
    // The descriptors are listed first and closed after, so that closing never changes the
    // listing being read.
    std::vector<int> given;
    if (DIR* open_fds = opendir("/proc/self/fd")) {
        int listing = dirfd(open_fds);
        while (struct dirent* item = readdir(open_fds)) {
            int fd = std::atoi(item->d_name);
            // The listing's own descriptor is left out because closedir closes it. The test for a
            // dot drops "." and "..", which are not numbers.
            if (item->d_name[0] != '.' && fd > STDERR_FILENO && fd != listing && fd != keep && fd != keep_too)
                given.push_back(fd);
        }
        closedir(open_fds);
    }
    for (int fd : given) close(fd);
    return 0;
}
