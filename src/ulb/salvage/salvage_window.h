// A window over a source read at offsets, for the salvage walk: one large read fills it, and the many
// small reads of a search (a name length at every offset, block headers, trailers) are served
// from it without a system call each. The memory is the caller's and fixed in size, so the walk
// needs the same memory whatever the file's size.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ulb/read/byte_source.h"

class StreamSpool;

// SalvageWindow.error when the stream's copy failed: the stream's failure() says why.
inline constexpr int WINDOW_STREAM_FAILED = -1;
// SalvageWindow.error when the function told of its moves said stop.
inline constexpr int WINDOW_CANCELED = -2;

inline constexpr size_t SALVAGE_WINDOW_SIZE = size_t{1} << 20;
// A probe's window (salvage.h), which follows one run of entries at a time: each move reads
// only this much ahead, where the walk's window of SALVAGE_WINDOW_SIZE bytes would read a
// megabyte for every run a thread begins.
inline constexpr size_t SALVAGE_PROBE_WINDOW_SIZE = size_t{64} << 10;

struct SalvageWindow {
    ByteSource source;   // with read_at; unused over a stream
    // Taken once: nothing past it is ever read. Over a stream, STREAM_SIZE_UNKNOWN until its
    // end is seen, then its length.
    uint64_t file_size;
    StreamSpool* stream;  // the stream read through its scratch copy, or nullptr
    uint8_t* bytes;      // capacity bytes
    size_t capacity;
    uint64_t start;      // the file offset of bytes[0]
    size_t length;       // bytes held
    int error;           // the system's reason when a read failed, else 0
    uint64_t error_offset;
    bool whole;          // over memory: it holds the whole file and never moves
    // Told where the window begins each time it moves on (the walk's own window: its progress
    // through a long search), or nullptr; false stops the walk there (WINDOW_CANCELED).
    bool (*moved)(void* context, uint64_t offset);
    void* moved_context;
};

void window_start(SalvageWindow& window, const ByteSource& source, uint64_t file_size,
                  uint8_t* bytes, size_t capacity = SALVAGE_WINDOW_SIZE);

// A window over a stream, read as its scratch copy gives it.
void window_start_stream(SalvageWindow& window, StreamSpool* stream, uint8_t* bytes,
                         size_t capacity = SALVAGE_WINDOW_SIZE);

// Whether the file holds end bytes or more: over a stream, read that far to tell. False too
// when a read fails (error set).
bool window_reaches(SalvageWindow& window, uint64_t end);

// A window over bytes in memory, which it holds whole from the start and never writes.
void window_start_memory(SalvageWindow& window, const uint8_t* data, uint64_t size);

inline uint64_t window_end(const SalvageWindow& window) { return window.start + window.length; }

inline bool window_holds(const SalvageWindow& window, uint64_t offset, size_t count) {
    return offset >= window.start && offset <= window_end(window) &&
           count <= window_end(window) - offset;
}

// Makes the window begin at offset and hold as much of the file from there as fits; bytes it
// already held from offset on are moved, not read again. False when a read fails (error set)
// or the file holds fewer bytes than file_size (error 0).
bool window_move(SalvageWindow& window, uint64_t offset);

// Copies count bytes at offset into dst. Bytes the window holds are copied from it; others are
// read from the file, and with follow the window first moves to offset (a walk going forward
// through an entry), without it the window stays where it is (a probe ahead of a search that
// will come back). False when the file ends before offset + count or a read fails (error set).
bool window_copy(SalvageWindow& window, uint64_t offset, void* dst, size_t count, bool follow);
