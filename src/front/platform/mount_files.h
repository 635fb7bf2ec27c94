// What a mount needs of the system beside FUSE itself: the archive held open on a descriptor of
// its own (so that an archive replaced or deleted under the mount goes on giving the old bytes),
// reads at any offset of it from many threads, the directory mounted on, and the log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct PinnedArchive {
    int fd = -1;
    uint64_t size = 0;
    int64_t mtime = 0;  // seconds since the epoch
};

// Opens the path read-only (a link named on the command line is followed) and measures it: a
// regular file or a block device. False with *error (EISDIR for a directory, ENODEV for
// anything else that has no size).
bool front_pin_archive(const char* path, PinnedArchive* archive, int* error);
void front_unpin_archive(PinnedArchive* archive);

// Up to size bytes at offset, tried again after a signal: the count (0 past the end), or -1
// with errno set. Keeps no position, so any thread may call it at once on one descriptor.
int64_t front_read_at(int fd, uint64_t offset, void* dst, size_t size);

enum MountPointState : uint8_t {
    MOUNT_POINT_EMPTY,      // an empty directory: fit to mount on
    MOUNT_POINT_MISSING,    // nothing there, or it cannot be looked at (*error says why)
    MOUNT_POINT_NOT_DIRECTORY,
    MOUNT_POINT_NOT_EMPTY,
};
MountPointState front_mount_point_state(const char* path, int* error);

// Whether the FUSE device can be opened for reading and writing; false with *error.
bool front_fuse_device_usable(int* error);

// Who mounted: the owner the mount's files get.
uint32_t front_user_id();
uint32_t front_group_id();

// A line of the mount's log: on standard error while it runs in the foreground, else to the
// system log (the daemon has no terminal). to_system_log is chosen once, before the loop starts.
void front_mount_log_to_system(bool to_system_log);
void front_mount_log(const std::string& line);

// Gives SIGINT, SIGHUP and SIGTERM back to their default, so that FUSE's own handlers (which it
// sets only over a default) end the loop on them.
void front_default_interrupts();

// The daemon: forks, and in the child leaves the session and the terminal (a new session, "/"
// as its directory, standard input, output and error on /dev/null) and every descriptor it was
// given but the two kept (the FUSE device and the archive): a pipe of the caller's held open
// would keep "$(ulba mount ...)" waiting for as long as the mount stands. The child's pid in
// the parent, 0 in the child, -1 with *error.
int front_become_daemon(int keep, int keep_too, int* error);
