// Where an archive's bytes come from, as every reader of them sees it: bytes at any offset of a
// source of known or unknown size (a file, a device, memory, or a caller's function), or a
// stream read in order as it comes (a pipe). Offsets count from the archive's first byte, which
// need not be the first byte of its file. A source whose bytes are in memory also lends them
// where they lie, so that readers take fields and payloads from there with no copy in between.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

struct ByteSource {
    void* user;
    // Up to size bytes at offset into buffer: the count read (0 only past the end), or -1 with
    // the reason in errno. May be called from several threads at once. Null for a stream.
    int64_t (*read_at)(void* user, uint64_t offset, void* buffer, size_t size);
    // A stream's next bytes, as read(2) gives them; null where read_at is given.
    int64_t (*read)(void* user, void* buffer, size_t size);
    int64_t size;  // bytes, or -1 when not known
    // The size bytes at offset where they lie, unchanged while the source is read, or null when
    // they are not all there (past the end). Null for a source that is not in memory.
    const uint8_t* (*view)(void* user, uint64_t offset, size_t size);
};

// A file of the system's read from where the archive starts in it: with pread, so that the
// handle's own position never moves, or as a stream where the file cannot seek.
struct FileSource {
    FileHandle file;
    uint64_t base;  // the file's offset of the archive's first byte
};

// size -1 when it is not known.
ByteSource file_source_at(FileSource* file, int64_t size);
ByteSource file_source_stream(FileSource* file);

// Bytes in memory, which stay the caller's and unchanged while they are read; read at offsets
// and lent by view.
struct MemorySource {
    const uint8_t* bytes;
    uint64_t size;
};
ByteSource memory_source(MemorySource* memory);

// The whole of a source that lends its bytes, or null.
inline const uint8_t* source_view_all(const ByteSource& source) {
    if (source.view == nullptr || source.size < 0) return nullptr;
    return source.view(source.user, 0, static_cast<size_t>(source.size));
}

// Reads until count bytes are in, the source ends, or a read fails; *done is the count read.
// False on a failed read, *error then holding the reason; the end of the source is no failure.
bool source_read_at(const ByteSource& source, uint64_t offset, void* dst, size_t count,
                    size_t* done, int* error);
bool source_read(const ByteSource& source, void* dst, size_t count, size_t* done, int* error);
