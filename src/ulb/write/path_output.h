// The archive's own file: made without a name in the archive's directory (or under a temporary
// name where the system cannot make one without), written at its offsets, and given the
// archive's name only once complete, so that nothing half-written ever stands under it and no
// signal leaves anything behind. It is one of the sinks of output_sinks.h.
#pragma once
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "ulb/format/status.h"
#include "ulb/write/output_sinks.h"

struct PathOutput {
    PathOutput() {
        pending.file = NO_FILE;
        locked.file = NO_FILE;
    }
    std::string path;                  // the archive's name after its links
    FileHandle directory = NO_FILE;    // the directory it goes into
    const char* name = nullptr;        // its last component, inside path
    PendingFile pending{};
    LinkWay link_way = LINK_UNKNOWN;   // how the file gets its name here
    bool replace = false;              // an archive standing at the name is replaced
    bool named = false;  // the file has the archive's name, even should the finish fail
    LockedArchive locked{};            // that archive, while it is replaced
    std::string reserved_name;  // the new archive's temporary name while that one is locked
};

// Starts the file in the archive's directory. ERR_OPEN_ARCHIVE (with *error) when the
// directory cannot be opened or the file cannot be made there. With replace, an archive
// standing at the name (a link followed to it) is opened for writing and locked against other
// writers until the new one takes its place: ERR_OPEN_ARCHIVE with *error when it cannot be
// (EACCES for one that is read-only), ERR_ARCHIVE_DIRECTORY, ERR_ARCHIVE_NOT_FILE, and
// ERR_ARCHIVE_LINKED for one with other hard links unless break_links (locked.links tells how
// many; the file is still locked, and the sink's finish lets it go); ERR_ARCHIVE_LOCKED when
// another writer holds it and wait is false.
status_code path_begin(PathOutput* out, const char* path, TemporaryNameHook hook, bool replace,
                       bool break_links, bool wait, int* error);

// The sink of a begun file. Its finish, when the archive is complete, waits for the device and
// gives the file the archive's name. An existing archive is replaced only with replace (else
// ERR_ARCHIVE_EXISTS), only when it is a regular file (else ERR_ARCHIVE_NOT_FILE) and only when
// it is still the file that was locked, as it was (else ERR_ARCHIVE_CHANGED); the new one keeps
// its owner, group and permission bits; the directory is synced after, so that the name
// survives a power loss too. Nothing is left behind on failure, but for the one failure to sync
// the directory: the new archive then has its name already (named), and ERR_WRITE_ARCHIVE says
// that its name may not be on the device.
ByteSink path_sink(PathOutput* out);
