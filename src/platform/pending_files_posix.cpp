// Files that get their name only when complete. Where the file system allows it the file is
// made with O_TMPFILE and has no name at all until linkat gives it one, so that not even SIGKILL
// can leave part of it behind; elsewhere it is made under a temporary name, of which the
// caller's hook is told (a program removes it should a signal end the process), and renamed.
// A file that replaces another gets a temporary name too, between its link and the rename; a
// caller that holds the replaced file locked reserves that name, so that what a SIGKILL leaves
// under it is found and removed by the next run. A caller that holds no such lock has the file
// lock itself instead: a file at the reserved name that nothing holds locked is then a killed
// run's, and one that is locked belongs to a run still going.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/temporary_files.h"

static constexpr char TEMP_PATTERN[] = ".ulba-XXXXXX";
static_assert(sizeof TEMP_PATTERN <= sizeof PendingFile{}.temp_name);

FileHandle platform_current_directory() { return AT_FDCWD; }

FileHandle platform_open_directory(const char* path) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? NO_FILE : fd;
}

static PathKind kind_of(const struct stat& status) {
    if (S_ISDIR(status.st_mode)) return PATH_DIRECTORY;
    return S_ISREG(status.st_mode) || S_ISLNK(status.st_mode) ? PATH_FILE : PATH_OTHER;
}

PathKind platform_path_kind_at(FileHandle directory, const char* name) {
    struct stat status;
    if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? PATH_NONE : PATH_UNKNOWN;
    return kind_of(status);
}

PathKind platform_path_kind(const char* path) { return platform_path_kind_at(AT_FDCWD, path); }

static void tell(const PendingFile* pending, FileHandle directory, const char* name) {
    if (pending->hook.told != nullptr) pending->hook.told(pending->hook.context, directory, name);
}

// The temporary name the file stands under, when named.
static const char* temporary_name(const PendingFile* pending) {
    return pending->reserved_taken ? pending->reserved_name : pending->temp_name;
}

// Whether file is the one at name in directory.
static bool is_at(FileHandle directory, const char* name, FileHandle file) {
    struct stat at, open_file;
    return fstatat(directory, name, &at, AT_SYMLINK_NOFOLLOW) == 0 && fstat(file, &open_file) == 0 &&
           at.st_dev == open_file.st_dev && at.st_ino == open_file.st_ino;
}

// Whether the pending file locks itself, as a caller without a lock of its own asks.
static bool locks_itself(const PendingFile* pending) {
    return pending->reserved_locked && pending->reserved_name != nullptr;
}

// A run holds the lock of its file for as long as it lives, and the kernel lets go of it however
// the process ends: a regular file at name that can be locked was left by a run that was killed,
// and is removed. (Where the file system has no locks nothing can be locked, and nothing is
// removed.)
static void remove_unlocked(FileHandle directory, const char* name) {
    int saved = errno;
    int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat status;
        if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            is_at(directory, name, fd))
            unlinkat(directory, name, 0);
        close(fd);
    }
    errno = saved;
}

