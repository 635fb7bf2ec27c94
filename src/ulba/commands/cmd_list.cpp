// l: the entries as their headers and trailers tell them; payloads are skipped unread. The
// table's columns are as wide as their widest cell, so the rows are kept until all are measured;
// past ROWS_KEPT of them a file is read a second time to print them instead (standard input,
// read once, keeps them all), so that memory does not grow with the number of entries.
#include <vector>

#include "ulba/commands/archive_session.h"
#include "ulba/commands/commands.h"
#include "ulba/output/entry_check.h"
#include "ulba/output/entry_names.h"
#include "ulba/output/entry_table.h"
#include "ulba/output/messages.h"

namespace {

// About 150 bytes a row: a few megabytes at most. Reading a second time costs a third of l's
// time on the benchmark archive's 3858 entries, so only a larger archive is read twice.
constexpr size_t ROWS_KEPT = 20000;

// Each entry's row to the handler, skipping the payloads; false after a fault (said).
template <typename Handle>
bool list_entries(ArchiveSession& session, const Options& options, Handle handle) {
    const ulb_entry* entry = nullptr;
    bool whole = false;
    // The damage lines follow the table.
    while (walk_next(session, {true, false, true}, &entry, &whole)) {
        if (ulb_reader_skip(session.reader) != ULB_OK) {
            if (!session.silent) report_fault(session);
            return false;
        }
        EntryRow row = entry_row(*entry, options.raw_names);
        // The salvage walk has decoded every entry to prove it; one that failed is said.
        if (options.salvage && entry->valid == 0 && !session.silent)
            warn_invalid(*entry, row.shown, session.shown);
        handle(row);
    }
    return whole;
}

}  // namespace

void run_list(const Options& options) {
    Selection selection = make_selection(options.names);
    // l reads no payload, so one thread is the fastest; the salvage walk decodes every entry to
    // prove it, and that goes faster on the threads.
    unsigned threads = options.salvage ? options.threads : 1;
    std::unique_ptr<ArchiveSession> session = open_session(options, selection, threads);
    if (!session) return;
    const std::vector<DamageRange>* damage = options.salvage ? &session->damage : nullptr;
    // What was read before a fault is still shown: it may be all there is.
    if (options.json) {
        EntryJson json(session->path, false);
        bool whole = list_entries(*session, options, [&](const EntryRow& row) { json.entry(row); });
        walk_end(*session, whole);
        progress_end(session->progress);
        json.finish(damage);
        return;
    }
    EntryTable table(options.verbose);
    std::vector<EntryRow> rows;
    bool twice = false;
    bool whole = list_entries(*session, options, [&](const EntryRow& row) {
        table.measure(row);
        if (twice) return;
        rows.push_back(row);
        if (rows.size() > ROWS_KEPT && session->path != "-") {
            twice = true;
            std::vector<EntryRow>().swap(rows);
        }
    });
    walk_end(*session, whole);
    progress_end(session->progress);
    // -q leaves the rows alone, the table's own output: no header, no totals, no damage lines
    // (the status tells of damage).
    if (!options.quiet) table.print_header();
    if (!twice) {
        for (const EntryRow& row : rows) table.print_row(row);
    } else if (std::unique_ptr<ArchiveSession> again = open_session(options, selection, threads, true)) {
        // The same rows again; should the file have changed between the two readings, no more
        // than the first found are printed.
        uint64_t left = table.rows();
        list_entries(*again, options, [&](const EntryRow& row) {
            if (left == 0) return;
            table.print_row(row);
            --left;
        });
    }
    if (options.quiet) return;
    table.print_totals();
    for (const DamageRange& range : session->damage) say_result(damage_line(range));
}
