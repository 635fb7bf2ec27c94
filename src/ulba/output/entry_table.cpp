/*
 * Turns decoded archive entries into rows, and prints the rows either as an aligned table or as
 * pieces of a JSON document. A row is a plain copy of an entry's fields, so both forms work from
 * the same data. The table needs its column widths settled, by measuring rows or reserving widths,
 * before the header goes out. The JSON writers hold no document in memory: the constructor prints
 * the opening, an entry count decides the separating commas, and finishing closes the brackets, so
 * the output is well-formed only after that last call. Finishing also reads the run's recorded
 * error, so it belongs after the work that could fail.
 */
#include "ulba/output/entry_table.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "ulba/output/entry_names.h"
#include "ulba/output/json_text.h"
#include "ulba/output/listing_text.h"
#include "ulba/output/messages.h"

// The second number is the last byte of the range, not the one after it: offset 100 with length 50
// gives 100–149. A range therefore needs a length of at least 1. A text longer than the buffer is
// cut, its line end with it.
std::string damage_line(const DamageRange& range) {
    char text[160];
    std::snprintf(text, sizeof text, "damaged: bytes %" PRIu64 "\u2013%" PRIu64 " skipped (%s)\n",
                  range.offset, range.offset + range.length - 1, range.reason);
    return text;
}

// Copies what the entry holds but gives no verdict: tested, size_ok, checksum_ok and the hash stay
// false or empty from the value-initialisation, for the caller to fill in after a test.
EntryRow entry_row(const ulb_entry& entry, bool raw_names) {
    EntryRow row{};
    row.shown = entry_shown(entry, raw_names);
    row.text = entry_text(entry, raw_names);
    // The full stored length is taken, NUL bytes included, while the raw text form above stops at
    // the first NUL. The name_hex field of the JSON is made from this.
    row.stored_name.assign(reinterpret_cast<const char*>(entry.raw_name), entry.raw_name_length);
    row.offset = entry.offset;
    row.blocks = entry.blocks;
    row.stored = entry.stored;
    row.methods = entry.methods;
    row.size = entry.size;
    row.date_time = entry.dos_date_time;
    row.checksum = entry.checksum;
    row.decoded_size = entry.decoded_size;
    row.decoded_checksum = entry.decoded_checksum;
    row.partial = entry.partial != 0;
    return row;
}

namespace {

// The largest 64-bit value has 20 digits, so 24 bytes hold it and the terminating NUL.
std::string number(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRIu64, value);
    return text;
}

std::string percent(uint64_t stored, uint64_t size) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64 "%%", saved_percent(stored, size));
    return text;
}

enum Align : uint8_t { RIGHT, LEFT };

struct Column {
    const char* title;
    Align align;
};

// The order here is shared by position with the cells built in cells_of and the width arrays in
// measure and reserve, as well as the two indexes below. Moving or adding a column means changing
// them together.
const Column COLUMNS[] = {{"Size", RIGHT},     {"Stored", RIGHT},  {"Saved", RIGHT},
                          {"Methods", LEFT},   {"Modified", LEFT}, {"Checksum", LEFT},
                          {"Offset", RIGHT},   {"Blocks", RIGHT},  {"Name", LEFT}};
constexpr size_t VERBOSE_FIRST = 6;  // Offset and Blocks, shown only when verbose
constexpr size_t NAME = 8;

// The columns shown, by their place in COLUMNS.
std::vector<size_t> shown_columns(bool verbose) {
    std::vector<size_t> shown;
    for (size_t i = 0; i < sizeof COLUMNS / sizeof COLUMNS[0]; ++i) {
        // Places 0 to 5 and the name are kept without verbose, giving 7 columns; verbose lets 6
        // and 7 through as well, giving 9.
        if (verbose || i < VERBOSE_FIRST || i == NAME) shown.push_back(i);
    }
    return shown;
}

}  // namespace