// A new file under the reserved name where there is one, else (but for a file that locks
// itself) under a random temporary name, told to the hook before any signal can come; NO_FILE
// when none can be had.
static FileHandle create_named(FileHandle directory, PendingFile* pending) {
    sigset_t previous = block_interrupts();
    FileHandle file = NO_FILE;
    if (pending->reserved_name != nullptr) {
        // O_EXCL refuses anything that stands there, a link included.
        file = openat(directory, pending->reserved_name,
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        pending->reserved_taken = file >= 0;
        if (file < 0) file = NO_FILE;
        // Locked once it has its name, and checked to be still there: a run that took it for a
        // leftover in the moment between has removed it, and the name is tried again.
        if (file != NO_FILE && locks_itself(pending)) {
            flock(file, LOCK_EX);
            if (!is_at(directory, pending->reserved_name, file)) {
                close(file);
                file = NO_FILE;
                pending->reserved_taken = false;
                errno = EEXIST;
            }
        }
    }
    if (file == NO_FILE && !locks_itself(pending)) {
        std::memcpy(pending->temp_name, TEMP_PATTERN, sizeof TEMP_PATTERN);
        file = create_unique(directory, pending->temp_name);
    }
    int reason = errno;
    if (file != NO_FILE) {
        pending->named = true;
        tell(pending, directory, temporary_name(pending));
    }
    restore_interrupts(previous);
    errno = reason;
    return file;
}

// The same, where a file that locks itself finds its reserved name taken: by a leftover that
// came since, removed, or by a run that makes the same file at this moment, kept (EEXIST).
static FileHandle create_temporary(FileHandle directory, PendingFile* pending) {
    FileHandle file = create_named(directory, pending);
    if (file != NO_FILE || !locks_itself(pending) || errno != EEXIST) return file;
    remove_unlocked(directory, pending->reserved_name);
    return create_named(directory, pending);
}

bool platform_begin_file(FileHandle directory, PendingFile* pending) {
    pending->named = false;
    pending->reserved_taken = false;
    pending->temp_name[0] = '\0';
    // Only a run killed between the link and the rename of its file leaves anything here (or,
    // without O_TMPFILE, one killed while it wrote): the caller's lock says that no other run
    // is using the name now, or else the lock of the file that stands there.
    if (locks_itself(pending)) {
        remove_unlocked(directory, pending->reserved_name);
    } else if (pending->reserved_name != nullptr &&
               unlinkat(directory, pending->reserved_name, 0) != 0 && errno != ENOENT) {
        pending->reserved_name = nullptr;
    }
    // Read and write: where it can be named by neither link, its bytes are copied.
    pending->file = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (pending->file >= 0) {
        // Locked before it has any name: no run ever finds it under one unlocked.
        if (locks_itself(pending)) flock(pending->file, LOCK_EX);
        return true;
    }
    pending->file = NO_FILE;
    // Only a file system or kernel without O_TMPFILE gets the named form.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
        return false;
    pending->file = create_temporary(directory, pending);
    return pending->file != NO_FILE;
}

static void forget_name(PendingFile* pending, FileHandle directory) {
    if (!pending->named) return;
    tell(pending, directory, nullptr);
    pending->named = false;
    pending->reserved_taken = false;
}

void platform_abandon_file(FileHandle directory, PendingFile* pending) {
    if (pending->file != NO_FILE) close(pending->file);
    pending->file = NO_FILE;
    if (pending->named) unlinkat(directory, temporary_name(pending), 0);
    forget_name(pending, directory);
}

bool platform_is_file_at(FileHandle directory, const char* name, const FileIdentity& keep) {
    struct stat status;
    return fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           static_cast<uint64_t>(status.st_dev) == keep.device &&
           static_cast<uint64_t>(status.st_ino) == keep.inode;
}

enum LinkResult : uint8_t { LINKED, LINK_EXISTS, LINK_FAILED, LINK_IMPOSSIBLE };

static LinkResult link_result(int result) {
    if (result == 0) return LINKED;
    return errno == EEXIST ? LINK_EXISTS : LINK_FAILED;
}

// Gives a nameless file the name: by its descriptor where the process may, else through /proc;
// LINK_IMPOSSIBLE where neither can be done here (no capability, no /proc), so that the caller
// copies the file instead.
static LinkResult link_nameless(FileHandle directory, const PendingFile* pending, const char* name) {
    LinkWay unknown = LINK_UNKNOWN;
    LinkWay& way = pending->way != nullptr ? *pending->way : unknown;
    if (way == LINK_UNKNOWN || way == LINK_EMPTY_PATH) {
        LinkResult result = link_result(linkat(pending->file, "", directory, name, AT_EMPTY_PATH));
        if (result != LINK_FAILED || way == LINK_EMPTY_PATH) {
            if (result == LINKED) way = LINK_EMPTY_PATH;
            return result;
        }
    }
    if (way == LINK_UNKNOWN || way == LINK_PROC) {
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", pending->file);
        LinkResult result = link_result(linkat(AT_FDCWD, path, directory, name, AT_SYMLINK_FOLLOW));
        if (result == LINKED) way = LINK_PROC;
        if (result != LINK_FAILED || way == LINK_PROC) return result;
        // Without /proc (a chroot, a minimal container) the path names nothing.
        if (errno != ENOENT || access("/proc/self/fd", F_OK) == 0) return LINK_FAILED;
    }
    way = LINK_COPY;
    return LINK_IMPOSSIBLE;
}

// Up to length bytes from `from` at *at to the end of `to`, as copy_file_range copies them.
// Emscripten's C library declares copy_file_range without providing it: a read and a write.
static ssize_t copy_range(int from, off_t* at, int to, size_t length) {
#if defined(__EMSCRIPTEN__)
    char buffer[1 << 16];
    ssize_t n = pread(from, buffer, length < sizeof buffer ? length : sizeof buffer, *at);
    if (n <= 0) return n;
    ssize_t written = write(to, buffer, static_cast<size_t>(n));
    if (written > 0) *at += written;
    return written;
#else
    return copy_file_range(from, at, to, nullptr, length, 0);
#endif
}

// The nameless file's bytes, mode and times copied into a new file under a temporary name, told
// to the hook; the copy stands in for it from then on.
static bool copy_under_temporary_name(FileHandle directory, PendingFile* pending) {
    struct stat status;
    if (fstat(pending->file, &status) != 0) return false;
    int copy = create_temporary(directory, pending);
    if (copy == NO_FILE) return false;
    bool ok = true;
    off_t at = 0;
    while (ok && at < status.st_size) {
        ssize_t n = copy_range(pending->file, &at, copy, static_cast<size_t>(status.st_size - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
    }
    struct timespec times[2] = {status.st_atim, status.st_mtim};
    ok = ok && fchmod(copy, status.st_mode & 07777) == 0 && futimens(copy, times) == 0;
    close(pending->file);
    pending->file = copy;
    return ok;
}

// renameat2 is Linux's; where the C library lacks it (WebAssembly's), the hard link that
// rename_into_place falls back on stands in for it.
static int rename_no_replace(FileHandle directory, const char* from, const char* to) {
#if defined(RENAME_NOREPLACE)
    return renameat2(directory, from, directory, to, RENAME_NOREPLACE);
#else
    (void)directory;
    (void)from;
    (void)to;
    errno = ENOSYS;
    return -1;
#endif
}

static CommitResult rename_into_place(FileHandle directory, PendingFile* pending,
                                      const char* name, bool replace) {
    const char* temporary = temporary_name(pending);
    if (replace) {
        if (renameat(directory, temporary, directory, name) == 0) return COMMIT_DONE;
    } else {
        if (rename_no_replace(directory, temporary, name) == 0) return COMMIT_DONE;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: a hard link is just as exclusive.
            if (linkat(directory, temporary, directory, name, 0) == 0) {
                unlinkat(directory, temporary, 0);
                return COMMIT_DONE;
            }
        }
        if (errno == EEXIST) return COMMIT_EXISTS;
    }
    return COMMIT_FAILED;
}

// Links a nameless file under the reserved name, or a free random one, registered for removal,
// so that it can be renamed over an existing name.
static bool name_nameless(FileHandle directory, PendingFile* pending) {
    sigset_t previous = block_interrupts();
    LinkResult result = LINK_EXISTS;
    if (pending->reserved_name != nullptr) {
        result = link_nameless(directory, pending, pending->reserved_name);
        if (result == LINK_EXISTS && locks_itself(pending)) {
            remove_unlocked(directory, pending->reserved_name);
            result = link_nameless(directory, pending, pending->reserved_name);
        }
        pending->reserved_taken = result == LINKED;
    }
    std::memcpy(pending->temp_name, TEMP_PATTERN, sizeof TEMP_PATTERN);
    uint64_t seed = temporary_name_seed();
    for (int attempt = 0; result == LINK_EXISTS && !locks_itself(pending) &&
                          attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        next_temporary_name(pending->temp_name, &seed);
        result = link_nameless(directory, pending, pending->temp_name);
    }
    int reason = errno;
    if (result == LINKED) {
        pending->named = true;
        tell(pending, directory, temporary_name(pending));
    }
    restore_interrupts(previous);
    errno = reason;
    return pending->named;
}

// What stands at a name that is taken, for a file that would replace it: the archive being read
// and anything but a regular file or a link are kept; a name that cannot be looked at fails
// with the reason (errno).
// *standing says whether the name is taken by what the file would replace.
static CommitResult replaceable(FileHandle directory, const char* name, const FileIdentity& keep,
                                bool* standing_file) {
    if (platform_is_file_at(directory, name, keep)) return COMMIT_IS_KEEP;
    PathKind standing = platform_path_kind_at(directory, name);
    *standing_file = standing == PATH_FILE;
    if (standing == PATH_UNKNOWN) return COMMIT_FAILED;
    return standing == PATH_DIRECTORY || standing == PATH_OTHER ? COMMIT_EXISTS : COMMIT_DONE;
}

static CommitResult name_nameless_file(FileHandle directory, PendingFile* pending,
                                       const char* name, bool replace, const FileIdentity& keep) {
    // Linked before anything is looked at: a free name, the common case, costs one call.
    switch (link_nameless(directory, pending, name)) {
        case LINKED: return COMMIT_DONE;
        case LINK_FAILED: return COMMIT_FAILED;
        case LINK_IMPOSSIBLE: {
            CommitResult standing =
                replace ? replaceable(directory, name, keep, &pending->replaced) : COMMIT_DONE;
            if (standing != COMMIT_DONE) return standing;
            return copy_under_temporary_name(directory, pending)
                       ? rename_into_place(directory, pending, name, replace)
                       : COMMIT_FAILED;
        }
        case LINK_EXISTS: break;
    }
    if (!replace) return COMMIT_EXISTS;
    CommitResult standing = replaceable(directory, name, keep, &pending->replaced);
    if (standing != COMMIT_DONE) return standing;
    // A link cannot replace a name: the file takes a temporary name and is renamed over.
    return name_nameless(directory, pending) ? rename_into_place(directory, pending, name, true)
                                             : COMMIT_FAILED;
}

CommitResult platform_commit_file(FileHandle directory, PendingFile* pending, const char* name,
                                  bool replace, const FileIdentity& keep) {
    CommitResult result;
    pending->replaced = false;
    if (!pending->named) {
        result = name_nameless_file(directory, pending, name, replace, keep);
    } else {
        // A rename would replace whatever stands there: it is looked at first.
        result = replace ? replaceable(directory, name, keep, &pending->replaced) : COMMIT_DONE;
        if (result == COMMIT_DONE) result = rename_into_place(directory, pending, name, replace);
    }
    // The reason of a failure outlives what is cleared away after it.
    int reason = errno;
    bool closed = close(pending->file) == 0 || errno == EINTR;
    pending->file = NO_FILE;
    if (result != COMMIT_DONE && pending->named) unlinkat(directory, temporary_name(pending), 0);
    forget_name(pending, directory);
    if (result != COMMIT_DONE) pending->replaced = false;
    if (result == COMMIT_DONE && !closed) return COMMIT_FAILED;
    if (result != COMMIT_DONE) errno = reason;
    return result;
}
