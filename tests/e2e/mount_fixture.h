// Real FUSE mounts for the end-to-end tests of ulba mount: the mount served in the foreground by
// a child process the test owns (so that its messages, its exit status and what a sanitizer says
// come back), waited for with bounded waits, and always unmounted in teardown, even after a
// failure. Each test is skipped, with its reason, where /dev/fuse or mounting is refused.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "ulba_fixture.h"

struct MountEnd {
    int exit_status;  // -1 when it did not end by itself in time (it was then killed)
    std::string err;
};

class MountTest : public WriterTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts "ulba mount --foreground OPTIONS ARCHIVE mnt" and waits until the mount stands.
    // Skips the test when mounting is refused by the system; a refusal of ulba's own fails it.
    void start_mount(const std::string& archive, const std::vector<std::string>& options = {});
    // Unmounts with fusermount3 -u (tried again while busy) and waits for the server to end.
    MountEnd stop_mount();
    // The server's end once it ends by itself (a signal, a lazy unmount), waited for up to
    // seconds.
    MountEnd wait_for_end(int seconds);
    bool mounted() const;

    std::string mnt() const { return path("mnt"); }
    std::string in_mount(const std::string& name) const { return mnt() + "/" + name; }

    pid_t server = -1;
};

// The bytes of a file read whole with read(2), or nothing with *error the reason.
std::optional<Bytes> read_whole(const std::string& path, int* error);
// An extended attribute's value as text, or "" when it has none.
std::string attribute(const std::string& path, const std::string& name);
// The path with every link resolved, as mountinfo names mount points.
std::string real_path(const std::string& path);
// Whether mountinfo lists a mount at path.
bool is_mount_point(const std::string& path);
