// The entries of a listing as a table (l, a) or as the JSON document of l and t. The table's
// columns are as wide as their widest cell, so its rows are measured first, then printed, one
// at a time: nothing of a listing is kept but the widths and the totals.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ulb.h"
#include "ulba/output/entry_check.h"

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
    uint64_t decoded_size;
    uint32_t decoded_checksum;
    bool partial;
    // With --hash: the algorithm's name and the digest of the entry's bytes.
    std::string hash_name;
    std::string hash;
};

// The row of an entry whose trailer has been read.
EntryRow entry_row(const ulb_entry& entry, bool raw_names);

// Size, stored bytes, saving, methods, modified time, checksum (offset and blocks too when
// verbose) and name, one line per row, then the totals: every row measured, then the header,
// every row printed, and the totals.
class EntryTable {
public:
    explicit EntryTable(bool verbose);
    void measure(const EntryRow& row);
    // Widths set beforehand, for rows printed as they come (a's, each as it is written): no
    // size above total, which the Size and Stored columns hold, and methods of the choice given
    // (ULB_METHOD_AUTO: any of the three). A row is then counted in the totals as printed.
    void reserve(uint64_t total, int method, bool any_rows);
    void print_counted(const EntryRow& row);
    // After the last measure: the widths are final from here on.
    void print_header();
    void print_row(const EntryRow& row) const;
    void print_totals() const;
    uint64_t rows() const { return rows_; }

private:
    std::vector<std::string> cells_of(const EntryRow& row) const;
    std::vector<std::string> totals() const;
    void print_line(const std::vector<std::string>& cells) const;

    bool verbose_;
    std::vector<size_t> shown_;   // the columns shown, by their place in the table of columns
    std::vector<size_t> widths_;
    uint64_t rows_ = 0;
    uint64_t total_size_ = 0;
    uint64_t total_stored_ = 0;
};

// The run's first fatal error as a JSON object: {"status": N, "message": "...", "offset": N}.
std::string json_error_object();

// The document of l (tested false) or t (tested true) on standard output, an entry at a time;
// with salvage its "damage" array too, and the fatal error that cut the listing short, if one
// did.
class EntryJson {
public:
    EntryJson(const std::string& archive, bool tested);
    void entry(const EntryRow& row);
    void finish(const std::vector<DamageRange>* damage);

private:
    bool tested_;
    uint64_t entries_ = 0;
    uint64_t total_size_ = 0;
    uint64_t total_stored_ = 0;
    uint64_t invalid_ = 0;
};

// An entry's fields as the JSON documents give them (name, name_hex, offset, size, stored,
// blocks, methods, modified, checksum), without the braces.
std::string entry_json_fields(const EntryRow& row);

// What x made of one entry, for its document.
struct ExtractedFile {
    const char* outcome;  // "written", "replaced", "kept", "skipped", "failed"
    std::string file;     // x: the file, as a path from the working directory
    std::string to;       // x --to: the other program's archive
    std::string member;   // x --to: the entry's name in it
    std::string cause;    // kept, skipped or failed: why ("exists", "cannot create", ...)
    std::string message;  // failed: the system's reason
};

// The document of x: each selected entry with what became of it and where it went, its
// verdict and hash, then the totals; with salvage the damage, and the error that cut it short.
// place_key is "directory" (the files') or "to" (the other archive).
class ExtractJson {
public:
    ExtractJson(const std::string& archive, const char* place_key, const std::string& place);
    void entry(const EntryRow& row, const ExtractedFile& file);
    // A warning of the run that is no entry's (x --to: OUT kept), for the "warnings" array.
    void warn(const std::string& text) { warnings_.push_back(text); }
    void finish(const EntryTally& tally, const std::vector<DamageRange>* damage);

private:
    uint64_t entries_ = 0;
    std::vector<std::string> warnings_;
};

// The document of a and d: each entry with what was done to it ("written", "replaced",
// "copied", "removed") and the file it came from, then the totals.
class UpdateJson {
public:
    UpdateJson(const std::string& archive, const char* command);
    // from and member: for a member of another program's archive, that archive and its path there.
    void entry(const EntryRow& row, const char* action, const std::string& source, bool renamed,
               const std::string& from = {}, const std::string& member = {});
    void finish(const std::vector<std::pair<const char*, uint64_t>>& totals);

private:
    uint64_t entries_ = 0;
};
