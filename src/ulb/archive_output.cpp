/*
 * Builds an archive under a temporary name and gives it its real one only once it is complete. The
 * zeroed header goes through the same buffer as the data, so length counts it, and output_finish
 * overwrites it at offset 0. After a failed output_append the temporary file still exists until
 * output_abandon is called; a failed output_finish has already removed it.
 */
#include "ulb/archive_output.h"

#include <cstring>

#include "ulb/format.h"

static const char TEMP_NAME[] = ".ulba-XXXXXX";

// An upper bound, since the archive's own file name is counted though it is not copied:
// "out/a.ulb" gives 9 + 13 = 22 bytes, and "out/.ulba-XXXXXX" takes 17.
size_t temp_path_size(const char* path) { return std::strlen(path) + sizeof TEMP_NAME; }

// The same directory as the archive, so that the rename moves no data and cannot cross file
// systems.
static void make_temp_path(char* temp_path, const char* path) {
    const char* slash = std::strrchr(path, '/');
    size_t directory = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
    std::memcpy(temp_path, path, directory);
    std::memcpy(temp_path + directory, TEMP_NAME, sizeof TEMP_NAME);
}

status_code output_begin(ArchiveOutput* out, const char* path, char* temp_path,
                         uint8_t* buffer) {
    *out = ArchiveOutput{path, temp_path, NO_FILE, buffer, 0, 0};
    make_temp_path(temp_path, path);
    out->file = platform_create_temporary(temp_path);
    if (out->file == NO_FILE) return ERR_OPEN_ARCHIVE;
    const uint8_t header[ARCHIVE_HEADER_SIZE] = {};
    return output_append(out, header, sizeof header);
}

static bool flush_buffer(ArchiveOutput* out) {
    bool written = platform_write(out->file, out->buffer, out->used) == out->used;
    // Emptied even when the write fails or falls short, so those bytes cannot be written again.
    out->used = 0;
    return written;
}

status_code output_append(ArchiveOutput* out, const void* bytes, size_t count) {
    // Checked before anything changes; it also keeps the cast to 32 bits in output_finish
    // lossless.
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
        // Flushing as soon as the buffer is full keeps room above 0 on each pass; with no room, n
        // would be 0 and the loop would not end.
        if (out->used == OUTPUT_BUFFER_SIZE && !flush_buffer(out)) return ERR_WRITE_ARCHIVE;
    }
    return STATUS_OK;
}

void output_abandon(ArchiveOutput* out) {
    if (out->file == NO_FILE) return;
    platform_close(out->file);
    out->file = NO_FILE;
    platform_remove(out->temp_path);
    platform_remove_on_signal(nullptr);
}

status_code output_finish(ArchiveOutput* out, bool replace) {
    uint8_t header[ARCHIVE_HEADER_SIZE];
    store_le32(header, static_cast<uint32_t>(out->length));
    // Synced before the rename: after a crash the archive's name shows the old archive or the
    // whole new one, never a file whose blocks had not reached the disk.
    if (!flush_buffer(out) || !platform_write_at(out->file, 0, header, sizeof header) ||
        !platform_sync(out->file)) {
        output_abandon(out);
        return ERR_WRITE_ARCHIVE;
    }
    bool closed = platform_close(out->file);
    // Cleared even when closing failed, so a later output_abandon does nothing.
    out->file = NO_FILE;
    RenameResult renamed = closed ? platform_rename(out->temp_path, out->path, replace)
                                  : RENAME_FAILED;
    if (renamed != RENAME_DONE) platform_remove(out->temp_path);
    platform_remove_on_signal(nullptr);
    if (renamed == RENAME_EXISTS) return ERR_ARCHIVE_EXISTS;
    return renamed == RENAME_DONE ? STATUS_OK : ERR_WRITE_ARCHIVE;
}
