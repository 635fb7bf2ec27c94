// The archive on its way to disk: a file without a name in the archive's directory (or under a
// temporary name where the system cannot make one without), filled through one large buffer,
// its length stamped into the header at the end, and only then given the archive's name, so
// that nothing half-written ever stands under it and no signal leaves anything behind.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "ulb/format/status.h"

// The buffer's size: one write for every this many bytes of archive.
inline constexpr size_t OUTPUT_BUFFER_SIZE = 1u << 20;

struct ArchiveOutput {
    const char* path;       // the archive's name, taken only at the end
    FileHandle directory;   // the directory it goes into
    const char* name;       // its last component, inside path
    PendingFile pending;
    uint8_t* buffer;        // OUTPUT_BUFFER_SIZE bytes
    size_t used;            // bytes in buffer, not yet written
    uint64_t length;        // bytes appended so far, the header included
};

// Starts the file in the archive's directory and appends the header, its length still 0.
// ERR_OPEN_ARCHIVE when the directory cannot be opened or the file cannot be made there.
status_code output_begin(ArchiveOutput* out, const char* path, uint8_t* buffer);

// ERR_WRITE_ARCHIVE when a write fails or the archive would outgrow its 32-bit length.
status_code output_append(ArchiveOutput* out, const void* bytes, size_t count);

// Writes what is buffered, stamps archive_length, waits for the device and gives the file the
// archive's name. An existing archive is replaced only with replace (else ERR_ARCHIVE_EXISTS),
// and only when it is a regular file or a link (else ERR_ARCHIVE_NOT_FILE); a replaced archive's
// permission bits are kept. Nothing is left behind on failure.
status_code output_finish(ArchiveOutput* out, bool replace);

// Closes and removes the unfinished file; nothing is left behind.
void output_abandon(ArchiveOutput* out);
