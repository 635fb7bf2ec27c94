// The build without FUSE 3: everything else of ulba works, and mount says why it cannot.
#include "ulba/mount/mount.h"

const char* mount_unavailable_reason() {
    return "this ulba was built without FUSE 3 (libfuse3-dev), so it cannot mount";
}

bool serve_mount(MountedFile&, const MountRequest&, std::string* problem) {
    *problem = mount_unavailable_reason();
    return false;
}
