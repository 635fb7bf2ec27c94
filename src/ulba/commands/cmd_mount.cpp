// mount: an archive, or every archive that scan finds in a disk image, as a read-only folder.
// Everything that can be refused is refused here, before anything is mounted, with its reason:
// a build without FUSE, no FUSE device, a mount point that is no empty directory, a file that
// cannot be read or is a damaged archive (--salvage mounts what it recovers).
#include <memory>
#include <new>
#include <string>

#include "front/platform/mount_files.h"
#include "front/platform/signal_cleanup.h"
#include "ulba/cli/archive_name.h"
#include "ulba/commands/commands.h"
#include "ulba/mount/catalogue_walk.h"
#include "ulba/mount/mount.h"
#include "ulba/output/exit_status.h"
#include "ulba/output/messages.h"

namespace {

bool mount_point_fit(const std::string& directory) {
    int error = 0;
    switch (front_mount_point_state(directory.c_str(), &error)) {
        case MOUNT_POINT_EMPTY: return true;
        case MOUNT_POINT_MISSING: say_system_error("cannot mount on", quoted(directory), error); break;
        case MOUNT_POINT_NOT_DIRECTORY: say_error("cannot mount on " + quoted(directory) + ": not a directory"); break;
        case MOUNT_POINT_NOT_EMPTY: say_error("cannot mount on " + quoted(directory) + ": not an empty directory"); break;
    }
    return false;
}

}  // namespace

void run_mount(const Options& options) {
    if (const char* reason = mount_unavailable_reason()) return say_error(reason);
    int error = 0;
    if (!front_fuse_device_usable(&error))
        return say_system_error("cannot mount: no usable FUSE device", quoted("/dev/fuse"), error);
    const std::string& directory = options.names.front();
    if (!mount_point_fit(directory)) return;
    const std::string path = resolve_archive_path(options.archive);
    const std::string shown = quoted(path);
    std::unique_ptr<MountedFile> mounted(new MountedFile(options.cache_bytes));
    if (!front_pin_archive(path.c_str(), &mounted->file, &error))
        return say_system_error("cannot open", shown, error);

    WalkOptions walk;
    walk.salvage = options.salvage;
    walk.scan = options.scan;
    walk.threads = options.threads;
    walk.image_name = path;
    WalkOutcome outcome = walk_catalogue(mounted->file, walk, &mounted->catalogue);
    if (outcome.status == ULB_E_MEMORY) throw std::bad_alloc();
    if (outcome.status == ULB_E_CANCELED) return;  // the interrupt is said on the way out
    if (outcome.status != ULB_OK) {
        if (outcome.status == ULB_E_READ && outcome.system_error != 0)
            return say_system_error("cannot read", shown, outcome.system_error);
        return say_error(shown + ": " + outcome.problem +
                         (options.salvage ? "" : " (--salvage mounts what can be recovered)"));
    }
    for (const std::string& warning : outcome.warnings) say_warning(shown + ": " + warning);
    if (outcome.scanned && mounted->catalogue.folders.empty())
        say_warning("no archive found in " + shown + "; the mount is empty");
    if (interrupt_received() != 0) return;

    MountRequest request;
    request.directory = directory;
    request.fs_name = path;
    request.foreground = options.foreground;
    request.threads = options.threads;
    std::string problem;
    if (!serve_mount(*mounted, request, &problem))
        say_error("cannot mount " + shown + " on " + quoted(directory) + ": " + problem);
}
