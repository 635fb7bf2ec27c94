// The archive writer's side of the POSIX layer: sources, the temporary archive and its rename.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/platform.h"

static LocalTime local_time_of(time_t moment) {
    struct tm local;
    if (localtime_r(&moment, &local) == nullptr) {
        // Only a moment whose year does not fit an int gets here; the caller clamps the year.
        return {moment < 0 ? 0 : 1000000, 1, 1, 0, 0, 0};
    }
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
            local.tm_sec};
}

bool platform_source_info(FileHandle file, SourceInfo* info) {
    struct stat status;
    if (fstat(file, &status) != 0 || status.st_size < 0) return false;
    info->kind = S_ISREG(status.st_mode)   ? SOURCE_FILE
                 : S_ISDIR(status.st_mode) ? SOURCE_DIRECTORY
                                           : SOURCE_OTHER;
    info->size = static_cast<uint64_t>(status.st_size);
    info->modified = local_time_of(status.st_mtim.tv_sec);
    return true;
}

bool platform_read_full(FileHandle file, void* buffer, size_t count, size_t* done) {
    *done = 0;
    while (*done < count) {
        ssize_t n = read(file, static_cast<char*>(buffer) + *done, count - *done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *done += static_cast<size_t>(n);
    }
    return true;
}

PathKind platform_path_kind(const char* path) {
    struct stat status;
    if (lstat(path, &status) != 0) return errno == ENOENT ? PATH_NONE : PATH_OTHER;
    return S_ISDIR(status.st_mode) ? PATH_DIRECTORY : PATH_OTHER;
}

static FileHandle create_unique(char* path) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    char* suffix = path;
    while (*suffix != '\0') ++suffix;
    suffix -= 6;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
                    (static_cast<uint64_t>(getpid()) << 40);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // A 64-bit linear congruential step per attempt; the name only has to be new, not secret,
        // since O_EXCL refuses anything that stands there, a link included.
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        uint64_t bits = seed >> 16;
        for (int i = 0; i < 6; ++i) {
            suffix[i] = letters[bits % 36];
            bits /= 36;
        }
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST && errno != EINTR) return NO_FILE;
    }
    return NO_FILE;
}

bool platform_write_at(FileHandle file, uint64_t offset, const void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(file, static_cast<const char*>(buffer) + done, count - done,
                           static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool platform_sync(FileHandle file) { return fsync(file) == 0; }

RenameResult platform_rename(const char* from, const char* to, bool replace) {
    if (replace) return rename(from, to) == 0 ? RENAME_DONE : RENAME_FAILED;
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return RENAME_DONE;
    if (errno == EEXIST) return RENAME_EXISTS;
    if (errno != EINVAL && errno != ENOSYS) return RENAME_FAILED;
    // A file system without the no-replace rename: a hard link is just as exclusive.
    if (link(from, to) != 0) return errno == EEXIST ? RENAME_EXISTS : RENAME_FAILED;
    unlink(from);
    return RENAME_DONE;
}

bool platform_remove(const char* path) { return unlink(path) == 0; }

static const int INTERRUPTS[] = {SIGINT, SIGHUP, SIGTERM, SIGPIPE};

static sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : INTERRUPTS) sigaddset(&set, signal_number);
    return set;
}

static sigset_t held_mask;

void platform_hold_interrupts() {
    sigset_t set = interrupt_set();
    pthread_sigmask(SIG_BLOCK, &set, &held_mask);
}

void platform_release_interrupts() { pthread_sigmask(SIG_SETMASK, &held_mask, nullptr); }

static std::atomic<const char*> remove_at_signal{nullptr};

static void remove_and_die(int signal_number) {
    if (const char* path = remove_at_signal.exchange(nullptr)) unlink(path);
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void platform_remove_on_signal(const char* path) {
    static bool installed = false;
    if (path != nullptr && !installed) {
        installed = true;
        for (int signal_number : INTERRUPTS) {
            // A signal that the parent had us ignore (nohup, a background job) stays ignored.
            struct sigaction current;
            if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
                continue;
            struct sigaction action = {};
            action.sa_handler = remove_and_die;
            sigemptyset(&action.sa_mask);
            sigaction(signal_number, &action, nullptr);
        }
    }
    remove_at_signal.store(path);
}

FileHandle platform_create_temporary(char* path) {
    // Between the file's creation and its registration a signal would end the process with the
    // file left behind: they wait until both are done.
    sigset_t set = interrupt_set(), previous;
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    FileHandle file = create_unique(path);
    if (file != NO_FILE) platform_remove_on_signal(path);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return file;
}

unsigned platform_processor_count() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? count : 1;
}
