/*
 * Looks at paths, reads files and makes directories through direct POSIX calls, handing the
 * system's errno back to the caller instead of printing it. Nothing is remembered between calls.
 * Descriptors that are returned belong to the caller, while those used just for a look or a whole
 * read are closed before returning. The longest path is that of front_make_directory, which walks
 * down from one open directory to the next so that a name swapped during the walk cannot redirect
 * it.
 */
#include "front/platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Only ENOENT counts as nothing there. For "file/x", where file is a regular file, lstat fails
// with ENOTDIR and the answer is FRONT_OTHER.
FrontPathKind front_path_kind(const char* path) {
    struct stat status;
    if (lstat(path, &status) != 0) return errno == ENOENT ? FRONT_NONE : FRONT_OTHER;
    if (S_ISDIR(status.st_mode)) return FRONT_DIRECTORY;
    return S_ISREG(status.st_mode) || S_ISLNK(status.st_mode) ? FRONT_FILE : FRONT_OTHER;
}

// Appends to *text without clearing it, and keeps the bytes already read when a later read fails.
// *error is written only on failure.
bool front_read_whole(const std::string& path, std::string* text, int* error, bool* not_opened) {
    bool from_input = path == "-";
    int fd = from_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    *not_opened = fd < 0;
    if (fd < 0) {
        *error = errno;
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
            ok = false;
            break;
        }
        if (n == 0) break;
        text->append(buffer, static_cast<size_t>(n));
    }
    // Standard input was not opened here, so it is left open.
    if (!from_input) close(fd);
    return ok;
}

// open(2), tried again when a signal interrupts it.
static int open_retrying(const char* path, int flags) {
    int fd;
    do {
        fd = open(path, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

static int openat_retrying(int directory, const char* name, int flags) {
    int fd;
    do {
        fd = openat(directory, name, flags);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Tries the whole path first, and walks it only when that open says ENOENT. During the walk parent
// is the one descriptor held from step to step: each failure closes it, and success returns it for
// the caller to close. For "a/b" with only a present, it opens ".", then a, makes b inside a, and
// returns b.
int front_make_directory(const char* path, bool* made, int* error) {
    *made = false;
    // Without this check the walk would find no components in an empty path and return the current
    // directory as a success.
    if (*path == '\0') {
        *error = ENOENT;
        return -1;
    }
    int fd = open_retrying(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOENT) {
        // Something that is no directory stands at the path itself, not only on the way.
        struct stat status;
        *error = errno == ENOTDIR && lstat(path, &status) == 0 ? EEXIST : errno;
        return -1;
    }
    // Component by component from where the path starts, each opened in the one before it, so
    // that what is made is the very directory the next one goes into.
    const std::string whole(path);
    int parent = open_retrying(whole[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        *error = errno;
        return -1;
    }
    // Once one directory is made, nothing below it was named by anyone: no link is followed.
    int follow = 0;
    for (size_t start = 0; start < whole.size();) {
        // "a//b/" yields "a", an empty part and "b". The empty ones, also from a leading slash,
        // are skipped, and start ends at or past the size.
        size_t end = whole.find('/', start);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        int next = openat_retrying(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow);
        if (next < 0 && errno == ENOENT) {
            // Set before mkdirat and never cleared, so every later component is opened without
            // following links, even when mkdirat finds that something already exists.
            follow = O_NOFOLLOW;
            // The umask narrows 0777. EEXIST is no failure yet: another process may have just made
            // the directory, and the open below decides. *made then stays as it was.
            if (mkdirat(parent, part.c_str(), 0777) == 0) {
                *made = true;
            } else if (errno != EEXIST) {
                *error = errno;
                close(parent);
                return -1;
            }
            next = openat_retrying(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
            // What stands there now and is no directory is a link (one that leads nowhere, or
            // one put there since), or a file put there since.
            if (next < 0 && errno == ENOTDIR) {
                struct stat status;
                if (fstatat(parent, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
                    errno = ELOOP;
            }
        }
        if (next < 0) {
            *error = errno;
            close(parent);
            return -1;
        }
        // Closed only now, because both opens and mkdirat resolve the name relative to it.
        close(parent);
        parent = next;
    }
    return parent;
}

// AT_FDCWD is a negative marker for the *at calls rather than a real descriptor, so front_close
// passes over it.
int front_current_directory() { return AT_FDCWD; }

void front_close(int fd) {
    if (fd >= 0) close(fd);
}

bool front_write_error_stops_all(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EIO:
        case EMFILE:
        case ENFILE:
        case ENOMEM: return true;
        default: return false;
    }
}

SourceLook front_look_at_source(const char* path) {
    // Size and mtime stay 0 for anything but a regular file.
    SourceLook look{SOURCE_READABLE, 0, 0, 0};
    // Without waiting: a FIFO named as a source is refused, not read.
    int fd = open_retrying(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {SOURCE_CANNOT_OPEN, 0, errno, 0};
    struct stat status;
    if (fstat(fd, &status) != 0) {
        look = {SOURCE_CANNOT_READ, 0, errno, 0};
    } else if (S_ISDIR(status.st_mode)) {
        look.verdict = SOURCE_IS_DIRECTORY;
    } else if (!S_ISREG(status.st_mode)) {
        look.verdict = SOURCE_NOT_REGULAR;
    } else {
        look.size = static_cast<uint64_t>(status.st_size);
        look.mtime = static_cast<int64_t>(status.st_mtim.tv_sec);
    }
    close(fd);
    return look;
}

int front_open_reading(const char* path, int* error) {
    // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of hanging. The
    // kind of file is not checked here.
    int fd = open_retrying(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) *error = errno;
    return fd;
}

// A count below capacity does not mean the end; only 0 does.
int64_t front_read_some(int fd, void* dst, size_t capacity, int* error) {
    for (;;) {
        ssize_t n = read(fd, dst, capacity);
        if (n >= 0) return n;
        if (errno != EINTR) {
            *error = errno;
            return -1;
        }
    }
}

bool front_stdout_is_file(const char* path) {
    struct stat out, file;
    // stat follows links, so a link to the output file matches too. Inode numbers are unique only
    // within a device, hence both comparisons.
    return fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && stat(path, &file) == 0 &&
           out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

bool front_glob(const std::string& pattern, std::vector<std::string>* paths, int* error) {
    glob_t found{};
    int result = glob(pattern.c_str(), 0, nullptr, &found);
    // No match is not an error: GLOB_NOMATCH adds nothing to paths and the function returns true.
    if (result == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) paths->emplace_back(found.gl_pathv[i]);
    }
    globfree(&found);
    if (result == GLOB_NOSPACE || result == GLOB_ABORTED) {
        *error = result == GLOB_NOSPACE ? ENOMEM : EIO;
        return false;
    }
    return true;
}
