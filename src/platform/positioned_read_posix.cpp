// Positioned reads with pread, which never moves the handle's position.
#include <cerrno>
#include <unistd.h>

#include "platform/positioned_read.h"

// pread may return fewer bytes than asked, so each pass asks for the remainder: with 10 of 16
// bytes in, the next call asks for 6 at offset + 10.
bool platform_read_at(FileHandle file, uint64_t offset, void* buffer, size_t count,
                      size_t* done) {
    *done = 0;
    while (*done < count) {
        ssize_t n = pread(file, static_cast<char*>(buffer) + *done, count - *done,
                          static_cast<off_t>(offset + *done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        *done += static_cast<size_t>(n);
    }
    return true;
}