// Widths start at the titles' lengths and later only grow, so a column is never narrower than its
// title. From here on widths_ runs parallel to shown_, not to COLUMNS.
EntryTable::EntryTable(bool verbose) : verbose_(verbose), shown_(shown_columns(verbose)) {
    for (size_t column : shown_) widths_.push_back(std::string(COLUMNS[column].title).size());
}

// Counts the decimal digits that number() would print, without building the string; 0 counts as
// one digit, 12345 as five.
static size_t digits(uint64_t value) {
    size_t n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

// A partial entry's size in the table is the bytes kept; its time and checksum were in the
// trailer, which is lost.
static uint64_t listed_size(const EntryRow& row) { return row.partial ? row.decoded_size : row.size; }
static std::string listed_time(const EntryRow& row) {
    return row.partial ? "-" : modified_text(row.date_time);
}
static std::string listed_checksum(const EntryRow& row) {
    return row.partial ? "-" : checksum_text(row.checksum);
}

// The cells must come out in the order of shown_, with as many of them, since print_line pairs
// cells and widths by index.
std::vector<std::string> EntryTable::cells_of(const EntryRow& row) const {
    uint64_t size = listed_size(row);
    std::vector<std::string> cells = {number(size), number(row.stored),
                                      percent(row.stored, size), methods_text(row.methods),
                                      listed_time(row), listed_checksum(row)};
    if (verbose_) {
        cells.push_back(number(row.offset));
        cells.push_back(number(row.blocks));
    }
    cells.push_back(row.shown);
    return cells;
}

// Columns that have no total stay empty strings, which print_totals uses to leave out their
// dashes. The saving is worked out from the two sums, not averaged over the rows: 900 of 1000
// bytes and 10 of 100 make 910 of 1100, shown as 18%.
std::vector<std::string> EntryTable::totals() const {
    std::vector<std::string> cells(widths_.size());
    cells[0] = number(total_size_);
    cells[1] = number(total_stored_);
    cells[2] = percent(total_stored_, total_size_);
    cells.back() = number(rows_) + (rows_ == 1 ? " entry" : " entries");
    return cells;
}

// Also adds the row to the totals, so a row measured here is printed with print_row; print_counted
// would count it twice. The widths must agree with the texts cells_of makes.
void EntryTable::measure(const EntryRow& row) {
    // The cells' widths without making the cells: two million entries are measured in a second.
    uint64_t size = listed_size(row);
    int64_t saved = saved_percent(row.stored, size);
    // One width for each place in COLUMNS, verbose or not. The saving needs room for its percent
    // sign and, when negative, a minus: 50 takes 3 characters ("50%"), -12 takes 4 ("-12%").
    size_t widths[] = {digits(size),
                       digits(row.stored),
                       (saved < 0 ? 1 + digits(static_cast<uint64_t>(-saved)) : digits(static_cast<uint64_t>(saved))) + 1,
                       methods_text(row.methods).size(),
                       row.partial ? 1 : modified_text(row.date_time).size(),
                       row.partial ? 1 : checksum_text(row.checksum).size(),
                       digits(row.offset),
                       digits(row.blocks),
                       row.shown.size()};
    // The two arrays are indexed differently: without verbose, the name is at 6 in widths_ but at
    // 8 in widths, and shown_[6] gives that 8.
    for (size_t i = 0; i < shown_.size(); ++i) widths_[i] = std::max(widths_[i], widths[shown_[i]]);
    ++rows_;
    total_size_ += size;
    total_stored_ += row.stored;
}

// With any_rows false, just the Size, Stored and Saved columns are widened, which is what a totals
// line alone needs. Offset, Blocks and Name get no room beyond their titles.
void EntryTable::reserve(uint64_t total, int method, bool any_rows) {
    size_t number_width = digits(total);
    const char* widest = method == ULB_METHOD_AUTO     ? "stored+pairs+lzw"
                         : method == ULB_METHOD_STORED ? "stored"
                         : method == ULB_METHOD_PAIRS  ? "stored+pairs"
                                                       : "stored+lzw";
    // The 4 fits "100%" as well as savings down to "-99%". A longer one still prints in full, but
    // pushes the rest of its line to the right.
    size_t widths[] = {number_width, number_width, 4, any_rows ? std::string(widest).size() : 0,
                       any_rows ? modified_text(0).size() : 0, any_rows ? checksum_text(0).size() : 0,
                       0, 0, 0};
    for (size_t i = 0; i < shown_.size(); ++i) widths_[i] = std::max(widths_[i], widths[shown_[i]]);
}

// Counts the row after printing it and leaves the widths alone, because the header above it has
// already been printed with them.
void EntryTable::print_counted(const EntryRow& row) {
    print_row(row);
    ++rows_;
    total_size_ += listed_size(row);
    total_stored_ += row.stored;
}

// One line of cells, each padded to its column; the last cell (the name) is never padded.
void EntryTable::print_line(const std::vector<std::string>& cells) const {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
        bool last = i + 1 == cells.size();
        size_t width = widths_[i];
        // Guards the unsigned subtraction: a cell wider than its column, possible when widths were
        // reserved, would otherwise wrap round to a huge padding.
        size_t pad = width > cells[i].size() ? width - cells[i].size() : 0;
        Align align = COLUMNS[shown_[i]].align;
        if (align == RIGHT) out.append(pad, ' ');
        out += cells[i];
        if (!last) {
            if (align == LEFT) out.append(pad, ' ');
            out += "  ";
        }
    }
    out += '\n';
    say_result(out);
}

