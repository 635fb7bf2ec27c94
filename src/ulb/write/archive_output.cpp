#include "ulb/write/archive_output.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ulb/format/format.h"

static void close_directory(ArchiveOutput* out) {
    if (out->directory != NO_FILE && out->directory != platform_current_directory())
        platform_close(out->directory);
    out->directory = NO_FILE;
}

static void clear(ArchiveOutput* out, OutputKind kind, uint8_t* buffer) {
    *out = ArchiveOutput{};
    out->kind = kind;
    out->directory = NO_FILE;
    out->pending.file = NO_FILE;
    out->handle = NO_FILE;
    out->buffer = buffer;
    out->locked.file = NO_FILE;
}

static status_code append_header(ArchiveOutput* out) {
    const uint8_t header[ARCHIVE_HEADER_SIZE] = {};
    return output_append(out, header, sizeof header);
}

status_code output_begin(ArchiveOutput* out, const char* path, uint8_t* buffer,
                         TemporaryNameHook hook, bool replace, bool break_links, bool wait) {
    clear(out, OUTPUT_PATH, buffer);
    out->replace = replace;
    // Through a link to an archive the archive is updated, in its own directory, and the link
    // stays a link.
    out->path = platform_resolve_archive_path(path);
    out->name = out->path.c_str();
    out->pending.hook = hook;
    out->pending.way = &out->link_way;
    // The archive's own directory, so that naming it moves no data and crosses no file system.
    size_t slash = out->path.rfind('/');
    if (slash == std::string::npos) {
        out->directory = platform_current_directory();
    } else {
        out->name = out->path.c_str() + slash + 1;
        std::string directory(out->path, 0, slash == 0 ? 1 : slash);
        out->directory = platform_open_directory(directory.c_str());
    }
    if (out->directory == NO_FILE || out->name[0] == '\0') {
        out->error = out->directory == NO_FILE ? platform_error() : 0;
        close_directory(out);
        return ERR_OPEN_ARCHIVE;
    }
    if (replace) {
        status_code refusal = STATUS_OK;
        switch (platform_lock_archive(out->directory, out->name, wait, &out->locked)) {
            case LOCK_HELD:
                if (out->locked.links > 1 && !break_links) refusal = ERR_ARCHIVE_LINKED;
                break;
            case LOCK_NOTHING_THERE: break;
            case LOCK_DIRECTORY: refusal = ERR_ARCHIVE_DIRECTORY; break;
            case LOCK_NOT_FILE: refusal = ERR_ARCHIVE_NOT_FILE; break;
            case LOCK_BUSY: refusal = ERR_ARCHIVE_LOCKED; break;
            case LOCK_FAILED:
                out->error = platform_error();
                refusal = ERR_OPEN_ARCHIVE;
                break;
        }
        if (refusal != STATUS_OK) {
            if (refusal != ERR_ARCHIVE_LINKED) platform_unlock_archive(&out->locked);
            close_directory(out);
            return refusal;
        }
    }
    if (!platform_begin_file(out->directory, &out->pending)) {
        out->error = platform_error();
        platform_unlock_archive(&out->locked);
        close_directory(out);
        return ERR_OPEN_ARCHIVE;
    }
    return append_header(out);
}

status_code output_begin_fd(ArchiveOutput* out, FileHandle file, uint8_t* buffer) {
    clear(out, OUTPUT_HANDLE, buffer);
    out->handle = file;
    bool appends = false;
    if (!platform_appends(file, &appends) || !platform_tell(file, &out->handle_start)) {
        out->error = platform_error();
        return ERR_OPEN_ARCHIVE;
    }
    if (appends) return ERR_ARCHIVE_APPENDS;
    return append_header(out);
}

status_code output_begin_memory(ArchiveOutput* out) {
    clear(out, OUTPUT_MEMORY, nullptr);
    return append_header(out);
}

status_code output_begin_sink(ArchiveOutput* out, const ByteSink& sink, uint8_t* buffer) {
    clear(out, OUTPUT_SINK, buffer);
    out->sink = sink;
    return append_header(out);
}

static FileHandle output_file(const ArchiveOutput* out) {
    return out->kind == OUTPUT_PATH ? out->pending.file : out->handle;
}

static bool sink_write(ArchiveOutput* out, uint64_t offset, const void* data, size_t size) {
    platform_clear_error();
    if (out->sink.write_at(out->sink.user, offset, data, size) == 0) return true;
    out->error = platform_error() != 0 ? platform_error() : platform_io_error();
    return false;
}

// The caller's word, once: whether what was written is the archive.
static bool sink_finish(ArchiveOutput* out, bool ok) {
    if (out->sink_told || out->sink.finish == nullptr) return true;
    out->sink_told = true;
    platform_clear_error();
    if (out->sink.finish(out->sink.user, ok ? 1 : 0) == 0) return true;
    out->error = platform_error() != 0 ? platform_error() : platform_io_error();
    return false;
}

