// The archive on its way to disk: a file without a name in the archive's directory (or under a
// temporary name where the system cannot make one without), filled through one large buffer,
// its length stamped into the header at the end, and only then given the archive's name, so
// that nothing half-written ever stands under it and no signal leaves anything behind.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "ulb/format/status.h"

// The buffer's size: one write for every this many bytes of archive.
inline constexpr size_t OUTPUT_BUFFER_SIZE = 1u << 20;

enum OutputKind : uint8_t {
    OUTPUT_PATH,    // a file of its own, named when complete
    OUTPUT_HANDLE,  // a descriptor of the caller's, from its position on
    OUTPUT_MEMORY,  // a buffer that grows
    OUTPUT_SINK,    // a caller's functions
};

// Where a caller's functions take the archive: its bytes at offsets, then the word that it is
// complete or not.
struct ByteSink {
    void* user;
    int (*write_at)(void* user, uint64_t offset, const void* data, size_t size);
    int (*finish)(void* user, int ok);  // may be null
};

struct ArchiveOutput {
    OutputKind kind;
    std::string path;       // the archive's name after its links, taken only at the end
    FileHandle directory;   // the directory it goes into
    const char* name;       // its last component, inside path
    PendingFile pending;
    uint8_t* buffer;        // OUTPUT_BUFFER_SIZE bytes
    size_t used;            // bytes in buffer, not yet written
    uint64_t length;        // bytes appended so far, the header included
    FileHandle handle;      // OUTPUT_HANDLE
    uint64_t handle_start;  // its position when the archive began there
    uint8_t* memory;        // OUTPUT_MEMORY: length bytes, capacity in all
    size_t capacity;
    ByteSink sink;          // OUTPUT_SINK
    uint64_t sunk;          // bytes it took
    bool sink_told;         // its finish was called
    int error;              // the system's reason when a write failed, else 0
    LinkWay link_way;       // how the file gets its name here
    bool replace;           // an archive standing at the name is replaced
    LockedArchive locked;   // that archive, while it is replaced
};

// Starts the file in the archive's directory and appends the header, its length still 0.
// ERR_OPEN_ARCHIVE when the directory cannot be opened or the file cannot be made there.
// With replace, an archive standing at the name (a link followed to it) is opened for writing
// and locked against other writers until the new one takes its place: ERR_OPEN_ARCHIVE with
// out->error when it cannot be (EACCES for one that is read-only), ERR_ARCHIVE_DIRECTORY,
// ERR_ARCHIVE_NOT_FILE, and ERR_ARCHIVE_LINKED for one with other hard links unless
// break_links.
// ERR_ARCHIVE_LOCKED when another writer holds it and wait is false.
status_code output_begin(ArchiveOutput* out, const char* path, uint8_t* buffer,
                         TemporaryNameHook hook, bool replace, bool break_links, bool wait);

// The same into a descriptor of the caller's (which must be seekable: the length goes into the
// header at the end), or into memory of the output's own (freed by output_abandon or
// output_release).
status_code output_begin_fd(ArchiveOutput* out, FileHandle file, uint8_t* buffer);
status_code output_begin_memory(ArchiveOutput* out);
status_code output_begin_sink(ArchiveOutput* out, const ByteSink& sink, uint8_t* buffer);

// ERR_WRITE_ARCHIVE when a write fails, ERR_ARCHIVE_TOO_LARGE when the archive would outgrow
// its 32-bit length, ERR_MEMORY when memory cannot grow.
status_code output_append(ArchiveOutput* out, const void* bytes, size_t count);

// Writes what is buffered, stamps archive_length, waits for the device and gives the file the
// archive's name. An existing archive is replaced only with replace (else ERR_ARCHIVE_EXISTS),
// only when it is a regular file (else ERR_ARCHIVE_NOT_FILE) and only when it is still the file
// that was locked, as it was (else ERR_ARCHIVE_CHANGED); the new one keeps its owner, group and
// permission bits. Nothing is left behind on failure.
status_code output_finish(ArchiveOutput* out);


// Closes and removes the unfinished file, or frees the memory; nothing is left behind.
void output_abandon(ArchiveOutput* out);

// Frees the memory of a finished OUTPUT_MEMORY archive.
void output_release(ArchiveOutput* out);
