// Temporary names for files that get their real name only when complete.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/temporary_files.h"

uint64_t temporary_name_seed() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 20) ^
           (static_cast<uint64_t>(getpid()) << 40);
}

void next_temporary_name(char* path, uint64_t* seed) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    char* suffix = path + std::strlen(path) - 6;
    // A 64-bit linear congruential step per name.
    *seed = *seed * 6364136223846793005u + 1442695040888963407u;
    uint64_t bits = *seed >> 16;
    for (int i = 0; i < 6; ++i) {
        suffix[i] = letters[bits % 36];
        bits /= 36;
    }
}

int create_unique(int directory, char* path) {
    uint64_t seed = temporary_name_seed();
    for (int attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
        next_temporary_name(path, &seed);
        // O_EXCL refuses anything that stands there, a link included.
        int fd = openat(directory, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST && errno != EINTR) return NO_FILE;
    }
    return NO_FILE;
}
