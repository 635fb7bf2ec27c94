// Archives found inside a larger file: the salvage walk's findings grouped under the headers
// that precede them, and a found archive's bytes copied out exactly.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "ulb/api/public_status.h"
#include "ulb/api/reader_state.h"
#include "ulb/format/format.h"

namespace {

using Held = ScanHeld;

// The bytes of the reader's file at offset, wherever the walk stands; false when the file
// ends first, with *error the system's reason when a read failed.
bool read_source_at(ulb_reader* reader, uint64_t offset, void* dst, size_t count, int* error) {
    *error = 0;
    size_t done = 0;
    if (reader->walking.stream) {
        if (!reader->walking.stream->read_at(offset, dst, count, &done)) {
            const UlbFault& failure = reader->walking.stream->failure();
            *error = failure.system_error != 0 ? failure.system_error : EIO;
            return false;
        }
        return done == count;
    }
    return source_read_at(reader->core.input.source, offset, dst, count, &done, error) &&
           done == count;
}

// The file's size; a stream's once its end is seen, STREAM_SIZE_UNKNOWN before.
uint64_t source_size(const ulb_reader* reader) {
    return reader->walking.stream ? reader->walking.stream->known_size() : reader->core.file_size;
}

// Whether the file ends before end: a stream is read that far to tell.
bool ends_before(const ulb_reader* reader, uint64_t end) {
    return reader->walking.stream ? !reader->walking.stream->reaches(end)
                                  : end > reader->core.file_size;
}

// The walk's next finding, its entry's data passed over: the walk decoded it to prove it.
int next_finding(ulb_reader* reader, Held* item) {
    if (reader->walking.scan_held.held) {
        *item = reader->walking.scan_held;
        reader->walking.scan_held.held = false;
        return ULB_OK;
    }
    const ulb_entry* entry = nullptr;
    if (int status = ulb_reader_next(reader, &entry)) return status;
    if (entry->kind == ULB_KIND_ENTRY) {
        if (int status = ulb_reader_skip(reader)) return status;
    }
    *item = Held{true, entry->kind, entry->offset, entry->length,
                 entry->kind == ULB_KIND_DAMAGE || entry->valid != 1 || entry->partial != 0,
                 entry->damage_kind};
    return ULB_OK;
}

struct Building {
    ulb_scanned found;
    uint64_t next;  // where its next finding begins
    uint64_t end;   // just past the last byte that is its own
    bool runs_past_file;  // its length field reaches beyond the end of the file
};

// The archive the entry at item begins: under a header when the 4 bytes before it read as one.
int begin_archive(ulb_reader* reader, const Held& item, Building* building) {
    *building = Building{};
    ulb_scanned& found = building->found;
    found.offset = item.offset;
    if (item.offset >= ARCHIVE_HEADER_SIZE) {
        uint8_t field[ARCHIVE_HEADER_SIZE];
        int error = 0;
        if (read_source_at(reader, item.offset - ARCHIVE_HEADER_SIZE, field, sizeof field, &error)) {
            uint32_t length = load_le32(field);
            if (length >= ARCHIVE_HEADER_SIZE + item.length) {
                found.offset = item.offset - ARCHIVE_HEADER_SIZE;
                found.header = 1;
                found.archive_length = length;
                building->runs_past_file = ends_before(reader, found.offset + length);
            }
        } else if (error != 0) {
            return reader_stop(reader, UlbFault{ERR_READ_ARCHIVE, item.offset - ARCHIVE_HEADER_SIZE,
                                                error, "it cannot be read"});
        }
    }
    building->next = item.offset;
    return ULB_OK;
}

// Whether the finding at item is the building archive's: it lies inside the header's length
// (another archive's header ends it), or, without a header, it is an entry right after.
bool belongs(const Building& building, const Held& item) {
    if (item.offset != building.next) return false;
    // Entries whose header is lost came from an archive no longer than its 32-bit length field
    // can say: a run of entries longer than that is more than one archive (and what a scan of
    // a stream keeps of it stays bounded).
    if (building.found.header == 0)
        return item.kind == ULB_KIND_ENTRY &&
               item.offset + item.length - building.found.offset <= UINT32_MAX - ARCHIVE_HEADER_SIZE;
    if (item.kind == ULB_KIND_DAMAGE && item.damage_kind == ULB_DAMAGE_GLUED) return false;
    return item.offset < building.found.offset + building.found.archive_length;
}

void take(Building* building, const Held& item) {
    ulb_scanned& found = building->found;
    if (item.kind == ULB_KIND_ENTRY) found.entries += 1;
    if (item.damaged) found.damaged += 1;
    // A trailing range where no entry begins is not the archive's; one cut short by the end
    // of the file may be, and is kept for salvage to read.
    if (item.kind == ULB_KIND_ENTRY || item.damage_kind == ULB_DAMAGE_CUT_SHORT)
        building->end = item.offset + item.length;
    building->next = item.offset + item.length;
}

// The building archive as it is told. A header that claims bytes past the end of the file is a
// header only when the archive's findings reach that end: otherwise its 4 bytes were some other
// data (the last of a damaged entry before), and the entries are without a header.
void close_archive(const ulb_reader* reader, Building* building, ulb_scanned* out) {
    ulb_scanned& found = building->found;
    if (found.header != 0 && building->runs_past_file && building->next != source_size(reader)) {
        found.offset += ARCHIVE_HEADER_SIZE;
        found.header = 0;
        found.archive_length = 0;
    }
    found.length = building->end - found.offset;
    found.whole = found.header != 0 && found.damaged == 0 &&
                          building->end == found.offset + found.archive_length
                      ? 1
                      : 0;
    *out = found;
}

}  // namespace