void EntryTable::print_header() {
    // The totals are cells of the table too (known here, or reserved for).
    std::vector<std::string> totals_now = totals();
    // After measuring, the sums may be wider than any single row: two sizes of 600 need 4 digits
    // together. After reserve the totals are still zero here, so it is the reserved widths that
    // make room for them.
    for (size_t i = 0; i < widths_.size(); ++i) widths_[i] = std::max(widths_[i], totals_now[i].size());
    std::vector<std::string> titles, dashes;
    for (size_t i = 0; i < shown_.size(); ++i) {
        titles.emplace_back(COLUMNS[shown_[i]].title);
        bool last = i + 1 == shown_.size();
        // The name's column is as wide as its title: names vary too much to rule them all.
        size_t width = last ? titles.back().size() : widths_[i];
        dashes.emplace_back(width, '-');
    }
    print_line(titles);
    print_line(dashes);
}

void EntryTable::print_row(const EntryRow& row) const { print_line(cells_of(row)); }

// Dashes go only above cells that hold a total. The empty ones are still padded by print_line,
// which keeps the later columns in place.
void EntryTable::print_totals() const {
    std::vector<std::string> totals_now = totals();
    std::vector<std::string> dashes;
    for (size_t i = 0; i < totals_now.size(); ++i) {
        bool last = i + 1 == totals_now.size();
        size_t width = last ? std::string("Name").size() : widths_[i];
        dashes.emplace_back(totals_now[i].empty() ? std::string() : std::string(width, '-'));
    }
    print_line(dashes);
    print_line(totals_now);
}

EntryJson::EntryJson(const std::string& archive, bool tested) : tested_(tested) {
    say_result("{\"archive\": " + json_string(archive) + ", \"entries\": [");
}

// Returns the fields with no leading comma and no braces, so that the three document writers can
// put them first in an entry and append their own. The exact name survives in name_hex even where
// the text form had to replace bytes.
std::string entry_json_fields(const EntryRow& row) {
    std::string out = "\"name\": " + json_string(row.text);
    out += ", \"name_hex\": \"" +
           hex_text(reinterpret_cast<const uint8_t*>(row.stored_name.data()), row.stored_name.size()) +
           "\"";
    out += ", \"offset\": " + number(row.offset);
    out += ", \"size\": " + number(row.size);
    out += ", \"stored\": " + number(row.stored);
    out += ", \"blocks\": " + number(row.blocks);
    out += ", \"methods\": [";
    bool first = true;
    // Bit number method of the mask stands for that method, so the array follows method order, and
    // an empty mask gives an empty array.
    for (unsigned method = ULB_METHOD_STORED; method <= ULB_METHOD_LZW; ++method) {
        if ((row.methods & (1u << method)) == 0) continue;
        out += first ? "\"" : ", \"";
        out += method_name(method);
        out += "\"";
        first = false;
    }
    out += "]";
    out += ", \"modified\": \"" + modified_text(row.date_time, 'T') + "\"";
    // The stored number is added when the fields do not form a valid date and time, so a reader
    // can tell that the text in "modified" is not one.
    if (!ulb_dos_is_valid(row.date_time)) out += ", \"modified_raw\": " + number(row.date_time);
    out += ", \"checksum\": \"" + checksum_text(row.checksum) + "\"";
    return out;
}

