#include "platform/spool_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/temporary_files.h"

namespace {

// A relative $TMPDIR is not taken: it would name another directory whenever the process
// changes its own, and a program that extracts into the current directory would find its
// scratch files among the files it makes.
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
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return NO_FILE;
    int parent = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return NO_FILE;
    char name[] = ".ulb-spool-XXXXXX";
    uint64_t seed = temporary_name_seed();
    fd = NO_FILE;
    // No interrupt comes while the name stands, so that none leaves it behind.
    sigset_t previous = block_interrupts();
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS && fd < 0; ++attempt) {
        next_temporary_name(name, &seed);
        fd = openat(parent, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST && errno != EINTR) break;
    }
    // The name stands only between these two calls.
    if (fd >= 0) unlinkat(parent, name, 0);
    int saved = errno;
    restore_interrupts(previous);
    close(parent);
    errno = saved;
    return fd;
}

const char* platform_spool_directory() { return spool_directory(); }

bool platform_punch_hole(FileHandle file, uint64_t offset, uint64_t length) {
    if (length == 0) return true;
    if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX) - offset) {
        errno = EINVAL;
        return false;
    }
#if defined(FALLOC_FL_PUNCH_HOLE) && !defined(__EMSCRIPTEN__)
    int done;
    do {
        done = fallocate(file, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                         static_cast<off_t>(length));
    } while (done != 0 && errno == EINTR);
    return done == 0;
#else
    // No call gives blocks back here (the browser's file system among them): the scratch copy
    // is then a ring.
    (void)file;
    errno = EOPNOTSUPP;
    return false;
#endif
}

bool platform_file_system_room(FileHandle file, uint64_t* available, uint64_t* size) {
    struct statvfs status;
    int done;
    do {
        done = fstatvfs(file, &status);
    } while (done != 0 && errno == EINTR);
    if (done != 0) return false;
    uint64_t unit = status.f_frsize != 0 ? status.f_frsize : status.f_bsize;
    *available = static_cast<uint64_t>(status.f_bavail) * unit;
    *size = static_cast<uint64_t>(status.f_blocks) * unit;
    return true;
}
