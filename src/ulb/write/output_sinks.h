// Where an archive's bytes land: a sink takes them at offsets, in rising order but for the
// 4-byte length field, written last at offset 0, and is then told once whether the archive is
// complete (to keep and name it) or not (to drop what it took). The caller's ulb_io_out is one;
// the library's own outputs are the others.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "ulb/format/status.h"

struct ByteSink {
    void* user;
    // STATUS_OK, or the failure with *error the system's reason (0 when there is none).
    status_code (*write_at)(void* user, uint64_t offset, const void* data, size_t size,
                            int* error);
    status_code (*finish)(void* user, bool ok, int* error);
};

// A descriptor of the caller's, the archive starting at its position. The data is written
// there in order, moving the position as it goes, so that the descriptor is left at the
// archive's end; the length field is written in place.
struct HandleOutput {
    FileHandle file = NO_FILE;
    uint64_t start = 0;  // its position when the archive began there
    uint64_t next = 0;   // the archive's offset its position is at
};
// ERR_OPEN_ARCHIVE (with *error) for a descriptor whose position cannot be told (one that
// cannot seek), ERR_ARCHIVE_APPENDS for one opened to append.
status_code handle_output_begin(HandleOutput* handle, FileHandle file, int* error);
ByteSink handle_sink(HandleOutput* handle);

// Memory of the output's own, grown as the archive does.
struct MemoryOutput {
    uint8_t* data = nullptr;
    size_t size = 0;  // bytes written
    size_t capacity = 0;
};
ByteSink memory_sink(MemoryOutput* memory);
void memory_output_release(MemoryOutput* memory);

// The caller's functions, as ulb_io_out gives them.
struct CallerOutput {
    void* user = nullptr;
    int (*write_at)(void* user, uint64_t offset, const void* data, size_t size) = nullptr;
    int (*finish)(void* user, int ok) = nullptr;  // may be null
};
ByteSink caller_sink(CallerOutput* caller);
