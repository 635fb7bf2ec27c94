// The classic walk over an archive: every entry is read and validated, selected ones are
// decoded, written, verified, stamped and reported. The first failure ends the walk with its
// code.
#include "ulbe/walker.h"

#include <cstring>

#include "front/platform/signal_cleanup.h"
#include "ulb/format/dos_datetime.h"
#include "ulb/names/match_name.h"
#include "ulbe/console.h"
#include "ulbe/listing.h"

const char* output_name_of(const char* name) {
    const char* last = name;
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    }
    return last;
}

// "", "." and ".." name the current or parent directory, never a file of the entry's own.
static bool output_name_allowed(const char* name) {
    return !(name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0);
}

struct Walk {
    UlbReader reader;
    uint16_t entries_listed;   // printed as 16-bit signed
    uint16_t entries_invalid;  // likewise
    uint32_t total_size;
    uint32_t total_stored;
};

struct Entry {
    const char* name;  // the stored name, up to its first NUL
    bool selected;
    bool left_alone;
    FileHandle output;
    // With -f over an existing file: the new content, named only when the entry is whole, so
    // that a damaged archive or a failed run leaves the existing file exactly as it was.
    bool replacing;
    PendingFile pending;
};

static status_code open_output(const Walk& walk, Entry& entry, uint16_t force_overwrite) {
    const char* name = output_name_of(entry.name);
    if (!output_name_allowed(name)) return ERR_OPEN_OUTPUT;
    FileHandle here = platform_current_directory();
    if (force_overwrite != 0 && platform_path_kind_at(here, name) == PATH_FILE) {
        if (platform_is_file_at(here, name, walk.reader.identity)) {
            entry.left_alone = true;
            return STATUS_OK;
        }
        // A temporary name, where the system needs one, goes should a signal end the run.
        entry.pending.hook = TemporaryNameHook{remove_on_signal, nullptr};
        if (!platform_begin_file(here, &entry.pending)) return ERR_OPEN_OUTPUT;
        entry.replacing = true;
        entry.output = entry.pending.file;
        return STATUS_OK;
    }
    // A new file keeps what was written of it should the run fail, as it always has.
    switch (platform_create_output(name, force_overwrite != 0, walk.reader.identity,
                                   &entry.output)) {
        case CREATE_DONE: return STATUS_OK;
        case CREATE_EXISTS: entry.left_alone = true; return STATUS_OK;
        default: return ERR_OPEN_OUTPUT;
    }
}

// The replacement takes the name of the file it replaces, stamped first.
static status_code commit_replacement(Walk& walk, Entry& entry) {
    entry.replacing = false;
    entry.output = NO_FILE;
    if (!platform_set_handle_time(entry.pending.file, dos_local_time(walk.reader.entry.date_time))) {
        platform_abandon_file(platform_current_directory(), &entry.pending);
        return ERR_WRITE_OUTPUT;
    }
    CommitResult result = platform_commit_file(platform_current_directory(), &entry.pending,
                                               output_name_of(entry.name), true,
                                               walk.reader.identity);
    if (result == COMMIT_DONE) return STATUS_OK;
    if (result == COMMIT_IS_KEEP || result == COMMIT_EXISTS) {
        entry.left_alone = true;
        return STATUS_OK;
    }
    return ERR_WRITE_OUTPUT;
}

static status_code walk_blocks(Walk& walk, Entry& entry, const UlbDecoder& buffers) {
    for (;;) {
        UlbBlock block;
        bool found;
        if (!entry.selected) {
            // Never read nor decoded, but the block must still be one of the format's.
            if (status_code status = archive_next_block(&walk.reader, nullptr, &block, &found))
                return status;
            if (!found) return STATUS_OK;
            continue;
        }
        if (status_code status = archive_decode_next_block(&walk.reader, buffers, &block, &found))
            return status;
        if (!found) return STATUS_OK;
        if (entry.output != NO_FILE && block.decoded_length > 0 &&
            platform_write(entry.output, block.decoded, block.decoded_length) !=
                block.decoded_length)
            return ERR_WRITE_OUTPUT;
    }
}

