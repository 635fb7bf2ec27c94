// What t and x say of each entry they decode, and their totals.
#pragma once
#include <cstdint>
#include <string>

#include "ulb.h"

// Whether the decoded size and checksum match the trailer's.
inline bool size_matches(const ulb_entry& entry) { return entry.decoded_size == entry.size; }
inline bool checksum_matches(const ulb_entry& entry) {
    return entry.decoded_checksum == entry.checksum;
}

// "OK       NAME", "INVALID  NAME (size, checksum)" or "PARTIAL  NAME (N bytes kept)", with
// its size, blocks and offset when verbose; a line end after it.
std::string verdict_line(const ulb_entry& entry, const std::string& shown, bool verbose);

// The warning for an entry whose size or checksum differs from its trailer's, or for a partial
// one as warn_partial says it of an entry not written.
void warn_invalid(const ulb_entry& entry, const std::string& shown,
                  const std::string& archive_shown);

// The warning for a partial entry (found by --salvage: its structure breaks after blocks that
// decode): where it breaks off and the bytes kept; written, that its file has no time of its own.
void warn_partial(const ulb_entry& entry, const std::string& shown,
                  const std::string& archive_shown, bool written);

struct EntryTally {
    uint64_t entries = 0;
    uint64_t bytes = 0;
    uint64_t invalid = 0;
    uint64_t partial = 0;
    uint64_t kept = 0;     // x: files that stood at the name and were kept
    uint64_t skipped = 0;  // x: names that name no file
    uint64_t failed = 0;   // x: files that could not be made
    uint64_t replaced = 0; // x -f: files that took the place of one standing at the name
    uint64_t damaged = 0;        // --salvage: ranges of bytes that belong to no entry, skipped
    uint64_t damaged_bytes = 0;  // their length
    bool none_found = false;     // --salvage found no entry at all

    void add(const ulb_entry& entry) {
        ++entries;
        bytes += entry.decoded_size;
        if (entry.partial) {
            ++partial;
        } else if (entry.valid != 1) {
            ++invalid;
        }
    }
};

// "tested 3 entries, 12345 bytes: all OK" (or "2 INVALID", "1 PARTIAL"; x -f "extracted 3
// entries, 12345 bytes (2 replaced): ..." for the files that took an old one's place), then what was kept,
// skipped or failed and the damage skipped; "all OK" only when there is none of that (else the
// entries that were, "3 OK"), so that the line never contradicts the warnings above it. A line
// end after it.
std::string tally_line(const char* verb, const EntryTally& tally);
