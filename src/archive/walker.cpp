// The walk over an archive: every entry is read and validated, selected ones are decoded,
// written, verified, stamped and reported. The first failure ends the walk with its code.
#include "archive/walker.h"

#include <cstring>

#include "archive/archive_input.h"
#include "archive/checksum.h"
#include "archive/dos_datetime.h"
#include "archive/format.h"
#include "archive/header_check.h"
#include "archive/listing.h"
#include "archive/match_name.h"
#include "codec/lzw.h"
#include "codec/pairs.h"
#include "front/console.h"
#include "front/front_end.h"
#include "platform/platform.h"

int file_exists(const char* path) { return platform_is_readable_file(path) ? 1 : 0; }

// Returns a pointer into name itself, not a copy: "a\b:c.txt" gives "c.txt". A name that ends in a
// separator gives "", which output_name_allowed refuses.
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

// State of one walk_archive call: what open_output and the end test need, plus the totals that
// report_entry builds up for the closing line.
struct Walk {
    FileHandle archive;
    FileIdentity archive_identity;
    uint32_t archive_length;
    // Past 32767 the printed count turns negative: 40000 entries show as -25536.
    uint16_t entries_listed;   // printed as 16-bit signed
    uint16_t entries_invalid;  // likewise
    uint32_t total_size;
    uint32_t total_stored;
};

// State of one entry, made fresh for each. The three sums grow block by block in walk_blocks and
// are complete only once the trailer is reached.
struct Entry {
    char name[MAX_NAME_LENGTH + 1];
    bool selected;
    // Set when the output exists and is not replaced. The blocks are still decoded and checked,
    // but the file is not stamped.
    bool left_alone;
    // NO_FILE whenever there is no handle to close, which walk_entries relies on after a failure.
    FileHandle output;
    uint32_t stored_total;
    uint32_t decoded_total;
    uint32_t checksum_total;
};

// Decodes the block just read, leaving its bytes at the start of out_block. Stored blocks were
// read straight into out_block, which saves copying them there.
static status_code decode_block(uint8_t method, uint16_t stored_length, uint16_t* decoded) {
    uint16_t length;
    switch (method) {
        case METHOD_STORED: length = stored_length; break;
        case METHOD_PAIRS: length = pair_decode_block(out_block, in_block, stored_length); break;
        case METHOD_LZW: length = lzw_decode_block(lzw_dictionary, out_block, in_block, stored_length); break;
        default: return ERR_FORMAT;
    }
    // A stored block cannot collide with this value: its length was limited to MAX_BLOCK_LENGTH
    // (20000) before the call.
    if (length == DECODE_REJECTED) return ERR_FORMAT;
    *decoded = length;
    return STATUS_OK;
}

static status_code walk_blocks(Entry& entry) {
    for (;;) {
        uint8_t field[BLOCK_STORED_LENGTH_SIZE];
        if (!input_read(field, sizeof field)) return ERR_READ_ARCHIVE;
        uint16_t stored_length = load_le16(field);
        // A zero length ends the entry's blocks and has no method byte after it, so it is tested
        // before the method is read.
        if (stored_length == 0) return STATUS_OK;
        // Must come before the payload is read, since the length is the only bound on what goes
        // into in_block or out_block.
        if (stored_length > MAX_BLOCK_LENGTH) return ERR_FORMAT;
        uint8_t method;
        if (!input_read(&method, BLOCK_METHOD_SIZE)) return ERR_READ_ARCHIVE;

        if (!entry.selected) {
            // Never read nor decoded, but the method must still be one of the format's.
            if (!input_skip(stored_length)) return ERR_READ_ARCHIVE;
            // Tested after the skip, so a payload that cannot be passed over gives
            // ERR_READ_ARCHIVE first, the same order as for a selected entry.
            if (method > METHOD_LZW) return ERR_FORMAT;
            continue;
        }
        uint8_t* payload = method == METHOD_STORED ? out_block : in_block;
        if (!input_read(payload, stored_length)) return ERR_READ_ARCHIVE;
        uint16_t decoded;
        if (status_code status = decode_block(method, stored_length, &decoded)) return status;
        // A block may decode to nothing, as an LZW stream that starts with LZW_END does; there is
        // then nothing to write.
        if (entry.output != NO_FILE && decoded > 0 &&
            platform_write(entry.output, out_block, decoded) != decoded)
            return ERR_WRITE_OUTPUT;
        // Each block's checksum starts from 0 and the results are added modulo 2^32, so the
        // entry's value depends on where its blocks were split.
        entry.checksum_total += block_checksum(out_block, decoded);
        entry.decoded_total += decoded;
        entry.stored_total += stored_length;
    }
}

static status_code open_output(const Walk& walk, Entry& entry, uint16_t force_overwrite) {
    const char* name = output_name_of(entry.name);
    if (!output_name_allowed(name)) return ERR_OPEN_OUTPUT;
    switch (platform_create_output(name, force_overwrite != 0, walk.archive_identity,
                                   &entry.output)) {
        case CREATE_DONE: return STATUS_OK;
        // An existing file counts as success, so the walk goes on and the entry can still be
        // verified and listed.
        case CREATE_EXISTS: entry.left_alone = true; return STATUS_OK;
        default: return ERR_OPEN_OUTPUT;
    }
}

