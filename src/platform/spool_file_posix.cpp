/*
 * Makes a scratch file that has no name and fills it with a head of bytes followed by the rest of
 * a stream. Once the name is gone, the open descriptor is what keeps the file, so its space is
 * freed when the last descriptor closes. Filling advances the spool's own position, so reading the
 * bytes back takes a seek or a positioned read.
 */
#include "platform/spool_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

#include "platform/temporary_files.h"

namespace {

const char* spool_directory() {
    const char* directory = std::getenv("TMPDIR");
    // A relative or empty TMPDIR counts as unset.
    return directory != nullptr && directory[0] == '/' ? directory : "/tmp";
}

}  // namespace

FileHandle platform_open_spool() {
    const char* directory = spool_directory();
    int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // These errors can mean that the kernel or file system lacks O_TMPFILE, so a named file is
    // tried; any other, such as EACCES, ends the attempt.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return NO_FILE;
    int parent = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return NO_FILE;
    char name[] = ".ulb-spool-XXXXXX";
    uint64_t seed = temporary_name_seed();
    fd = NO_FILE;
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && fd < 0; ++attempt) {
        next_temporary_name(name, &seed);
        fd = openat(parent, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST && errno != EINTR) break;
    }
    // The name stands only between these two calls.
    if (fd >= 0) unlinkat(parent, name, 0);
    // close may overwrite errno, which has to keep the reason openat failed.
    int saved = errno;
    close(parent);
    errno = saved;
    return fd;
}

bool platform_fill_spool(FileHandle spool, const uint8_t* head, size_t count, FileHandle from,
                         uint64_t* size, int* read_error, int* write_error) {
    *read_error = 0;
    *write_error = 0;
    *size = 0;
    if (platform_write(spool, head, count) != count) {
        *write_error = errno;
        return false;
    }
    *size = count;
    constexpr size_t CHUNK = size_t{1} << 20;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[CHUNK]);
    if (!buffer) {
        *write_error = ENOMEM;
        return false;
    }
    for (;;) {
        size_t done = 0;
        if (!platform_read_full(from, buffer.get(), CHUNK, &done)) {
            *read_error = errno;
            return false;
        }
        if (platform_write(spool, buffer.get(), done) != done) {
            *write_error = errno;
            return false;
        }
        *size += done;
        // A successful read is short only at the stream's end, so a stream of exactly 1 MiB takes
        // a second pass that reads 0 bytes.
        if (done < CHUNK) return true;
    }
}
