/*
 * Adapts three destinations to the ByteSink interface: an open descriptor, a growing memory buffer
 * and a pair of caller callbacks. Each sink pairs a pointer to its output's state with a write and
 * a finish function, which cast that pointer back, so the state must outlive the sink. Failures
 * come back as status codes, with the system's reason in *error where there is one.
 */
#include "ulb/write/output_sinks.h"

#include <cstdlib>
#include <cstring>

namespace {

status_code write_handle_at(void* user, uint64_t offset, const void* data, size_t size,
                            int* error) {
    auto* handle = static_cast<HandleOutput*>(user);
    bool written;
    // Data that continues at next moves the descriptor's position; anything else goes to its
    // absolute place and leaves next alone. With start 100 and next 500, the length field at
    // offset 0 lands at 100.
    if (offset == handle->next) {
        written = platform_write(handle->file, data, size) == size;
        if (written) handle->next += size;
    } else {
        written = platform_write_at(handle->file, handle->start + offset, data, size);
    }
    if (written) return STATUS_OK;
    *error = platform_error();
    return ERR_WRITE_ARCHIVE;
}

// The descriptor stays the caller's, and so does what was written to it.
status_code finish_handle(void*, bool, int*) { return STATUS_OK; }

bool grow(MemoryOutput* memory, size_t needed) {
    if (needed <= memory->capacity) return true;
    // Doubling keeps repeated copying rare: from an empty buffer, 70000 bytes needed gives 65536,
    // then 131072.
    size_t capacity = memory->capacity < 65536 ? 65536 : memory->capacity;
    while (capacity < needed) capacity *= 2;
    // Kept apart from memory->data because a failed realloc leaves the old block allocated, still
    // to be freed.
    auto* grown = static_cast<uint8_t*>(std::realloc(memory->data, capacity));
    if (grown == nullptr) return false;
    memory->data = grown;
    memory->capacity = capacity;
    return true;
}

status_code write_memory_at(void* user, uint64_t offset, const void* data, size_t size, int*) {
    auto* memory = static_cast<MemoryOutput*>(user);
    // The output keeps the archive under 4 GiB, so the sum fits a size_t wherever this runs.
    size_t end = static_cast<size_t>(offset) + size;
    if (!grow(memory, end)) return ERR_MEMORY;
    if (size > 0) std::memcpy(memory->data + offset, data, size);
    // Rewriting the length field at offset 0 must not shrink the size.
    if (end > memory->size) memory->size = end;
    return STATUS_OK;
}

status_code finish_memory(void* user, bool ok, int*) {
    // On success the buffer stays allocated for whoever owns the MemoryOutput to release.
    if (!ok) memory_output_release(static_cast<MemoryOutput*>(user));
    return STATUS_OK;
}

// The caller's reason is in errno; one that gives none is an input/output error.
int caller_error() { return platform_error() != 0 ? platform_error() : platform_io_error(); }

status_code write_caller_at(void* user, uint64_t offset, const void* data, size_t size,
                            int* error) {
    auto* caller = static_cast<CallerOutput*>(user);
    // Otherwise an error left by an earlier call could pass for the callback's reason.
    platform_clear_error();
    if (caller->write_at(caller->user, offset, data, size) == 0) return STATUS_OK;
    *error = caller_error();
    return ERR_WRITE_ARCHIVE;
}

status_code finish_caller(void* user, bool ok, int* error) {
    auto* caller = static_cast<CallerOutput*>(user);
    if (caller->finish == nullptr) return STATUS_OK;
    platform_clear_error();
    if (caller->finish(caller->user, ok ? 1 : 0) == 0) return STATUS_OK;
    *error = caller_error();
    return ERR_WRITE_ARCHIVE;
}

}  // namespace

status_code handle_output_begin(HandleOutput* handle, FileHandle file, int* error) {
    *handle = HandleOutput{};
    handle->file = file;
    bool appends = false;
    if (!platform_appends(file, &appends) || !platform_tell(file, &handle->start)) {
        *error = platform_error();
        return ERR_OPEN_ARCHIVE;
    }
    return appends ? ERR_ARCHIVE_APPENDS : STATUS_OK;
}

ByteSink handle_sink(HandleOutput* handle) {
    return ByteSink{handle, write_handle_at, finish_handle};
}

ByteSink memory_sink(MemoryOutput* memory) {
    return ByteSink{memory, write_memory_at, finish_memory};
}

// Resetting the fields makes a second release harmless, since free accepts null.
void memory_output_release(MemoryOutput* memory) {
    std::free(memory->data);
    *memory = MemoryOutput{};
}

ByteSink caller_sink(CallerOutput* caller) {
    return ByteSink{caller, write_caller_at, finish_caller};
}