// Does not look at tested: an untested row has both flags false and would count as not valid, so
// callers check tested first.
static bool row_valid(const EntryRow& row) { return row.size_ok && row.checksum_ok && !row.partial; }

// Every piece starts with a comma, because it is appended after fields already written; with
// nothing to report the result is empty. A partial entry is marked as such even when the row was
// not tested.
static std::string entry_verdict_json(const EntryRow& row) {
    std::string out;
    if (row.partial) out += ", \"partial\": true, \"kept\": " + number(row.decoded_size);
    if (row.tested) {
        bool valid = row_valid(row);
        out += valid ? ", \"valid\": true" : ", \"valid\": false";
        if (!valid) {
            // Partial is checked first, ahead of the size and checksum flags, so a partial entry
            // gives that reason whatever the flags hold.
            out += std::string(", \"reason\": \"") +
                   (row.partial                        ? "partial"
                    : !row.size_ok && !row.checksum_ok ? "size and checksum"
                    : !row.size_ok                     ? "size"
                                                       : "checksum") +
                   "\", \"decoded_size\": " + number(row.decoded_size) +
                   ", \"decoded_checksum\": \"" + checksum_text(row.decoded_checksum) + "\"";
        }
    }
    if (!row.hash.empty()) out += ", \"" + row.hash_name + "\": \"" + row.hash + "\"";
    return out;
}

void EntryJson::entry(const EntryRow& row) {
    std::string out = entries_ > 0 ? ", {" : "{";
    out += entry_json_fields(row);
    // The verdict is made from a copy because whether entries count as tested is decided for the
    // whole document, not by the row's own flag.
    EntryRow verdict = row;
    verdict.tested = tested_;
    out += entry_verdict_json(verdict);
    if (tested_ && !row_valid(row)) ++invalid_;
    out += "}";
    ++entries_;
    // Sums the size field as it appears in the entries, also for a partial one, where the table
    // adds up the bytes kept instead.
    total_size_ += row.size;
    total_stored_ += row.stored;
    say_result(out);
}

static std::string damage_json(const std::vector<DamageRange>& damage) {
    std::string out = "[";
    for (size_t i = 0; i < damage.size(); ++i) {
        const DamageRange& range = damage[i];
        if (i > 0) out += ", ";
        out += "{\"offset\": " + number(range.offset) + ", \"length\": " + number(range.length) +
               ", \"reason\": " + json_string(range.reason) + "}";
    }
    return out + "]";
}

// A null pointer leaves "damage" out altogether, while an empty list gives "damage": [], so a
// reader can tell no search from a search that found nothing.
void EntryJson::finish(const std::vector<DamageRange>* damage) {
    std::string out = "], \"totals\": {\"entries\": " + number(entries_);
    out += ", \"size\": " + number(total_size_);
    out += ", \"stored\": " + number(total_stored_);
    if (tested_) out += ", \"invalid\": " + number(invalid_);
    out += "}";
    if (damage != nullptr) out += ", \"damage\": " + damage_json(*damage);
    if (run_error().status != 0) out += ", \"error\": " + json_error_object();
    out += "}\n";
    say_result(out);
}

// place_key goes out as a key without escaping, so it must be plain text; the archive and place
// are escaped.
ExtractJson::ExtractJson(const std::string& archive, const char* place_key,
                         const std::string& place) {
    say_result("{\"archive\": " + json_string(archive) + ", \"" + place_key +
               "\": " + json_string(place) + ", \"entries\": [");
}

