#include "ulb/read/byte_source.h"

#include <cstring>

#include "platform/positioned_read.h"

namespace {

// The platform's reads loop until the count is in; one call here is then all there is, and a
// short count means the end.
int64_t read_file_at(void* user, uint64_t offset, void* buffer, size_t size) {
    const auto* file = static_cast<const FileSource*>(user);
    size_t done = 0;
    if (!platform_read_at(file->file, file->base + offset, buffer, size, &done) && done == 0)
        return -1;
    return static_cast<int64_t>(done);
}

int64_t read_file_stream(void* user, void* buffer, size_t size) {
    const auto* file = static_cast<const FileSource*>(user);
    size_t done = 0;
    if (!platform_read_full(file->file, buffer, size, &done) && done == 0) return -1;
    return static_cast<int64_t>(done);
}

int64_t read_memory_at(void* user, uint64_t offset, void* buffer, size_t size) {
    const auto* memory = static_cast<const MemorySource*>(user);
    if (offset >= memory->size) return 0;
    uint64_t left = memory->size - offset;
    size_t count = left < size ? static_cast<size_t>(left) : size;
    std::memcpy(buffer, memory->bytes + offset, count);
    return static_cast<int64_t>(count);
}

const uint8_t* view_memory(void* user, uint64_t offset, size_t size) {
    const auto* memory = static_cast<const MemorySource*>(user);
    if (offset > memory->size || size > memory->size - offset) return nullptr;
    return memory->bytes + offset;
}

}  // namespace

ByteSource file_source_at(FileSource* file, int64_t size) {
    return ByteSource{file, read_file_at, nullptr, size, nullptr};
}

ByteSource file_source_stream(FileSource* file) {
    return ByteSource{file, nullptr, read_file_stream, -1, nullptr};
}

ByteSource memory_source(MemorySource* memory) {
    return ByteSource{memory, read_memory_at, nullptr, static_cast<int64_t>(memory->size),
                      view_memory};
}

// A caller's function may hand out fewer bytes than asked before the end, as read(2) does: the
// loop asks again until it says 0. One that sets no reason for its failure, or claims more than
// it was asked for, fails with the system's word for an input/output error.
template <typename ReadSome>
static bool read_until_end(ReadSome read_some, void* dst, size_t count, size_t* done, int* error) {
    *done = 0;
    *error = 0;
    auto* out = static_cast<uint8_t*>(dst);
    while (*done < count) {
        platform_clear_error();
        int64_t got = read_some(out + *done, count - *done);
        if (got < 0 || static_cast<uint64_t>(got) > count - *done) {
            *error = got < 0 && platform_error() != 0 ? platform_error() : platform_io_error();
            return false;
        }
        if (got == 0) break;
        *done += static_cast<size_t>(got);
    }
    return true;
}

bool source_read_at(const ByteSource& source, uint64_t offset, void* dst, size_t count,
                    size_t* done, int* error) {
    auto* start = static_cast<uint8_t*>(dst);
    return read_until_end(
        [&](uint8_t* at, size_t want) {
            return source.read_at(source.user, offset + static_cast<uint64_t>(at - start), at, want);
        },
        dst, count, done, error);
}

bool source_read(const ByteSource& source, void* dst, size_t count, size_t* done, int* error) {
    return read_until_end([&](uint8_t* at, size_t want) { return source.read(source.user, at, want); },
                          dst, count, done, error);
}