static bool flush_buffer(ArchiveOutput* out) {
    if (out->kind == OUTPUT_MEMORY) return true;
    if (out->kind == OUTPUT_SINK) {
        bool written = out->used == 0 || sink_write(out, out->sunk, out->buffer, out->used);
        out->sunk += out->used;
        out->used = 0;
        return written;
    }
    bool written = platform_write(output_file(out), out->buffer, out->used) == out->used;
    if (!written) out->error = platform_error();
    out->used = 0;
    return written;
}

static bool grow_memory(ArchiveOutput* out, size_t needed) {
    if (needed <= out->capacity) return true;
    size_t capacity = out->capacity < 65536 ? 65536 : out->capacity;
    while (capacity < needed) capacity *= 2;
    auto* grown = static_cast<uint8_t*>(std::realloc(out->memory, capacity));
    if (grown == nullptr) return false;
    out->memory = grown;
    out->capacity = capacity;
    return true;
}

status_code output_append(ArchiveOutput* out, const void* bytes, size_t count) {
    if (out->length + count > UINT32_MAX) return ERR_ARCHIVE_TOO_LARGE;
    auto src = static_cast<const uint8_t*>(bytes);
    if (out->kind == OUTPUT_MEMORY) {
        if (!grow_memory(out, static_cast<size_t>(out->length + count))) return ERR_MEMORY;
        if (count > 0) std::memcpy(out->memory + out->length, src, count);
        out->length += count;
        return STATUS_OK;
    }
    out->length += count;
    while (count > 0) {
        size_t room = OUTPUT_BUFFER_SIZE - out->used;
        size_t n = count < room ? count : room;
        std::memcpy(out->buffer + out->used, src, n);
        out->used += n;
        src += n;
        count -= n;
        if (out->used == OUTPUT_BUFFER_SIZE && !flush_buffer(out)) return ERR_WRITE_ARCHIVE;
    }
    return STATUS_OK;
}

void output_abandon(ArchiveOutput* out) {
    if (out->kind == OUTPUT_SINK) sink_finish(out, false);
    if (out->kind == OUTPUT_PATH && out->pending.file != NO_FILE)
        platform_abandon_file(out->directory, &out->pending);
    platform_unlock_archive(&out->locked);
    close_directory(out);
    output_release(out);
}

void output_release(ArchiveOutput* out) {
    std::free(out->memory);
    out->memory = nullptr;
    out->capacity = 0;
}

status_code output_finish(ArchiveOutput* out) {
    uint8_t header[ARCHIVE_HEADER_SIZE];
    store_le32(header, static_cast<uint32_t>(out->length));
    if (out->kind == OUTPUT_MEMORY) {
        std::memcpy(out->memory, header, sizeof header);
        return STATUS_OK;
    }
    if (out->kind == OUTPUT_SINK) {
        bool done = flush_buffer(out) && sink_write(out, 0, header, sizeof header);
        if (!done) {
            sink_finish(out, false);
            return ERR_WRITE_ARCHIVE;
        }
        return sink_finish(out, true) ? STATUS_OK : ERR_WRITE_ARCHIVE;
    }
    if (out->kind == OUTPUT_HANDLE) {
        if (!flush_buffer(out)) return ERR_WRITE_ARCHIVE;
        if (!platform_write_at(out->handle, out->handle_start, header, sizeof header)) {
            out->error = platform_error();
            return ERR_WRITE_ARCHIVE;
        }
        return STATUS_OK;
    }
    // Synced before it is named: after a crash the archive's name shows the old archive or the
    // whole new one, never a file whose blocks had not reached the disk.
    if (!flush_buffer(out) || !platform_write_at(out->pending.file, 0, header, sizeof header) ||
        !platform_sync(out->pending.file)) {
        if (out->error == 0) out->error = platform_error();
        output_abandon(out);
        return ERR_WRITE_ARCHIVE;
    }
    bool locked = out->locked.file != NO_FILE;
    // Another program (one that takes no lock) may have changed or replaced the archive since
    // it was read: its work is never lost to this one.
    if (locked && !platform_archive_unchanged(out->directory, out->name, out->locked)) {
        output_abandon(out);
        return ERR_ARCHIVE_CHANGED;
    }
    if (locked) platform_take_owner(out->pending.file, out->locked);
    // No archive is being read here, so there is no file to keep but what the rules keep.
    CommitResult result = platform_commit_file(out->directory, &out->pending, out->name,
                                               out->replace, FileIdentity{UINT64_MAX, UINT64_MAX});
    if (result == COMMIT_FAILED) out->error = platform_error();
    // The lock goes with the old file, after the new one has its name: a writer waiting for it
    // then finds the name on another file and opens that one.
    platform_unlock_archive(&out->locked);
    close_directory(out);
    switch (result) {
        case COMMIT_DONE: return STATUS_OK;
        case COMMIT_EXISTS: return out->replace ? ERR_ARCHIVE_NOT_FILE : ERR_ARCHIVE_EXISTS;
        default: return ERR_WRITE_ARCHIVE;
    }
}
