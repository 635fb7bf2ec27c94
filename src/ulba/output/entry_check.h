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

// "OK       NAME" or "INVALID  NAME (size, checksum)", with its size, blocks and offset when
// verbose; a line end after it.
std::string verdict_line(const ulb_entry& entry, const std::string& shown, bool verbose);

// The warning for an entry whose size or checksum differs from its trailer's.
void warn_invalid(const ulb_entry& entry, const std::string& shown,
                  const std::string& archive_shown);

struct EntryTally {
    uint64_t entries = 0;
    uint64_t bytes = 0;
    uint64_t invalid = 0;
    uint64_t kept = 0;     // x: files that stood at the name and were kept
    uint64_t skipped = 0;  // x: names that name no file

    void add(const ulb_entry& entry) {
        ++entries;
        bytes += entry.decoded_size;
        if (entry.valid != 1) ++invalid;
    }
};

// "tested 3 entries, 12345 bytes: all OK" (or "2 INVALID"), then what was kept or skipped; a
// line end after it.
std::string tally_line(const char* verb, const EntryTally& tally);
