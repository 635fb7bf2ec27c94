/*
 * Makes an output file under a temporary name and then gives it its real one, and holds the plain
 * reads, writes and scratch files that go with such work. front_output_begin opens the directory
 * and the file, the caller writes to fd, and front_output_commit or front_output_abandon ends it;
 * commit itself finishes through abandon, which closes both descriptors. While the temporary name
 * stands it is registered with remove_on_signal, whose single slot is shared by the whole process,
 * so a second file begun meanwhile takes the first one's place there.
 */
#include "front/platform/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "front/platform/process.h"
#include "front/platform/signal_cleanup.h"

namespace {

// Interrupts held while a temporary name exists but is not yet known to the signal handler.
sigset_t hold_interrupts() {
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int signal_number : {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGQUIT})
        sigaddset(&interrupts, signal_number);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    // The earlier mask goes back to the caller, so that releasing restores it and does not unblock
    // a signal that was already held.
    return previous;
}

void release_interrupts(const sigset_t& previous) { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

void forget_temp_name(OutputFile* file) {
    // An empty temp_name means this file has nothing registered, so the call must not cancel what
    // another file registered.
    if (file->temp_name[0] == '\0') return;
    remove_on_signal(nullptr, file->directory, nullptr);
    file->temp_name[0] = '\0';
}

}  // namespace

bool front_output_begin(const std::string& path, OutputFile* file, int* error) {
    size_t slash = path.rfind('/');
    // a/b.zip splits into a and b.zip, /b.zip into / and b.zip, and a bare b.zip into . and b.zip.
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    file->name = slash == std::string::npos ? path : path.substr(slash + 1);
    do {
        file->directory = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (file->directory < 0 && errno == EINTR);
    if (file->directory < 0) {
        *error = errno;
        return false;
    }
    // Random enough that two runs into one directory do not meet; O_EXCL settles a meeting.
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t seed = platform_monotonic_ms() * 0x9e3779b97f4a7c15u ^ static_cast<uint64_t>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[sizeof file->temp_name] = ".ulba-";
        // Eight letters fill places 6 to 13 after the six characters of .ulba-, and .tmp takes 14
        // to 17, so with its NUL the name needs 19 of the 24 bytes.
        for (int i = 6; i < 14; ++i) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            name[i] = LETTERS[(seed >> 33) % (sizeof LETTERS - 1)];
        }
        std::snprintf(name + 14, sizeof name - 14, ".tmp");
        sigset_t previous = hold_interrupts();
        file->fd = openat(file->directory, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file->fd >= 0) {
            std::snprintf(file->temp_name, sizeof file->temp_name, "%s", name);
            remove_on_signal(nullptr, file->directory, file->temp_name);
        }
        // Saved before the signal mask is restored, since that call may change errno.
        int reason = errno;
        release_interrupts(previous);
        if (file->fd >= 0) return true;
        if (reason != EEXIST && reason != EINTR) {
            *error = reason;
            break;
        }
    }
    if (file->fd < 0 && *error == 0) *error = EEXIST;
    close(file->directory);
    file->directory = -1;
    return false;
}

bool front_output_commit(OutputFile* file, bool replace, bool* exists, int* error) {
    *exists = false;
    bool named = false;
    if (fsync(file->fd) != 0) {
        *error = errno;
    } else if (replace) {
        named = renameat(file->directory, file->temp_name, file->directory, file->name.c_str()) == 0;
        if (!named) *error = errno;
    } else {
        // A hard link never replaces what stands at the name: the check and the naming are one.
        named = linkat(file->directory, file->temp_name, file->directory, file->name.c_str(), 0) == 0;
        if (!named) {
            *exists = errno == EEXIST;
            *error = errno;
        }
        // Linked or not, the temporary name goes: after a link the file has two names, and the
        // real one keeps the data.
        unlinkat(file->directory, file->temp_name, 0);
    }
    // Cleared on success so that abandon finds no name to unlink; on failure the name is still set
    // and abandon removes it.
    if (named) forget_temp_name(file);
    front_output_abandon(file);
    return named;
}

void front_output_abandon(OutputFile* file) {
    if (file->fd >= 0) close(file->fd);
    file->fd = -1;
    if (file->temp_name[0] != '\0') unlinkat(file->directory, file->temp_name, 0);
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
    const char* directory = std::getenv("TMPDIR");
    if (directory == nullptr || *directory == '\0') directory = "/tmp";
    int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without nameless files: a name removed at once.
    std::string pattern = std::string(directory) + "/.ulba-XXXXXX";
    // This name is never registered with remove_on_signal, so interrupts wait until unlink has
    // taken it away.
    sigset_t previous = hold_interrupts();
    fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) unlink(pattern.c_str());
    *error = errno;
    release_interrupts(previous);
    return fd;
}

bool front_write_all(int fd, const void* data, size_t size, int* error) {
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, at, size);
        if (n < 0 && errno == EINTR) continue;
        // A write that takes 0 bytes makes no progress and could repeat without end, so it becomes
        // EIO.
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
        // pread leaves the descriptor's own position alone. If 300 of 1000 bytes wanted at offset
        // 50 arrive, the next call asks for 700 at 350.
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
    // With neither locale to be had, ok() stays false and the thread's locale is left as it was.
    if (own == static_cast<locale_t>(nullptr)) return;
    own_ = own;
    previous_ = uselocale(own);
}

Utf8Text::~Utf8Text() {
    if (own_ == nullptr) return;
    // The thread must leave the locale before it is freed. uselocale acts on the calling thread
    // alone, so the guard has to end on the thread that made it.
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(own_));
}
