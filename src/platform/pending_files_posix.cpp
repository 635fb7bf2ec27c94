// Files that get their name only when complete. Where the file system allows it the file is
// made with O_TMPFILE and has no name at all until linkat gives it one, so that not even SIGKILL
// can leave part of it behind; elsewhere it is made under a temporary name that interrupts
// remove, and renamed.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
        return errno == ENOENT ? PATH_NONE : PATH_OTHER;
    return kind_of(status);
}

PathKind platform_path_kind(const char* path) { return platform_path_kind_at(AT_FDCWD, path); }

// A temporary name in the directory, registered for removal before any signal can come.
static bool begin_named(FileHandle directory, PendingFile* pending) {
    std::memcpy(pending->temp_name, TEMP_PATTERN, sizeof TEMP_PATTERN);
    sigset_t previous = block_interrupts();
    pending->file = create_unique(directory, pending->temp_name);
    if (pending->file != NO_FILE) remove_on_signal_at(directory, pending->temp_name);
    restore_interrupts(previous);
    pending->named = pending->file != NO_FILE;
    return pending->file != NO_FILE;
}

bool platform_begin_file(FileHandle directory, PendingFile* pending) {
    pending->named = false;
    pending->temp_name[0] = '\0';
    pending->file = openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (pending->file >= 0) return true;
    pending->file = NO_FILE;
    // Only a file system or kernel without O_TMPFILE gets the named form.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
        return false;
    return begin_named(directory, pending);
}

static void forget_name(PendingFile* pending) {
    if (!pending->named) return;
    remove_on_signal_at(AT_FDCWD, nullptr);
    pending->named = false;
}

void platform_abandon_file(FileHandle directory, PendingFile* pending) {
    if (pending->file != NO_FILE) close(pending->file);
    pending->file = NO_FILE;
    if (pending->named) unlinkat(directory, pending->temp_name, 0);
    forget_name(pending);
}

bool platform_is_file_at(FileHandle directory, const char* name, const FileIdentity& keep) {
    struct stat status;
    return fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           static_cast<uint64_t>(status.st_dev) == keep.device &&
           static_cast<uint64_t>(status.st_ino) == keep.inode;
}

// Gives a nameless file the name; EEXIST when something stands there.
static bool link_nameless(FileHandle directory, FileHandle file, const char* name) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", file);
    return linkat(AT_FDCWD, path, directory, name, AT_SYMLINK_FOLLOW) == 0;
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
    if (replace) {
        if (renameat(directory, pending->temp_name, directory, name) == 0) return COMMIT_DONE;
    } else {
        if (rename_no_replace(directory, pending->temp_name, name) == 0) return COMMIT_DONE;
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the no-replace rename: a hard link is just as exclusive.
            if (linkat(directory, pending->temp_name, directory, name, 0) == 0) {
                unlinkat(directory, pending->temp_name, 0);
                return COMMIT_DONE;
            }
        }
        if (errno == EEXIST) return COMMIT_EXISTS;
    }
    return COMMIT_FAILED;
}

// Links a nameless file under a free temporary name, registered for removal, so that it can be
// renamed over an existing name.
static bool name_nameless(FileHandle directory, PendingFile* pending) {
    std::memcpy(pending->temp_name, TEMP_PATTERN, sizeof TEMP_PATTERN);
    sigset_t previous = block_interrupts();
    uint64_t seed = temporary_name_seed();
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        next_temporary_name(pending->temp_name, &seed);
        if (link_nameless(directory, pending->file, pending->temp_name)) {
            pending->named = true;
            remove_on_signal_at(directory, pending->temp_name);
            break;
        }
        if (errno != EEXIST) break;
    }
    restore_interrupts(previous);
    return pending->named;
}

CommitResult platform_commit_file(FileHandle directory, PendingFile* pending, const char* name,
                                  bool replace, const FileIdentity& keep) {
    CommitResult result;
    PathKind standing = replace ? platform_path_kind_at(directory, name) : PATH_NONE;
    if (replace && platform_is_file_at(directory, name, keep)) {
        result = COMMIT_IS_KEEP;
    } else if (standing == PATH_DIRECTORY || standing == PATH_OTHER) {
        result = COMMIT_EXISTS;
    } else if (pending->named) {
        result = rename_into_place(directory, pending, name, replace);
    } else if (link_nameless(directory, pending->file, name)) {
        result = COMMIT_DONE;
    } else if (errno != EEXIST) {
        result = COMMIT_FAILED;
    } else if (!replace) {
        result = COMMIT_EXISTS;
    } else {
        // A link cannot replace a name: the file takes a temporary name and is renamed over.
        result = name_nameless(directory, pending)
                     ? rename_into_place(directory, pending, name, true)
                     : COMMIT_FAILED;
    }
    bool closed = close(pending->file) == 0 || errno == EINTR;
    pending->file = NO_FILE;
    if (result != COMMIT_DONE && pending->named) unlinkat(directory, pending->temp_name, 0);
    forget_name(pending);
    if (result == COMMIT_DONE && !closed) return COMMIT_FAILED;
    return result;
}

void platform_copy_permissions(FileHandle directory, const char* name, FileHandle file) {
    struct stat status;
    if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
        fchmod(file, status.st_mode & 0777);
}
