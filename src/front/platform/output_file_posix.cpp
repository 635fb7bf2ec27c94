/*
 * Makes an output file under cover and gives it its real name only at the end, and holds the small
 * descriptor helpers and the locale guard used around that. front_output_begin splits the path,
 * opens the directory and has the platform layer start the file; the caller writes through
 * front_output_fd, then ends with either front_output_commit or front_output_abandon, both of
 * which free the object. The read, write and copy helpers loop over partial transfers and
 * interrupted calls, and report failure through *error.
 */
#include "front/platform/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <locale.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "front/platform/signal_cleanup.h"
#include "platform/platform.h"
#include "platform/spool_file.h"

// pending keeps pointers to way and into leftover, so the object stays where it was allocated and
// leftover is not changed once front_output_begin has set them.
struct FrontOutput {
    FileHandle directory = NO_FILE;  // the real name's directory, open
    std::string name;                // the last component of the real name
    std::string leftover;            // the one temporary name the file may take
    LinkWay way = LINK_UNKNOWN;
    PendingFile pending{};
};

namespace {

// ".NAME.ulba-tmp" beside NAME, so that the next run for NAME knows what a killed one left. A
// name too long for that takes a hash.
std::string leftover_name(const std::string& name) {
    std::string leftover = "." + name + ".ulba-tmp";
    // The affixes add 10 bytes, so a name of up to 245 bytes keeps the readable form where
    // NAME_MAX is 255. The hashed form is 26 characters whatever the name, and depends on the name
    // alone, so a later run arrives at the same one.
    if (leftover.size() <= NAME_MAX) return leftover;
    uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
    for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3u;
    char text[40];
    std::snprintf(text, sizeof text, ".ulba-%016llx.tmp", static_cast<unsigned long long>(hash));
    return text;
}

// Closes the directory only; pending.file has to be committed or abandoned before this.
void free_output(FrontOutput* file) {
    if (file->directory != NO_FILE) platform_close(file->directory);
    delete file;
}

// The system's reason, or an input/output error where it gave none.
int reason() { return platform_error() != 0 ? platform_error() : platform_io_error(); }

}  // namespace

FrontOutput* front_output_begin(const std::string& path, int* error) {
    auto* file = new (std::nothrow) FrontOutput{};
    if (file == nullptr) {
        *error = ENOMEM;
        return nullptr;
    }
    size_t slash = path.rfind('/');
    // "a" gives "." and "a", "/a" gives "/" and "a", "x/y/a" gives "x/y" and "a".
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    file->name = slash == std::string::npos ? path : path.substr(slash + 1);
    file->leftover = leftover_name(file->name);
    // Cleared so that reason() cannot pick up an error left by an earlier call.
    platform_clear_error();
    file->directory = platform_open_directory(directory.c_str());
    if (file->directory == NO_FILE) {
        *error = reason();
        free_output(file);
        return nullptr;
    }
    file->pending.file = NO_FILE;
    file->pending.hook = TemporaryNameHook{remove_on_signal, nullptr};
    file->pending.way = &file->way;
    file->pending.reserved_name = file->leftover.c_str();
    file->pending.reserved_locked = true;
    if (!platform_begin_file(file->directory, &file->pending)) {
        *error = reason();
        free_output(file);
        return nullptr;
    }
    return file;
}

int front_output_fd(const FrontOutput* file) { return file->pending.file; }

bool front_output_commit(FrontOutput* file, bool replace, bool* exists, int* error) {
    *exists = false;
    platform_clear_error();
    // Synced while still unnamed, so that the real name does not appear before the contents have
    // reached the device.
    if (!platform_sync(file->pending.file)) {
        *error = reason();
        front_output_abandon(file);
        return false;
    }
    // No archive is read from OUT's directory that the commit should know of: the program has
    // refused an OUT that is the archive being read before any of it was made.
    CommitResult result = platform_commit_file(file->directory, &file->pending, file->name.c_str(),
                                               replace, FileIdentity{UINT64_MAX, UINT64_MAX});
    // Read before free_output, since closing the directory may change the error.
    if (result == COMMIT_FAILED) *error = reason();
    *exists = result == COMMIT_EXISTS || result == COMMIT_IS_KEEP;
    free_output(file);
    return result == COMMIT_DONE;
}

void front_output_abandon(FrontOutput* file) {
    if (file == nullptr) return;
    platform_abandon_file(file->directory, &file->pending);
    free_output(file);
}

bool front_same_file(const char* a, const char* b) {
    struct stat first, second;
    // stat follows symbolic links, so a link and its target count as one file.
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
        // A write of nothing counts as EIO, or the loop could spin for ever.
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
        // pread leaves the descriptor's position alone, so offset is advanced by hand along with
        // at: after 60 of 100 bytes, the next call asks for 40 at offset + 60.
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
    // With own_ left null, ok() is false and the destructor does nothing.
    if (own == static_cast<locale_t>(nullptr)) return;
    own_ = own;
    // uselocale acts on the calling thread only, so the guard must be destroyed on the thread that
    // made it, and nested guards in reverse order.
    previous_ = uselocale(own);
}

Utf8Text::~Utf8Text() {
    if (own_ == nullptr) return;
    // The previous locale goes back first, because a locale still in use must not be freed.
    uselocale(static_cast<locale_t>(previous_));
    freelocale(static_cast<locale_t>(own_));
}
