// ulba mount: an archive, or every archive in a disk image, as a read-only folder. The command
// (commands/cmd_mount.cpp) checks and walks everything it can before mounting, and says why it
// cannot mount; the file system itself (mount/fuse/) is built only where FUSE 3 is found.
#pragma once
#include <cstdint>
#include <string>

#include "ulba/mount/entry_reads.h"

struct MountRequest {
    std::string directory;  // where the mount stands
    std::string fs_name;    // the archive as named, as mount(8) and df show it
    bool foreground = false;
    unsigned threads = 0;   // the loop's threads at most; 0 one per processor
};

// Why no mount can be made by this build (FUSE 3 was missing when it was built), or nullptr.
const char* mount_unavailable_reason();

// Mounts the catalogue at request.directory and serves it until it is unmounted (fusermount3
// -u, umount, or Ctrl-C in the foreground). Without foreground the process becomes a daemon
// once the mount stands: the command then returns in its parent. False with *problem when the
// mount cannot be made (nothing is then left mounted).
bool serve_mount(MountedFile& mounted, const MountRequest& request, std::string* problem);
