#include "ulb/write/archive_output.h"

#include <cstring>
#include <string>

#include "ulb/format/format.h"

static void close_directory(ArchiveOutput* out) {
    if (out->directory != NO_FILE && out->directory != platform_current_directory())
        platform_close(out->directory);
    out->directory = NO_FILE;
}

status_code output_begin(ArchiveOutput* out, const char* path, uint8_t* buffer) {
    *out = ArchiveOutput{path, NO_FILE, path, {NO_FILE, false, {}}, buffer, 0, 0};
    // The archive's own directory, so that naming it moves no data and crosses no file system.
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        out->directory = platform_current_directory();
    } else {
        out->name = slash + 1;
        std::string directory(path, slash == path ? 1 : static_cast<size_t>(slash - path));
        out->directory = platform_open_directory(directory.c_str());
    }
    if (out->directory == NO_FILE || out->name[0] == '\0') {
        close_directory(out);
        return ERR_OPEN_ARCHIVE;
    }
    if (!platform_begin_file(out->directory, &out->pending)) {
        close_directory(out);
        return ERR_OPEN_ARCHIVE;
    }
    const uint8_t header[ARCHIVE_HEADER_SIZE] = {};
    return output_append(out, header, sizeof header);
}

static bool flush_buffer(ArchiveOutput* out) {
    bool written = platform_write(out->pending.file, out->buffer, out->used) == out->used;
    out->used = 0;
    return written;
}

status_code output_append(ArchiveOutput* out, const void* bytes, size_t count) {
    if (out->length + count > UINT32_MAX) return ERR_WRITE_ARCHIVE;
    out->length += count;
    auto src = static_cast<const uint8_t*>(bytes);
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
    if (out->pending.file != NO_FILE) platform_abandon_file(out->directory, &out->pending);
    close_directory(out);
}

status_code output_finish(ArchiveOutput* out, bool replace) {
    uint8_t header[ARCHIVE_HEADER_SIZE];
    store_le32(header, static_cast<uint32_t>(out->length));
    // Synced before it is named: after a crash the archive's name shows the old archive or the
    // whole new one, never a file whose blocks had not reached the disk.
    if (!flush_buffer(out) || !platform_write_at(out->pending.file, 0, header, sizeof header) ||
        !platform_sync(out->pending.file)) {
        output_abandon(out);
        return ERR_WRITE_ARCHIVE;
    }
    if (replace) platform_copy_permissions(out->directory, out->name, out->pending.file);
    // No archive is being read here, so there is no file to keep but what the rules keep.
    CommitResult result = platform_commit_file(out->directory, &out->pending, out->name, replace,
                                               FileIdentity{UINT64_MAX, UINT64_MAX});
    close_directory(out);
    switch (result) {
        case COMMIT_DONE: return STATUS_OK;
        case COMMIT_EXISTS: return replace ? ERR_ARCHIVE_NOT_FILE : ERR_ARCHIVE_EXISTS;
        default: return ERR_WRITE_ARCHIVE;
    }
}
