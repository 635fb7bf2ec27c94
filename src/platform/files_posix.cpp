// Files: opened, read, written, sought and closed with the POSIX calls.
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/platform.h"

FileHandle platform_open_read(const char* path) {
    // Opened without waiting (a FIFO has no writer to wait for), then read blocking as usual.
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return NO_FILE;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool platform_file_identity(FileHandle file, FileIdentity* identity) {
    struct stat info;
    if (fstat(file, &info) != 0) return false;
    *identity = {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    return true;
}

size_t platform_write(FileHandle file, const void* buffer, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = write(file, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

bool platform_write_parts(FileHandle file, const WritePart* parts, size_t count) {
    // A file's parts are its chunks in memory, a few hundred at most; IOV_MAX is 1024 on Linux.
    constexpr size_t BATCH = 1024;
    struct iovec vectors[BATCH];
    size_t next = 0;      // the first part not yet handed to writev
    size_t written = 0;   // bytes of that part already written
    while (next < count) {
        if (parts[next].size == written) {  // an empty part, or one written whole
            ++next;
            written = 0;
            continue;
        }
        size_t batch = 0;
        for (size_t i = next; i < count && batch < BATCH; ++i, ++batch) {
            size_t skip = i == next ? written : 0;
            vectors[batch].iov_base =
                const_cast<char*>(static_cast<const char*>(parts[i].data) + skip);
            vectors[batch].iov_len = parts[i].size - skip;
        }
        ssize_t n = writev(file, vectors, static_cast<int>(batch));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        // A short write (a signal, a full device) goes on from where it stopped.
        auto left = static_cast<size_t>(n);
        while (next < count && left >= parts[next].size - written) {
            left -= parts[next].size - written;
            written = 0;
            ++next;
        }
        written += left;
    }
    return true;
}

bool platform_appends(FileHandle file, bool* appends) {
    int flags = fcntl(file, F_GETFL);
    if (flags < 0) return false;
    *appends = (flags & O_APPEND) != 0;
    return true;
}

bool platform_tell(FileHandle file, uint64_t* position) {
    off_t at = lseek(file, 0, SEEK_CUR);
    if (at < 0) return false;
    *position = static_cast<uint64_t>(at);
    return true;
}

bool platform_close(FileHandle file) { return close(file) == 0 || errno == EINTR; }

static bool same_file(const struct stat& info, const FileIdentity& keep) {
    return static_cast<uint64_t>(info.st_dev) == keep.device &&
           static_cast<uint64_t>(info.st_ino) == keep.inode;
}

static CreateResult create_exclusive(const char* name, FileHandle* file) {
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        *file = fd;
        return CREATE_DONE;
    }
    if (errno != EEXIST) return CREATE_FAILED;
    // Whatever stands there now is what the user has; a file or a link is left alone, anything
    // else (a directory, a device) cannot take the entry.
    struct stat info;
    if (lstat(name, &info) != 0) return CREATE_FAILED;
    return S_ISREG(info.st_mode) || S_ISLNK(info.st_mode) ? CREATE_EXISTS : CREATE_FAILED;
}

static CreateResult create_replacing(const char* name, const FileIdentity& keep,
                                     FileHandle* file) {
    // A link is removed and a new file made in its place, so nothing is written through it.
    // Someone racing us with new links only makes us retry; after a few rounds we give up.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno != ELOOP) return CREATE_FAILED;
            struct stat info;
            if (lstat(name, &info) == 0 && S_ISLNK(info.st_mode) && unlink(name) != 0)
                return CREATE_FAILED;
            continue;
        }
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            close(fd);
            return CREATE_FAILED;
        }
        // Truncated only now that it is known not to be the archive being read.
        if (same_file(info, keep)) {
            close(fd);
            return CREATE_EXISTS;
        }
        if (ftruncate(fd, 0) != 0) {
            close(fd);
            return CREATE_FAILED;
        }
        *file = fd;
        return CREATE_DONE;
    }
    return CREATE_FAILED;
}

CreateResult platform_create_output(const char* name, bool replace, const FileIdentity& keep,
                                    FileHandle* file) {
    return replace ? create_replacing(name, keep, file) : create_exclusive(name, file);
}

// The moment a local time names; the library decides daylight saving.
bool platform_local_moment(const LocalTime& time, int64_t* moment) {
    struct tm local = {};
    local.tm_year = time.year - 1900;
    local.tm_mon = time.month - 1;
    local.tm_mday = time.day;
    local.tm_hour = time.hour;
    local.tm_min = time.minute;
    local.tm_sec = time.second;
    local.tm_isdst = -1;
    errno = 0;
    time_t made = mktime(&local);
    *moment = static_cast<int64_t>(made);
    return !(made == static_cast<time_t>(-1) && errno != 0);
}

// The fields read as UTC: seconds since the epoch, by the civil calendar.
static int64_t fields_as_utc(const LocalTime& time) {
    int64_t year = time.year - (time.month <= 2 ? 1 : 0);
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t year_of_era = year - era * 400;
    int64_t month = time.month > 2 ? time.month - 3 : time.month + 9;
    int64_t day_of_year = (153 * month + 2) / 5 + time.day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    int64_t days = era * 146097 + day_of_era - 719468;
    return days * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
}

bool platform_local_moment_cached(LocalTimeCache* cache, const LocalTime& time, int64_t* moment) {
    uint32_t key = static_cast<uint32_t>(((time.year * 13 + time.month) * 32 + time.day) * 48 +
                                         time.hour * 2 + time.minute / 30);
    if (key == cache->key) {
        *moment = fields_as_utc(time) - cache->offset;
        return true;
    }
    if (!platform_local_moment(time, moment)) return false;
    cache->key = key;
    cache->offset = fields_as_utc(time) - *moment;
    return true;
}

static void modification_times(int64_t moment, struct timespec* times) {
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(moment);
    times[1].tv_nsec = 0;
}

bool platform_set_file_moment(const char* path, int64_t moment) {
    struct timespec times[2];
    modification_times(moment, times);
    return utimensat(AT_FDCWD, path, times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool platform_set_handle_moment(FileHandle file, int64_t moment) {
    struct timespec times[2];
    modification_times(moment, times);
    return futimens(file, times) == 0;
}