int ulb_reader_scan(ulb_reader* reader, ulb_scanned* found) {
    if (reader == nullptr || found == nullptr) return ULB_E_ARGUMENT;
    if (reader->step == STEP_STOPPED) return reader->status;
    if (reader->mode != MODE_SALVAGE) return ULB_E_ARGUMENT;
    bool building_one = false;
    Building building{};
    for (;;) {
        Held item{};
        int status = next_finding(reader, &item);
        if (status == ULB_END) {
            if (!building_one) return ULB_END;
            close_archive(reader, &building, found);
            return ULB_OK;
        }
        if (status != ULB_OK) return status;
        if (building_one && !belongs(building, item)) {
            reader->walking.scan_held = item;
            // What begin_archive will read of it when it begins the next archive.
            reader_keep(reader, KEEP_HELD, item.offset,
                        item.kind == ULB_KIND_ENTRY ? item.offset + item.length : item.offset);
            close_archive(reader, &building, found);
            return ULB_OK;
        }
        if (!building_one) {
            // Bytes between archives are nobody's damage.
            if (item.kind != ULB_KIND_ENTRY) continue;
            if (int begun = begin_archive(reader, item, &building)) return begun;
            building_one = true;
        }
        take(&building, item);
        // The archive's bytes, for ulb_reader_save_range once it is told, while the walk goes on.
        reader_keep(reader, KEEP_ARCHIVE, building.found.offset, building.end);
        reader_keep(reader, KEEP_HELD, 0, 0);
    }
}

int ulb_reader_save_range(ulb_reader* reader, int directory_given, const char* name,
                          uint64_t offset, uint64_t length, unsigned flags) {
    FileHandle directory_fd = api_directory(directory_given);
    if (reader == nullptr || name == nullptr || !reader->core_open) return ULB_E_ARGUMENT;
    if (reader->step == STEP_STOPPED) return reader->status;
    if (name[0] == '\0' || std::strchr(name, '/') != nullptr || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
        return ULB_E_ARGUMENT;
    uint64_t size = source_size(reader);
    if (offset > size || length > size - offset)
        return ULB_E_ARGUMENT;
    bool replace = (flags & ULB_EXTRACT_REPLACE) != 0;
    if (!replace && platform_path_kind_at(directory_fd, name) != PATH_NONE) {
        reader_note(reader, ULB_E_EXISTS, 0, "exists", name);
        return ULB_E_EXISTS;
    }
    constexpr size_t CHUNK = 1 << 20;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[CHUNK]);
    if (!buffer) return ULB_E_MEMORY;
    PendingFile pending{};
    pending.hook = reader->hook;
    pending.way = &reader->link_way;
    if (!platform_begin_file(directory_fd, &pending)) {
        reader_note(reader, ULB_E_WRITE, platform_error(), "cannot create", name);
        return ULB_E_WRITE;
    }
    for (uint64_t done = 0; done < length;) {
        size_t count = length - done < CHUNK ? static_cast<size_t>(length - done) : CHUNK;
        int error = 0;
        if (!read_source_at(reader, offset + done, buffer.get(), count, &error)) {
            platform_abandon_file(directory_fd, &pending);
            reader_note(reader, ULB_E_READ, error, "cannot read the bytes for", name);
            return ULB_E_READ;
        }
        if (platform_write(pending.file, buffer.get(), count) != count) {
            int error_written = platform_error();
            platform_abandon_file(directory_fd, &pending);
            reader_note(reader, ULB_E_WRITE, error_written, "cannot write", name);
            return ULB_E_WRITE;
        }
        done += count;
    }
    switch (platform_commit_file(directory_fd, &pending, name, replace, reader->core.identity)) {
        case COMMIT_DONE: return ULB_OK;
        case COMMIT_EXISTS:
        case COMMIT_IS_KEEP: reader_note(reader, ULB_E_EXISTS, 0, "exists", name); return ULB_E_EXISTS;
        case COMMIT_FAILED: break;
    }
    reader_note(reader, ULB_E_WRITE, platform_error(), "cannot write", name);
    return ULB_E_WRITE;
}
