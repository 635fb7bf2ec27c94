/* Preloaded into a program under test (LD_PRELOAD): fsync of a directory fails with EIO, as on
   a device that has gone bad; every other fsync is the system's. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

int fsync(int fd) {
    struct stat status;
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EIO;
        return -1;
    }
    int (*system_fsync)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return system_fsync(fd);
}
