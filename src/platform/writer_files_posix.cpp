// The archive writer's side of the POSIX layer: sources, the temporary archive and its rename.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/temporary_files.h"

LocalTime platform_local_time(int64_t seconds) {
    time_t moment = static_cast<time_t>(seconds);
    struct tm local;
    if (localtime_r(&moment, &local) == nullptr) {
        // Only a moment whose year does not fit an int gets here; the caller clamps the year.
        return {moment < 0 ? 0 : 1000000, 1, 1, 0, 0, 0};
    }
    // struct tm counts years from 1900 and months from 0, so tm_year 90 with tm_mon 0 becomes year
    // 1990, month 1.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
            local.tm_sec};
}

bool platform_source_info(FileHandle file, SourceInfo* info) {
    struct stat status;
    // A negative size is refused here because the cast to uint64_t below would turn it into an
    // enormous one.
    if (fstat(file, &status) != 0 || status.st_size < 0) return false;
    info->kind = S_ISREG(status.st_mode)   ? SOURCE_FILE
                 : S_ISDIR(status.st_mode) ? SOURCE_DIRECTORY
                 : S_ISBLK(status.st_mode) ? SOURCE_DEVICE
                                           : SOURCE_OTHER;
    info->size = static_cast<uint64_t>(status.st_size);
    if (info->kind == SOURCE_DEVICE) {
        // A device's size is where its end is; the position is put back as it was.
        off_t at = lseek(file, 0, SEEK_CUR);
        off_t end = lseek(file, 0, SEEK_END);
        if (at < 0 || end < 0 || lseek(file, at, SEEK_SET) < 0) return false;
        info->size = static_cast<uint64_t>(end);
    }
    info->modified = platform_local_time(status.st_mtim.tv_sec);
    return true;
}

bool platform_read_full(FileHandle file, void* buffer, size_t count, size_t* done) {
    *done = 0;
    // One read may return less than was asked for, so each pass asks for the rest: with count 100,
    // a read of 60 is followed by one for 40. After an error *done still tells how many bytes came
    // in before it.
    while (*done < count) {
        ssize_t n = read(file, static_cast<char*>(buffer) + *done, count - *done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        // The end of the file is a success with *done below count; that shortfall is all the
        // caller has to tell it by.
        if (n == 0) break;
        *done += static_cast<size_t>(n);
    }
    return true;
}

bool platform_write_at(FileHandle file, uint64_t offset, const void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = pwrite(file, static_cast<const char*>(buffer) + done, count - done,
                           static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, since trying again might never get further.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool platform_sync(FileHandle file) { return fsync(file) == 0; }

bool platform_sync_directory(FileHandle directory) {
    // AT_FDCWD is a marker for the calls that take a directory, not an open descriptor that fsync
    // could work on, so the current directory is opened for the purpose.
    if (directory != AT_FDCWD) return fsync(directory) == 0;
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0) return false;
    bool synced = fsync(here) == 0;
    // close may change errno, so the reason fsync gave is kept across it.
    int error = errno;
    close(here);
    errno = error;
    return synced;
}
