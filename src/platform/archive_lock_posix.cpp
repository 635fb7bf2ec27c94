// An archive that is being replaced: found through its links, opened for writing (so that one
// the user may not write is refused before any work), locked against other writers, and looked
// at again before the new one takes its name.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

std::string platform_resolve_archive_path(const char* path) {
    struct stat status;
    if (lstat(path, &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    // A link to an archive updates the archive; a link that points nowhere is itself replaced.
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) return path;
    return resolved;
}

static void take_status(LockedArchive* locked, const struct stat& status) {
    locked->identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    locked->size = static_cast<uint64_t>(status.st_size);
    locked->mtime_ns = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    locked->links = static_cast<uint32_t>(status.st_nlink);
    locked->owner = status.st_uid;
    locked->group = status.st_gid;
    locked->mode = status.st_mode & 07777;
}

LockResult platform_lock_archive(FileHandle directory, const char* name, bool wait,
                                 LockedArchive* locked) {
    locked->file = NO_FILE;
    // Another writer may replace the file while this one waits for the lock; the lock is then
    // on a file that no longer has the name, and the name is opened again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        struct stat status;
        if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? LOCK_NOTHING_THERE : LOCK_FAILED;
        if (S_ISDIR(status.st_mode)) return LOCK_DIRECTORY;
        if (!S_ISREG(status.st_mode)) return LOCK_NOT_FILE;
        // Write-protected even to one who could write it anyway (root): as rm asks first.
        if ((status.st_mode & 0222) == 0) {
            errno = EACCES;
            return LOCK_FAILED;
        }
        int fd = openat(directory, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            return LOCK_FAILED;
        }
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        int result;
        do {
            result = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &whole);
        } while (result != 0 && errno == EINTR);
        if (result != 0 && !wait && (errno == EAGAIN || errno == EACCES)) {
            close(fd);
            return LOCK_BUSY;
        }
        struct stat held, named;
        if (result != 0 || fstat(fd, &held) != 0) {
            int error = errno;
            close(fd);
            errno = error;
            return LOCK_FAILED;
        }
        if (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            locked->file = fd;
            take_status(locked, held);
            return LOCK_HELD;
        }
        close(fd);
    }
    errno = EAGAIN;
    return LOCK_FAILED;
}

bool platform_archive_unchanged(FileHandle directory, const char* name, const LockedArchive& locked) {
    struct stat named;
    if (fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
    LockedArchive now{};
    take_status(&now, named);
    return now.identity.device == locked.identity.device &&
           now.identity.inode == locked.identity.inode && now.size == locked.size &&
           now.mtime_ns == locked.mtime_ns;
}

void platform_take_owner(FileHandle file, const LockedArchive& locked) {
    // Root gives the new file the old one's owner; anyone else keeps their own, and may still
    // give it a group they belong to. What cannot be carried over is left as made.
    if (fchown(file, locked.owner, locked.group) != 0) fchown(file, static_cast<uid_t>(-1), locked.group);
    fchmod(file, locked.mode & 0777);
}

void platform_unlock_archive(LockedArchive* locked) {
    if (locked->file != NO_FILE) close(locked->file);
    locked->file = NO_FILE;
}
