#include "front/platform/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <locale.h>
#include <climits>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "front/platform/process.h"
#include "platform/spool_file.h"
#include "front/platform/signal_cleanup.h"

namespace {

// Interrupts held while a temporary name exists but is not yet known to the signal handler.
sigset_t hold_interrupts() {
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int signal_number : {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGQUIT})
        sigaddset(&interrupts, signal_number);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    return previous;
}

void release_interrupts(const sigset_t& previous) { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

void forget_temp_name(OutputFile* file) {
    if (!file->named) return;
    remove_on_signal(nullptr, file->directory, nullptr);
    file->named = false;
}

// The one name the file may have before it is complete: ".NAME.ulba-tmp" beside NAME, so that
// the next run for NAME knows what a killed one left. A name too long for that takes a hash.
std::string leftover_name(const std::string& name) {
    std::string leftover = "." + name + ".ulba-tmp";
    if (leftover.size() <= NAME_MAX) return leftover;
    uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3u;
    char text[40];
    std::snprintf(text, sizeof text, ".ulba-%016llx.tmp", static_cast<unsigned long long>(hash));
    return text;
}

// Whether fd is the file at name in directory.
bool is_at(int directory, const std::string& name, int fd) {
    struct stat at, open_file;
    return fstatat(directory, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 &&
           fstat(fd, &open_file) == 0 && at.st_dev == open_file.st_dev && at.st_ino == open_file.st_ino;
}

// A run holds a lock on its file for as long as it lives, the kernel lets go of it when the
// process ends however it ends: a leftover that can be locked was left by a run that was
// killed, and is removed.
void remove_leftover(int directory, const std::string& leftover) {
    int fd = openat(directory, leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        is_at(directory, leftover, fd))
        unlinkat(directory, leftover.c_str(), 0);
    close(fd);
}

// Gives the file the temporary name, told to the signal handler; false with errno.
bool take_temp_name(OutputFile* file, bool nameless) {
    char from[32];
    std::snprintf(from, sizeof from, "/proc/self/fd/%d", file->fd);
    for (int attempt = 0; attempt < 2; ++attempt) {
        sigset_t previous = hold_interrupts();
        bool named = nameless ? linkat(AT_FDCWD, from, file->directory, file->temp_name.c_str(),
                                       AT_SYMLINK_FOLLOW) == 0
                              : (file->fd = openat(file->directory, file->temp_name.c_str(),
                                                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) >= 0;
        int reason = errno;
        if (named) {
            file->named = true;
            remove_on_signal(nullptr, file->directory, file->temp_name.c_str());
        }
        release_interrupts(previous);
        // A nameless file was locked before it had a name; a created one is locked once it has
        // one, and checked to be still there: a run that took it for a leftover in between has
        // removed it. (Where the file system has no locks, neither run gets one, and no file
        // is removed as a leftover.)
        if (named && !nameless) flock(file->fd, LOCK_EX);
        if (named && !nameless && !is_at(file->directory, file->temp_name, file->fd)) {
            close(file->fd);
            file->fd = -1;
            forget_temp_name(file);
            continue;
        }
        if (named) return true;
        if (reason != EEXIST) {
            errno = reason;
            return false;
        }
        // A leftover that came since, or another run making NAME at this moment.
        remove_leftover(file->directory, file->temp_name);
    }
    errno = EEXIST;
    return false;
}

}  // namespace

bool front_output_begin(const std::string& path, OutputFile* file, int* error) {
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    file->name = slash == std::string::npos ? path : path.substr(slash + 1);
    file->temp_name = leftover_name(file->name);
    do {
        file->directory = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (file->directory < 0 && errno == EINTR);
    if (file->directory < 0) {
        *error = errno;
        return false;
    }
    remove_leftover(file->directory, file->temp_name);
    // Without a name it is linked by its /proc path; where there is no /proc, or the file
    // system makes no nameless files, it is made under the temporary name.
    if (access("/proc/self/fd", X_OK) == 0) {
        file->fd = openat(file->directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (file->fd >= 0) {
            flock(file->fd, LOCK_EX);
            return true;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
            *error = errno;
            close(file->directory);
            file->directory = -1;
            return false;
        }
    }
    if (take_temp_name(file, false)) return true;
    *error = errno;
    close(file->directory);
    file->directory = -1;
    return false;
}

bool front_output_commit(OutputFile* file, bool replace, bool* exists, int* error) {
    *exists = false;
    bool named = false;
    if (fsync(file->fd) != 0) {
        *error = errno;
    } else if (!file->named) {
        // A link never replaces what stands at the name: the check and the naming are one.
        char from[32];
        std::snprintf(from, sizeof from, "/proc/self/fd/%d", file->fd);
        named = linkat(AT_FDCWD, from, file->directory, file->name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (!named) *error = errno;
        // Only a rename takes the place of a file: for that moment the file has a name.
        if (!named && errno == EEXIST && replace) {
            named = take_temp_name(file, true) &&
                    renameat(file->directory, file->temp_name.c_str(), file->directory,
                             file->name.c_str()) == 0;
            if (!named) *error = errno;
        } else if (!named) {
            *exists = *error == EEXIST;
        }
    } else if (replace) {
        named = renameat(file->directory, file->temp_name.c_str(), file->directory,
                         file->name.c_str()) == 0;
        if (!named) *error = errno;
    } else {
        named = linkat(file->directory, file->temp_name.c_str(), file->directory, file->name.c_str(),
                       0) == 0;
        if (!named) {
            *exists = errno == EEXIST;
            *error = errno;
        }
        unlinkat(file->directory, file->temp_name.c_str(), 0);
    }
    // Renamed, the temporary name is gone; linked, it was removed above.
    if (named) forget_temp_name(file);
    front_output_abandon(file);
    return named;
}

void front_output_abandon(OutputFile* file) {
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
    if (file->named) unlinkat(file->directory, file->temp_name.c_str(), 0);
    forget_temp_name(file);
    if (file->directory >= 0) close(file->directory);
    file->directory = -1;
}

bool front_same_file(const char* a, const char* b) {
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

int front_scratch_file(int* error) {
    platform_clear_error();
    FileHandle fd = platform_open_spool();
    if (fd == NO_FILE) *error = platform_error() != 0 ? platform_error() : EIO;
    return fd;
}

bool front_write_all(int fd, const void* data, size_t size, int* error) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool front_read_at(int fd, void* data, size_t size, uint64_t offset, int* error) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = pread(fd, at, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

bool front_copy_stdin(int fd, int* error) {
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
            return false;
        }
        if (n == 0) return true;
        if (!front_write_all(fd, buffer, static_cast<size_t>(n), error)) return false;
    }
}

bool front_rewind(int fd, int* error) {
    if (lseek(fd, 0, SEEK_SET) == 0) return true;
    *error = errno;
    return false;
}

Utf8Text::Utf8Text() {
    locale_t own = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (own == static_cast<locale_t>(nullptr))
        own = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    if (own == static_cast<locale_t>(nullptr)) return;
    own_ = own;
    previous_ = uselocale(own);
}

Utf8Text::~Utf8Text() {
    if (own_ == nullptr) return;
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(own_));
}
