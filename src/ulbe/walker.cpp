// The classic walk over an archive: every entry is read and validated, selected ones are
// decoded, written, verified, stamped and reported. The first failure ends the walk with its
// code. The archive is read by the library, through its public interface, with the classic
// block rule and the run's own memory.
#include "ulbe/walker.h"

#include <cstring>

#include "front/platform/classic_files.h"
#include "front/platform/files.h"
#include "front/platform/output_file.h"
#include "ulb.h"
#include "ulbe/console.h"
#include "ulbe/listing.h"
#include "ulbe/match_name.h"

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

// A failure of the archive as the classic codes name it: it cannot be opened, it cannot be
// read (or ends early), or it breaks the format's rules (its length field among them).
static status_code classic_status(int status) {
    switch (status) {
        case ULB_E_MEMORY: return ERR_MEMORY;
        case ULB_E_OPEN: return ERR_OPEN_ARCHIVE;
        case ULB_E_READ:
        case ULB_E_TRUNCATED: return ERR_READ_ARCHIVE;
        default: return ERR_FORMAT;
    }
}

struct Walk {
    ulb_reader* reader;
    FrontIdentity archive;     // never written over
    uint16_t entries_listed;   // printed as 16-bit signed
    uint16_t entries_invalid;  // likewise
    uint32_t total_size;
    uint32_t total_stored;
};

struct Entry {
    const char* name;  // the stored name, up to its first NUL
    bool selected;
    bool left_alone;
    int output;
    // With -f over an existing file: the new content, named only when the entry is whole, so
    // that a damaged archive or a failed run leaves the existing file exactly as it was.
    FrontReplacement* replacement;
};

static status_code open_output(const Walk& walk, Entry& entry, uint16_t force_overwrite) {
    const char* name = output_name_of(entry.name);
    if (!output_name_allowed(name)) return ERR_OPEN_OUTPUT;
    if (force_overwrite != 0 && front_file_at(name)) {
        if (front_is_file_at(name, walk.archive)) {
            entry.left_alone = true;
            return STATUS_OK;
        }
        entry.replacement = front_begin_replacement();
        if (entry.replacement == nullptr) return ERR_OPEN_OUTPUT;
        entry.output = front_replacement_fd(entry.replacement);
        return STATUS_OK;
    }
    // A new file keeps what was written of it should the run fail, as it always has.
    switch (front_create_output(name, force_overwrite != 0, walk.archive, &entry.output)) {
        case FRONT_CREATED: return STATUS_OK;
        case FRONT_CREATE_EXISTS: entry.left_alone = true; return STATUS_OK;
        default: return ERR_OPEN_OUTPUT;
    }
}

// The replacement takes the name of the file it replaces, stamped first.
static status_code commit_replacement(Walk& walk, Entry& entry, const ulb_entry& stored) {
    FrontReplacement* replacement = entry.replacement;
    entry.replacement = nullptr;
    entry.output = -1;
    switch (front_commit_replacement(replacement, output_name_of(entry.name),
                                     ulb_dos_to_time(stored.dos_date_time), walk.archive)) {
        case FRONT_COMMIT_DONE: return STATUS_OK;
        case FRONT_COMMIT_KEPT: entry.left_alone = true; return STATUS_OK;
        default: return ERR_WRITE_OUTPUT;
    }
}

// The entry's blocks, to its trailer: a selected one's decoded and written, any other's never
// read nor decoded, but each block must still be one of the format's.
static status_code read_data(Walk& walk, const Entry& entry) {
    if (!entry.selected) {
        int status = ulb_reader_skip(walk.reader);
        return status == ULB_OK ? STATUS_OK : classic_status(status);
    }
    for (;;) {
        const void* data = nullptr;
        size_t size = 0;
        int status = ulb_reader_read(walk.reader, &data, &size);
        if (status == ULB_END) return STATUS_OK;
        if (status != ULB_OK) return classic_status(status);
        int error = 0;
        if (entry.output >= 0 && !front_write_all(entry.output, data, size, &error))
            return ERR_WRITE_OUTPUT;
    }
}