// Optional fields are left out when empty rather than written as "". Unlike EntryJson, the verdict
// follows the row's own tested flag, so an entry that was not decoded can go without one.
void ExtractJson::entry(const EntryRow& row, const ExtractedFile& file) {
    std::string out = entries_ > 0 ? ", {" : "{";
    out += entry_json_fields(row);
    out += std::string(", \"outcome\": \"") + file.outcome + "\"";
    if (!file.file.empty()) out += ", \"file\": " + json_string(file.file);
    if (!file.to.empty()) out += ", \"to\": " + json_string(file.to);
    if (!file.member.empty()) out += ", \"member\": " + json_string(file.member);
    if (!file.cause.empty()) out += ", \"cause\": " + json_string(file.cause);
    if (!file.message.empty()) out += ", \"message\": " + json_string(file.message);
    out += entry_verdict_json(row);
    out += "}";
    ++entries_;
    say_result(out);
}

void ExtractJson::finish(const EntryTally& tally, const std::vector<DamageRange>* damage) {
    std::string out = "], \"totals\": {\"entries\": " + number(tally.entries);
    out += ", \"bytes\": " + number(tally.bytes);
    // The tally counts partial entries apart from invalid ones, but the document joins them: 2
    // invalid and 1 partial give 3.
    out += ", \"invalid\": " + number(tally.invalid + tally.partial);
    out += ", \"replaced\": " + number(tally.replaced);
    out += ", \"kept\": " + number(tally.kept);
    out += ", \"skipped\": " + number(tally.skipped);
    out += ", \"failed\": " + number(tally.failed) + "}";
    if (damage != nullptr) out += ", \"damage\": " + damage_json(*damage);
    if (!warnings_.empty()) {
        out += ", \"warnings\": [";
        for (size_t i = 0; i < warnings_.size(); ++i) out += (i > 0 ? ", " : "") + json_string(warnings_[i]);
        out += "]";
    }
    if (run_error().status != 0) out += ", \"error\": " + json_error_object();
    say_result(out + "}\n");
}

// The offset is governed by has_offset and not by its value, since 0 is a real position in an
// archive.
std::string json_error_object() {
    const RunError& error = run_error();
    std::string out = "{\"status\": " + number(static_cast<uint64_t>(error.status)) +
                      ", \"message\": " + json_string(error.message);
    if (error.has_offset) out += ", \"offset\": " + number(error.offset);
    return out + "}";
}

UpdateJson::UpdateJson(const std::string& archive, const char* command) {
    say_result("{\"archive\": " + json_string(archive) + ", \"command\": \"" + command +
               "\", \"entries\": [");
}

// from decides for both: when it is empty, member is dropped too, and when it is set, member is
// written even if empty.
void UpdateJson::entry(const EntryRow& row, const char* action, const std::string& source, bool renamed,
                       const std::string& from, const std::string& member) {
    std::string out = entries_ > 0 ? ", {" : "{";
    out += entry_json_fields(row);
    out += std::string(", \"action\": \"") + action + "\"";
    if (!source.empty()) out += ", \"source\": " + json_string(source);
    if (!from.empty()) out += ", \"from\": " + json_string(from) + ", \"member\": " + json_string(member);
    if (renamed) out += ", \"renamed\": true";
    out += "}";
    ++entries_;
    say_result(out);
}

// The totals are written in the order given, with their keys unescaped, so the caller chooses
// which counts a command reports and must pass plain, distinct keys.
void UpdateJson::finish(const std::vector<std::pair<const char*, uint64_t>>& totals) {
    std::string out = "], \"totals\": {";
    for (size_t i = 0; i < totals.size(); ++i) {
        if (i > 0) out += ", ";
        out += std::string("\"") + totals[i].first + "\": " + number(totals[i].second);
    }
    out += "}";
    if (run_error().status != 0) out += ", \"error\": " + json_error_object();
    say_result(out + "}\n");
}
