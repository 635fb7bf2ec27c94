// The archive on its way to disk: a temporary file beside the archive's name, filled through one
// large buffer, its length stamped into the header at the end, and then renamed into place, so
// that nothing half-written ever stands under the archive's name.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ulb/status.h"
#include "platform/platform.h"

// The buffer's size: one write for every this many bytes of archive.
inline constexpr size_t OUTPUT_BUFFER_SIZE = 1u << 20;

struct ArchiveOutput {
    const char* path;  // the archive's name, taken only at the end
    char* temp_path;   // the temporary file's name, temp_path_size(path) bytes
    FileHandle file;
    uint8_t* buffer;   // OUTPUT_BUFFER_SIZE bytes
    size_t used;       // bytes in buffer, not yet written
    uint64_t length;   // bytes appended so far, the header included
};

// Room for the name of the temporary file beside path, its NUL included.
size_t temp_path_size(const char* path);

// Creates the temporary file in the archive's directory and appends the header, its length
// still 0. ERR_OPEN_ARCHIVE when the file cannot be created.
status_code output_begin(ArchiveOutput* out, const char* path, char* temp_path,
                         uint8_t* buffer);

// ERR_WRITE_ARCHIVE when a write fails or the archive would outgrow its 32-bit length.
status_code output_append(ArchiveOutput* out, const void* bytes, size_t count);

// Writes what is buffered, stamps archive_length, waits for the device and gives the file the
// archive's name: an existing archive is replaced only with replace (else ERR_ARCHIVE_EXISTS).
// On failure the temporary file is removed, as by output_abandon.
status_code output_finish(ArchiveOutput* out, bool replace);

// Closes and removes the temporary file; nothing is left behind.
void output_abandon(ArchiveOutput* out);
