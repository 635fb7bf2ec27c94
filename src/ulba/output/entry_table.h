// The entries of a listing, kept until the columns' widths are known, and printed as a table
// (l, a) or as the JSON document of l and t.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ulb.h"

// Bytes that salvage found to belong to no entry.
struct DamageRange {
    uint64_t offset;
    uint64_t length;
    const char* reason;
};

// "damaged: bytes 1234–5678 skipped (no entry found)" and a line end.
std::string damage_line(const DamageRange& range);

struct EntryRow {
    std::string shown;  // the name as a terminal may show it
    std::string text;   // the name as text, for JSON
    std::string stored_name;  // the stored bytes
    uint64_t offset;
    uint32_t blocks;
    uint64_t stored;
    unsigned methods;
    uint64_t size;
    uint32_t date_time;
    uint32_t checksum;
    // Set by t: the entry was decoded, and what its trailer said of it.
    bool tested;
    bool size_ok;
    bool checksum_ok;
    // --salvage: its structure breaks after blocks that decode to kept bytes; no trailer.
    bool partial;
    uint64_t kept;
};

// The row of an entry whose trailer has been read.
EntryRow entry_row(const ulb_entry& entry, bool raw_names);

// Size, stored bytes, saving, methods, modified time, checksum (offset and blocks too when
// verbose) and name, one line per row; then the totals.
void print_entry_table(const std::vector<EntryRow>& rows, bool verbose);

// The document of l (tested false) or t (tested true), on standard output; with damage (from
// --salvage), its "damage" array too.
void print_entry_json(const std::string& archive, const std::vector<EntryRow>& rows, bool tested,
                      const std::vector<DamageRange>* damage);
