// Buffered reading of an archive: the many small fields (name length, name, block headers,
// trailers) come from one buffer, refilled by large reads; a payload larger than half the buffer
// is read straight into its destination. Works on any readable handle: on a regular file a skip
// is a seek, on a pipe it reads the bytes and drops them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

inline constexpr size_t ARCHIVE_INPUT_SIZE = 16384;

struct ArchiveInput {
    FileHandle file;
    bool seekable;
    // Bytes in memory instead of a file: read where they lie, never through the buffer.
    const uint8_t* memory;
    uint64_t memory_size;
    size_t at;         // next unread byte of buffer
    size_t end;        // end of the buffered bytes
    uint64_t file_at;  // bytes taken from the file so far, the buffered ones included
    int error;         // the system's reason when a read failed; 0 when the file just ended
    uint8_t buffer[ARCHIVE_INPUT_SIZE];
};

// Positions count from the handle's position at the start.
void input_start(ArchiveInput& input, FileHandle file, bool seekable);
// Positions count from the first byte.
void input_start_memory(ArchiveInput& input, const uint8_t* memory, uint64_t size);
// True when all count bytes were read.
bool input_read(ArchiveInput& input, void* dst, size_t count);
// In memory, the count bytes at the position, which then moves past them; nullptr when the
// memory ends first or the input is a file.
const uint8_t* input_take(ArchiveInput& input, size_t count);
// Moves forward by count bytes without handing them out.
bool input_skip(ArchiveInput& input, uint32_t count);
// The position of the next byte that input_read would give.
inline uint64_t input_position(const ArchiveInput& input) {
    return input.file_at - (input.end - input.at);
}
