#include "ulb/read/archive_input.h"

#include <cstring>

void input_start(ArchiveInput& input, const ByteSource& source) {
    input.source = source;
    input.at = input.end = 0;
    input.file_at = 0;
    input.error = 0;
    input.headers_only = false;
}

const uint8_t* input_lend(ArchiveInput& input, size_t count) {
    const uint8_t* at = input.source.view(input.source.user, input.file_at, count);
    if (at != nullptr) input.file_at += count;
    return at;
}

// Reads until count bytes are in, the file ends or a read fails; the count read.
static size_t read_some(ArchiveInput& input, uint8_t* dst, size_t count) {
    size_t got;
    int error;
    bool read = input.source.read_at != nullptr
                    ? source_read_at(input.source, input.file_at, dst, count, &got, &error)
                    : source_read(input.source, dst, count, &got, &error);
    if (!read) input.error = error;
    input.file_at += got;
    return got;
}

bool input_read(ArchiveInput& input, void* dst, size_t count) {
    if (input.source.view != nullptr) {
        // Past the end nothing moves: the reader stops at the structure cut short.
        const uint8_t* src = input_lend(input, count);
        if (src != nullptr && count > 0) std::memcpy(dst, src, count);
        return src != nullptr;
    }
    auto* out = static_cast<uint8_t*>(dst);
    size_t buffered = input.end - input.at;
    if (count <= buffered) {
        std::memcpy(out, input.buffer + input.at, count);
        input.at += count;
        return true;
    }
    std::memcpy(out, input.buffer + input.at, buffered);
    out += buffered;
    count -= buffered;
    input.at = input.end = 0;
    if (count >= ARCHIVE_INPUT_SIZE / 2) {
        // A large payload: the rest in one read, into its place.
        return read_some(input, out, count) == count;
    }
    // Past a skipped payload the next one is likely large too, and skipped or read straight to
    // its place: a full buffer would be mostly its bytes, read for nothing.
    size_t want = input.headers_only && count <= HEADER_READ_SIZE ? HEADER_READ_SIZE
                                                                  : ARCHIVE_INPUT_SIZE;
    input.headers_only = false;
    size_t got = read_some(input, input.buffer, want);
    input.end = got;
    if (got < count) {
        input.at = got;
        return false;
    }
    std::memcpy(out, input.buffer, count);
    input.at = count;
    return true;
}

bool input_seek(ArchiveInput& input, uint64_t offset) {
    if (input.source.read_at == nullptr) return false;
    if (input_position(input) == offset) return true;
    // What the buffer holds is let go: the position is elsewhere now.
    input.at = input.end = 0;
    input.file_at = offset;
    input.error = 0;
    input.headers_only = false;
    return true;
}

bool input_skip(ArchiveInput& input, uint32_t count) {
    if (input.source.view != nullptr) return input_lend(input, count) != nullptr;
    size_t buffered = input.end - input.at;
    if (count <= buffered) {
        input.at += count;
        return true;
    }
    uint32_t beyond = count - static_cast<uint32_t>(buffered);
    input.at = input.end = 0;
    if (input.source.read_at != nullptr) {
        // Bytes past the end are found missing by the read that comes next.
        input.file_at += beyond;
        input.headers_only = count >= ARCHIVE_INPUT_SIZE / 2;
        return true;
    }
    // A pipe cannot seek: the bytes are read through the buffer and dropped.
    while (beyond > 0) {
        size_t want = beyond < ARCHIVE_INPUT_SIZE ? beyond : ARCHIVE_INPUT_SIZE;
        size_t got = read_some(input, input.buffer, want);
        if (got < want) return false;
        beyond -= static_cast<uint32_t>(got);
    }
    return true;
}