static void report_entry(Walk& walk, const Entry& entry, const UlbEntry& stored) {
    // The classic sums are 32 bits and wrap.
    auto stored_total = static_cast<uint32_t>(stored.stored_bytes);
    auto decoded_total = static_cast<uint32_t>(stored.decoded_bytes);
    bool valid = stored.entry_checksum == stored.checksum_total &&
                 stored.entry_size == decoded_total;
    const char* verdict = !valid ? VERDICT_INVALID
                          : entry.left_alone ? VERDICT_EXISTS
                                             : VERDICT_EXTRACTED;
    char line[LISTING_LINE_SIZE];
    format_entry_line(line, entry.name, stored.date_time, stored.entry_size, stored_total,
                      verdict);
    console_write(line);
    if (!valid) ++walk.entries_invalid;
    ++walk.entries_listed;
    walk.total_size += stored.entry_size;
    walk.total_stored += stored_total;
}

static status_code walk_entry(Walk& walk, Entry& entry, const char* name_pattern,
                              uint16_t force_overwrite, const UlbDecoder& buffers) {
    entry.name = reinterpret_cast<const char*>(walk.reader.entry.name);
    entry.selected = name_pattern[0] == '\0' || match_name(entry.name, name_pattern) == 1;
    if (entry.selected) {
        // Created before the first block is read, so a name that cannot be written stops the
        // walk before any work is spent on the entry.
        if (status_code status = open_output(walk, entry, force_overwrite)) return status;
    }
    if (status_code status = walk_blocks(walk, entry, buffers)) return status;
    if (entry.replacing) {
        if (status_code status = archive_read_trailer(&walk.reader)) return status;
        if (status_code status = commit_replacement(walk, entry)) return status;
        report_entry(walk, entry, walk.reader.entry);
        return STATUS_OK;
    }
    if (entry.output != NO_FILE) {
        bool closed = platform_close(entry.output);
        entry.output = NO_FILE;
        if (!closed) return ERR_WRITE_OUTPUT;
    }
    if (status_code status = archive_read_trailer(&walk.reader)) return status;
    const UlbEntry& stored = walk.reader.entry;
    if (entry.selected && !entry.left_alone &&
        set_file_datetime(output_name_of(entry.name), stored.date_time) != 0)
        return ERR_WRITE_OUTPUT;
    if (entry.selected) report_entry(walk, entry, stored);
    return STATUS_OK;
}

static status_code walk_entries(Walk& walk, const char* name_pattern, uint16_t force_overwrite,
                                const UlbDecoder& buffers) {
    console_write(LISTING_HEADER);
    console_write(LISTING_DASHES);
    for (;;) {
        bool found;
        if (status_code status = archive_next_entry(&walk.reader, &found)) return status;
        if (!found) return STATUS_OK;
        Entry entry{};
        entry.output = NO_FILE;
        status_code status = walk_entry(walk, entry, name_pattern, force_overwrite, buffers);
        if (status != STATUS_OK) {
            // A new file stays as written, unstamped; a replacement is dropped, and the file it
            // was to replace stays as it was.
            if (entry.replacing) platform_abandon_file(platform_current_directory(), &entry.pending);
            else if (entry.output != NO_FILE) platform_close(entry.output);
            return status;
        }
    }
}

status_code walk_archive(const char* archive_name, const char* name_pattern,
                         uint16_t force_overwrite, const UlbDecoder& buffers) {
    Walk walk{};
    // Only a decoder's refusal is a format error here: a block may decode to all that out_block
    // holds, longer than any a writer cuts, and its bytes are then written and verified as any.
    if (status_code status = archive_open_path(&walk.reader, archive_name, ULB_OPEN_CLASSIC_BLOCKS)) {
        archive_close(&walk.reader);
        return status;
    }
    // Compared in 64 bits: a file of 4 GiB or more can never match a 32-bit length.
    if (walk.reader.archive_length != walk.reader.file_size) {
        archive_close(&walk.reader);
        return ERR_FORMAT;
    }
    status_code status = walk_entries(walk, name_pattern, force_overwrite, buffers);
    archive_close(&walk.reader);
    if (status != STATUS_OK) return status;

    char line[LISTING_LINE_SIZE];
    format_totals_line(line, static_cast<int16_t>(walk.entries_listed),
                       static_cast<int16_t>(walk.entries_invalid), walk.total_size,
                       walk.total_stored);
    console_write(LISTING_DASHES);
    console_write(line);
    return STATUS_OK;
}
