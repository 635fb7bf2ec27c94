// Buffered reading of an archive: the many small fields (name length, name, block headers,
// trailers) come from one buffer, refilled by large reads; a payload larger than half the buffer
// is read straight into its destination. A walk that skips payloads of that size reads only a
// header's worth at the next header, as a listing needs no more. Works on any source: where it reads at offsets a skip
// is only a move of the position, on a stream it reads the bytes and drops them, and a source
// that lends its bytes (memory) is read where they lie, never through the buffer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ulb/read/byte_source.h"

inline constexpr size_t ARCHIVE_INPUT_SIZE = 16384;
// What follows a skipped payload before the next one: a block header, or a terminator, a trailer
// and the next entry's name and first block header.
inline constexpr size_t HEADER_READ_SIZE = 64;

struct ArchiveInput {
    ByteSource source;
    size_t at;         // next unread byte of buffer
    size_t end;        // end of the buffered bytes
    uint64_t file_at;  // bytes taken from the source so far, the buffered ones included
    int error;         // the system's reason when a read failed; 0 when the file just ended
    bool headers_only; // a large payload was skipped: the next refill reads HEADER_READ_SIZE
    uint8_t buffer[ARCHIVE_INPUT_SIZE];
};

// Positions count from the source's first byte.
void input_start(ArchiveInput& input, const ByteSource& source);
// True when all count bytes were read.
bool input_read(ArchiveInput& input, void* dst, size_t count);
// Where the source lends its bytes (source.view): the count bytes at the position, where they
// lie, the position then past them; nullptr when the source ends first (nothing moves).
const uint8_t* input_lend(ArchiveInput& input, size_t count);
// Moves forward by count bytes without handing them out.
bool input_skip(ArchiveInput& input, uint32_t count);
// Makes offset the position of the next byte read, where the source reads at offsets or is in
// memory; false on a stream.
bool input_seek(ArchiveInput& input, uint64_t offset);
// The position of the next byte that input_read would give.
inline uint64_t input_position(const ArchiveInput& input) {
    return input.file_at - (input.end - input.at);
}
