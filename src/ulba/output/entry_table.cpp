#include "ulba/output/entry_table.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "ulba/output/entry_names.h"
#include "ulba/output/json_text.h"
#include "ulba/output/listing_text.h"
#include "ulba/output/messages.h"

std::string damage_line(const DamageRange& range) {
    char text[160];
    std::snprintf(text, sizeof text, "damaged: bytes %" PRIu64 "\u2013%" PRIu64 " skipped (%s)\n",
                  range.offset, range.offset + range.length - 1, range.reason);
    return text;
}

EntryRow entry_row(const ulb_entry& entry, bool raw_names) {
    EntryRow row{};
    row.shown = entry_shown(entry, raw_names);
    row.text = entry_text(entry, raw_names);
    row.stored_name.assign(reinterpret_cast<const char*>(entry.raw_name), entry.raw_name_length);
    row.offset = entry.offset;
    row.blocks = entry.blocks;
    row.stored = entry.stored;
    row.methods = entry.methods;
    row.size = entry.size;
    row.date_time = entry.dos_date_time;
    row.checksum = entry.checksum;
    row.partial = entry.partial != 0;
    row.kept = entry.partial ? entry.decoded_size : 0;
    return row;
}

namespace {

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
    size_t width;
};

// One line of cells, each padded to its column; the last cell (the name) is never padded.
void append_line(std::string& out, const std::vector<Column>& columns,
                 const std::vector<std::string>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
        bool last = i + 1 == cells.size();
        size_t pad = columns[i].width > cells[i].size() ? columns[i].width - cells[i].size() : 0;
        if (columns[i].align == RIGHT) out.append(pad, ' ');
        out += cells[i];
        if (!last) {
            if (columns[i].align == LEFT) out.append(pad, ' ');
            out += "  ";
        }
    }
    out += '\n';
}

}  // namespace

void print_entry_table(const std::vector<EntryRow>& rows, bool verbose) {
    std::vector<Column> columns = {{"Size", RIGHT, 0},     {"Stored", RIGHT, 0},
                                   {"Saved", RIGHT, 0},    {"Methods", LEFT, 0},
                                   {"Modified", LEFT, 0},  {"Checksum", LEFT, 0}};
    if (verbose) {
        columns.push_back({"Offset", RIGHT, 0});
        columns.push_back({"Blocks", RIGHT, 0});
    }
    columns.push_back({"Name", LEFT, 0});

    std::vector<std::vector<std::string>> lines;
    lines.reserve(rows.size());
    uint64_t total_size = 0;
    uint64_t total_stored = 0;
    for (const EntryRow& row : rows) {
        // A partial entry's size is the bytes kept; its time and checksum were in the trailer.
        uint64_t size = row.partial ? row.kept : row.size;
        std::vector<std::string> cells = {number(size), number(row.stored),
                                          percent(row.stored, size), methods_text(row.methods),
                                          row.partial ? "-" : modified_text(row.date_time),
                                          row.partial ? "-" : checksum_text(row.checksum)};
        if (verbose) {
            cells.push_back(number(row.offset));
            cells.push_back(number(row.blocks));
        }
        cells.push_back(row.shown);
        lines.push_back(std::move(cells));
        total_size += size;
        total_stored += row.stored;
    }
    std::vector<std::string> totals(columns.size());
    totals[0] = number(total_size);
    totals[1] = number(total_stored);
    totals[2] = percent(total_stored, total_size);
    totals.back() = number(rows.size()) + (rows.size() == 1 ? " entry" : " entries");

    for (Column& column : columns) column.width = std::string(column.title).size();
    for (size_t i = 0; i < totals.size(); ++i)
        columns[i].width = std::max(columns[i].width, totals[i].size());
    for (const auto& cells : lines) {
        for (size_t i = 0; i < cells.size(); ++i)
            columns[i].width = std::max(columns[i].width, cells[i].size());
    }

    std::string out;
    std::vector<std::string> titles, dashes, total_dashes;
    for (size_t i = 0; i < columns.size(); ++i) {
        titles.emplace_back(columns[i].title);
        bool last = i + 1 == columns.size();
        // The name's column is as wide as its title: names vary too much to rule them all.
        size_t width = last ? std::string(columns[i].title).size() : columns[i].width;
        dashes.emplace_back(width, '-');
        total_dashes.emplace_back(totals[i].empty() ? std::string() : std::string(width, '-'));
    }
    append_line(out, columns, titles);
    append_line(out, columns, dashes);
    for (const auto& cells : lines) append_line(out, columns, cells);
    append_line(out, columns, total_dashes);
    append_line(out, columns, totals);
    say_result(out);
}

void print_entry_json(const std::string& archive, const std::vector<EntryRow>& rows, bool tested,
                      const std::vector<DamageRange>* damage) {
    std::string out = "{\"archive\": " + json_string(archive) + ", \"entries\": [";
    uint64_t total_size = 0;
    uint64_t total_stored = 0;
    uint64_t invalid = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        const EntryRow& row = rows[i];
        if (i > 0) out += ", ";
        out += "{\"name\": " + json_string(row.text);
        out += ", \"name_hex\": \"" +
               hex_text(reinterpret_cast<const uint8_t*>(row.stored_name.data()),
                        row.stored_name.size()) + "\"";
        out += ", \"offset\": " + number(row.offset);
        out += ", \"size\": " + number(row.size);
        out += ", \"stored\": " + number(row.stored);
        out += ", \"blocks\": " + number(row.blocks);
        out += ", \"methods\": [";
        bool first = true;
        for (unsigned method = ULB_METHOD_STORED; method <= ULB_METHOD_LZW; ++method) {
            if ((row.methods & (1u << method)) == 0) continue;
            out += first ? "\"" : ", \"";
            out += method_name(method);
            out += "\"";
            first = false;
        }
        out += "]";
        out += ", \"modified\": \"" + modified_text(row.date_time, 'T') + "\"";
        if (!ulb_dos_is_valid(row.date_time))
            out += ", \"modified_raw\": " + number(row.date_time);
        out += ", \"checksum\": \"" + checksum_text(row.checksum) + "\"";
        if (row.partial) out += ", \"partial\": true, \"kept\": " + number(row.kept);
        if (tested) {
            bool valid = row.size_ok && row.checksum_ok;
            out += valid ? ", \"valid\": true" : ", \"valid\": false";
            if (!valid) ++invalid;
        }
        out += "}";
        total_size += row.size;
        total_stored += row.stored;
    }
    out += "], \"totals\": {\"entries\": " + number(rows.size());
    out += ", \"size\": " + number(total_size);
    out += ", \"stored\": " + number(total_stored);
    if (tested) out += ", \"invalid\": " + number(invalid);
    out += "}";
    if (damage != nullptr) {
        out += ", \"damage\": [";
        for (size_t i = 0; i < damage->size(); ++i) {
            const DamageRange& range = (*damage)[i];
            if (i > 0) out += ", ";
            out += "{\"offset\": " + number(range.offset) + ", \"length\": " + number(range.length) +
                   ", \"reason\": " + json_string(range.reason) + "}";
        }
        out += "]";
    }
    out += "}\n";
    say_result(out);
}
