/*
 * Maps an existing archive so that a rewrite can copy entries as raw byte ranges. read_old_archive
 * walks the whole file once and notes where each entry starts and how long it is, refusing the
 * archive at the first fault so that no partial list is returned. On success the reader stays
 * open, because copy_old_entry reads through its file handle; close_old_archive belongs after the
 * last copy.
 */
#include "ulba/old_entries.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/positioned_read.h"
#include "ulba/messages.h"

std::unique_ptr<OldArchive> read_old_archive(const std::string& path) {
    auto archive = std::make_unique<OldArchive>();
    archive->shown = quoted(path);
    UlbReader& reader = archive->reader;
    status_code status = ulb_open_path(&reader, path.c_str(), 0);
    const char* hint = " (--new replaces it)";
    if (status == ERR_OPEN_ARCHIVE) {
        if (reader.fault.system_error != 0)
            say_system_error("cannot open", archive->shown, reader.fault.system_error);
        else
            say_error("cannot open " + archive->shown + ": " + reader.fault.what);
        ulb_close(&reader);
        return nullptr;
    }
    char text[160];
    // A mismatch either way is refused before any entry is read: a shorter file has lost data, and
    // a longer one holds bytes the archive does not account for.
    if (status == STATUS_OK && reader.archive_length != reader.file_size) {
        std::snprintf(text, sizeof text,
                      ": not a ULB archive, or a damaged one: its length field says %" PRIu32
                      " bytes, the file has %" PRIu64,
                      reader.archive_length, reader.file_size);
        say_error("cannot update " + archive->shown + text + hint);
        ulb_close(&reader);
        return nullptr;
    }
    // An open that failed for another reason than ERR_OPEN_ARCHIVE skips this loop and is reported
    // by the same block below as a fault met inside it.
    while (status == STATUS_OK) {
        bool found = false;
        status = ulb_next_entry(&reader, &found);
        if (status != STATUS_OK || !found) break;
        OldEntry old{};
        old.offset = reader.entry.offset;
        old.stored_name = reinterpret_cast<const char*>(reader.entry.name);
        status = ulb_skip_entry(&reader);
        if (status != STATUS_OK) break;
        // The position now lies just past the trailer: an entry at offset 100 that ends at 350 has
        // length 250. The entry itself is copied only after the skip, when the trailer has been
        // read too.
        old.length = ulb_position(&reader) - old.offset;
        old.entry = reader.entry;
        archive->entries.push_back(std::move(old));
    }
    if (status != STATUS_OK) {
        const UlbFault& fault = reader.fault;
        if (fault.status == ERR_READ_ARCHIVE && fault.system_error != 0) {
            say_system_error("cannot read", archive->shown, fault.system_error);
        } else {
            std::snprintf(text, sizeof text, ": damaged at offset %" PRIu64 ": ", fault.offset);
            say_error("cannot update " + archive->shown + text + fault.what + hint);
        }
        ulb_close(&reader);
        return nullptr;
    }
    return archive;
}

void close_old_archive(OldArchive& archive) { ulb_close(&archive.reader); }

// Works in pieces of buffer_size, which must not be zero or done could not advance: 250 bytes
// through a buffer of 100 go as 100, 100 and 50.
status_code copy_old_entry(OldArchive& archive, const OldEntry& entry, UlbWriter* writer,
                           uint8_t* buffer, size_t buffer_size) {
    for (uint64_t done = 0; done < entry.length;) {
        size_t want = entry.length - done < buffer_size ? static_cast<size_t>(entry.length - done)
                                                        : buffer_size;
        size_t got = 0;
        // A short read counts as a failure, because the range was measured earlier and must still
        // be there in full.
        if (!platform_read_at(archive.reader.file, entry.offset + done, buffer, want, &got) ||
            got != want)
            return ERR_READ_ARCHIVE;
        if (status_code status = ulb_writer_copy(writer, buffer, got)) return status;
        done += got;
    }
    return STATUS_OK;
}