static void report_entry(Walk& walk, const Entry& entry, const ulb_entry& stored) {
    // The classic sums are 32 bits and wrap.
    auto stored_total = static_cast<uint32_t>(stored.stored);
    auto decoded_total = static_cast<uint32_t>(stored.decoded_size);
    bool valid = stored.checksum == stored.decoded_checksum && stored.size == decoded_total;
    const char* verdict = !valid ? VERDICT_INVALID
                          : entry.left_alone ? VERDICT_EXISTS
                                             : VERDICT_EXTRACTED;
    char line[LISTING_LINE_SIZE];
    format_entry_line(line, entry.name, stored.dos_date_time, stored.size, stored_total, verdict);
    console_write(line);
    if (!valid) ++walk.entries_invalid;
    ++walk.entries_listed;
    walk.total_size += stored.size;
    walk.total_stored += stored_total;
}

static status_code walk_entry(Walk& walk, Entry& entry, const ulb_entry& stored,
                              const char* name_pattern, uint16_t force_overwrite) {
    entry.name = reinterpret_cast<const char*>(stored.raw_name);
    entry.selected = name_pattern[0] == '\0' || match_name(entry.name, name_pattern) == 1;
    if (entry.selected) {
        // Created before the first block is read, so a name that cannot be written stops the
        // walk before any work is spent on the entry.
        if (status_code status = open_output(walk, entry, force_overwrite)) return status;
    }
    if (status_code status = read_data(walk, entry)) return status;
    if (entry.replacement != nullptr) {
        if (status_code status = commit_replacement(walk, entry, stored)) return status;
        report_entry(walk, entry, stored);
        return STATUS_OK;
    }
    if (entry.output >= 0) {
        bool closed = front_close_written(entry.output);
        entry.output = -1;
        if (!closed) return ERR_WRITE_OUTPUT;
    }
    if (entry.selected && !entry.left_alone &&
        !front_set_file_moment(output_name_of(entry.name), ulb_dos_to_time(stored.dos_date_time)))
        return ERR_WRITE_OUTPUT;
    if (entry.selected) report_entry(walk, entry, stored);
    return STATUS_OK;
}

static status_code walk_entries(Walk& walk, const char* name_pattern, uint16_t force_overwrite) {
    console_write(LISTING_HEADER);
    console_write(LISTING_DASHES);
    for (;;) {
        const ulb_entry* stored = nullptr;
        int found = ulb_reader_next(walk.reader, &stored);
        if (found == ULB_END) return STATUS_OK;
        if (found != ULB_OK) return classic_status(found);
        Entry entry{};
        entry.output = -1;
        status_code status = walk_entry(walk, entry, *stored, name_pattern, force_overwrite);
        if (status != STATUS_OK) {
            // A new file stays as written, unstamped; a replacement is dropped, and the file it
            // was to replace stays as it was.
            if (entry.replacement != nullptr) front_abandon_replacement(entry.replacement);
            else if (entry.output >= 0) front_close(entry.output);
            return status;
        }
    }
}

// The reader over the open archive, with the classic block rule: a block may decode to all
// that out_block holds, longer than any a writer cuts, and its bytes are then written and
// verified as any. Its length field must be the file's size: a file of 4 GiB or more never
// matches.
static status_code open_reader(Walk& walk, int archive, const ClassicMemory& memory) {
    walk.reader = ulb_reader_new();
    if (walk.reader == nullptr) return ERR_MEMORY;
    ulb_reader_set_classic_blocks(walk.reader, 1);
    ulb_reader_set_decoder_memory(walk.reader, memory.in_block, memory.out_block, memory.dictionary);
    int status = ulb_reader_open_fd(walk.reader, archive);
    return status == ULB_OK ? STATUS_OK : classic_status(status);
}

status_code walk_archive(const char* archive_name, const char* name_pattern,
                         uint16_t force_overwrite, const ClassicMemory& memory) {
    Walk walk{};
    bool regular = false;
    int archive = front_open_archive(archive_name, &regular, &walk.archive);
    if (archive < 0) return ERR_OPEN_ARCHIVE;
    status_code status = regular ? open_reader(walk, archive, memory) : ERR_OPEN_ARCHIVE;
    if (status == STATUS_OK) status = walk_entries(walk, name_pattern, force_overwrite);
    ulb_reader_free(walk.reader);
    front_close(archive);
    if (status != STATUS_OK) return status;

    char line[LISTING_LINE_SIZE];
    format_totals_line(line, static_cast<int16_t>(walk.entries_listed),
                       static_cast<int16_t>(walk.entries_invalid), walk.total_size,
                       walk.total_stored);
    console_write(LISTING_DASHES);
    console_write(line);
    return STATUS_OK;
}