static void report_entry(Walk& walk, const Entry& entry, uint32_t entry_size, uint32_t date_time,
                         uint32_t entry_checksum) {
    // Both the checksum and the size must agree with the trailer. A mismatch is only reported and
    // counted; it does not end the walk.
    bool valid = entry_checksum == entry.checksum_total && entry_size == entry.decoded_total;
    // Invalid outranks existing: a damaged entry is shown as such even when its file was left
    // alone.
    const char* verdict = !valid ? VERDICT_INVALID
                          : entry.left_alone ? VERDICT_EXISTS
                                             : VERDICT_EXTRACTED;
    char line[LISTING_LINE_SIZE];
    format_entry_line(line, entry.name, date_time, entry_size, entry.stored_total, verdict);
    console_write(line);
    if (!valid) ++walk.entries_invalid;
    ++walk.entries_listed;
    // Adds the size the trailer claims, not the decoded one, and does so for invalid entries too.
    walk.total_size += entry_size;
    walk.total_stored += entry.stored_total;
}

// Follows the stored order: name, blocks, trailer. Any early return may leave entry.output open
// for walk_entries to close.
static status_code walk_entry(Walk& walk, Entry& entry, const char* name_pattern,
                              uint16_t force_overwrite) {
    uint8_t name_length;
    if (!input_read(&name_length, ENTRY_NAME_LENGTH_SIZE)) return ERR_READ_ARCHIVE;
    if (name_length > MAX_NAME_LENGTH) return ERR_FORMAT;
    if (!input_read(entry.name, name_length)) return ERR_READ_ARCHIVE;
    // The terminator is added here; the array's extra byte leaves room for it at MAX_NAME_LENGTH.
    entry.name[name_length] = '\0';

    // An empty pattern selects every entry.
    entry.selected = name_pattern[0] == '\0' || match_name(entry.name, name_pattern) == 1;
    if (entry.selected) {
        // Created before the first block is read, so a name that cannot be written stops the
        // walk before any work is spent on the entry.
        if (status_code status = open_output(walk, entry, force_overwrite)) return status;
    }
    if (status_code status = walk_blocks(entry)) return status;
    if (entry.output != NO_FILE) {
        bool closed = platform_close(entry.output);
        // Cleared before the result is tested, so that walk_entries does not close the same handle
        // again when closing failed.
        entry.output = NO_FILE;
        if (!closed) return ERR_WRITE_OUTPUT;
    }

    // The expected values come after the data, so an entry is judged only once its file is
    // written. An invalid one keeps its file, stamped like the others.
    uint8_t trailer[ENTRY_TRAILER_SIZE];
    if (!input_read(trailer, sizeof trailer)) return ERR_READ_ARCHIVE;
    uint32_t entry_size = load_le32(trailer + TRAILER_ENTRY_SIZE_OFFSET);
    uint32_t date_time = load_le32(trailer + TRAILER_DATE_TIME_OFFSET);
    uint32_t entry_checksum = load_le32(trailer + TRAILER_CHECKSUM_OFFSET);
    if (entry.selected && !entry.left_alone &&
        set_file_datetime(output_name_of(entry.name), date_time) != 0)
        return ERR_WRITE_OUTPUT;
    if (entry.selected) report_entry(walk, entry, entry_size, date_time, entry_checksum);
    return STATUS_OK;
}

static status_code walk_entries(Walk& walk, const char* name_pattern, uint16_t force_overwrite) {
    uint8_t header[ARCHIVE_HEADER_SIZE];
    // check_archive_header used a handle of its own, so the header is read again here, which also
    // brings the input to the first entry.
    if (!input_read(header, sizeof header)) return ERR_READ_ARCHIVE;
    walk.archive_length = load_le32(header);
    console_write(LISTING_HEADER);
    console_write(LISTING_DASHES);
    for (;;) {
        // The end must fall exactly between two entries. An archive of nothing but its header
        // stops here at once, with no entries listed.
        if (input_position() == walk.archive_length) return STATUS_OK;
        Entry entry{};
        entry.output = NO_FILE;
        status_code status = walk_entry(walk, entry, name_pattern, force_overwrite);
        if (status != STATUS_OK) {
            // The partial file stays as written, unstamped; only the handle is given back.
            if (entry.output != NO_FILE) platform_close(entry.output);
            return status;
        }
    }
}

status_code walk_archive(const char* archive_name, const char* name_pattern,
                         uint16_t force_overwrite) {
    // An unreadable path skips the header check and is left to the open below, which answers
    // ERR_OPEN_ARCHIVE if it fails.
    if (file_exists(archive_name) == 1) {
        if (status_code status = check_archive_header(archive_name)) return status;
    }
    Walk walk{};
    walk.archive = platform_open_read(archive_name);
    if (walk.archive == NO_FILE) return ERR_OPEN_ARCHIVE;
    if (!platform_file_identity(walk.archive, &walk.archive_identity)) {
        platform_close(walk.archive);
        return ERR_READ_ARCHIVE;
    }
    // Must precede the first input_read. The input buffer is one static object, so two walks
    // cannot run at the same time.
    input_start(walk.archive);
    status_code status = walk_entries(walk, name_pattern, force_overwrite);
    platform_close(walk.archive);
    // After a failure no totals are printed, though the lines of entries already finished stay on
    // the console.
    if (status != STATUS_OK) return status;

    char line[LISTING_LINE_SIZE];
    format_totals_line(line, static_cast<int16_t>(walk.entries_listed),
                       static_cast<int16_t>(walk.entries_invalid), walk.total_size,
                       walk.total_stored);
    console_write(LISTING_DASHES);
    console_write(line);
    return STATUS_OK;
}
