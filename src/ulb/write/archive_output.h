// The archive on its way out: its bytes gathered in one large buffer and handed to a sink at
// their offsets, its length stamped into the header last, then the sink told whether it is
// complete. Every output is such a sink: the archive's own file (nameless until complete, see
// path_output.h), a descriptor of the caller's, memory, or the caller's functions; so there is
// one way to write an archive and the kinds differ only where the bytes land.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "ulb/format/status.h"
#include "ulb/write/output_sinks.h"
#include "ulb/write/path_output.h"

// The buffer's size: one write for every this many bytes of archive.
inline constexpr size_t OUTPUT_BUFFER_SIZE = 1u << 20;

enum OutputKind : uint8_t {
    OUTPUT_PATH,    // a file of its own, named when complete
    OUTPUT_HANDLE,  // a descriptor of the caller's, from its position on
    OUTPUT_MEMORY,  // a buffer that grows
    OUTPUT_SINK,    // a caller's functions
};

struct ArchiveOutput {
    OutputKind kind = OUTPUT_MEMORY;
    ByteSink sink{};
    bool sink_told = false;  // its finish was called
    uint8_t* buffer = nullptr;  // OUTPUT_BUFFER_SIZE bytes; null: every append goes to the sink
    size_t used = 0;            // bytes in buffer, not yet written
    uint64_t length = 0;        // bytes appended so far, the header included
    uint64_t sunk = 0;          // bytes the sink took
    int error = 0;              // the system's reason when a write failed, else 0
    PathOutput path;            // OUTPUT_PATH
    HandleOutput handle;        // OUTPUT_HANDLE
    MemoryOutput memory;        // OUTPUT_MEMORY
    CallerOutput caller;        // OUTPUT_SINK
};

// Starts the archive's own file (see path_begin) and appends the header, its length still 0.
status_code output_begin(ArchiveOutput* out, const char* path, uint8_t* buffer,
                         TemporaryNameHook hook, bool replace, bool break_links, bool wait);

// The same into a descriptor of the caller's (which must be seekable: the length goes into the
// header at the end), into memory of the output's own (freed by output_abandon or
// output_release), or through the caller's functions.
status_code output_begin_fd(ArchiveOutput* out, FileHandle file, uint8_t* buffer);
status_code output_begin_memory(ArchiveOutput* out);
status_code output_begin_sink(ArchiveOutput* out, const CallerOutput& caller, uint8_t* buffer);

// ERR_WRITE_ARCHIVE when a write fails, ERR_ARCHIVE_TOO_LARGE when the archive would outgrow
// its 32-bit length, ERR_MEMORY when memory cannot grow.
status_code output_append(ArchiveOutput* out, const void* bytes, size_t count);

// Writes what is buffered, stamps the archive's length and tells the sink it is complete: for
// the archive's own file, the failures of path_finish. Nothing is left behind on failure, but
// for the one failure to sync the directory of a path (out->path.named then).
status_code output_finish(ArchiveOutput* out);

// Tells the sink the archive is not to be: the unfinished file removed, the memory freed;
// nothing is left behind.
void output_abandon(ArchiveOutput* out);

// Frees the memory of a finished OUTPUT_MEMORY archive.
void output_release(ArchiveOutput* out);
