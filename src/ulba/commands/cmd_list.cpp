// l: the entries as their headers and trailers tell them; payloads are skipped unread.
#include <vector>

#include "ulba/commands/archive_session.h"
#include "ulba/commands/commands.h"
#include "ulba/output/entry_check.h"
#include "ulba/output/entry_names.h"
#include "ulba/output/entry_table.h"
#include "ulba/output/messages.h"

void run_list(const Options& options) {
    Selection selection = make_selection(options.names);
    // l reads no payload, so one thread is the fastest; the salvage walk decodes every entry to
    // prove it, and that goes faster on the threads.
    std::unique_ptr<ArchiveSession> session =
        open_session(options, selection, options.salvage ? options.threads : 1);
    if (!session) return;
    std::vector<EntryRow> rows;
    const ulb_entry* entry = nullptr;
    bool whole = false;
    // The damage lines follow the table.
    while (walk_next(*session, {true, false, true}, &entry, &whole)) {
        if (ulb_reader_skip(session->reader) != ULB_OK) {
            report_fault(*session);
            break;
        }
        rows.push_back(entry_row(*entry, options.raw_names));
        if (options.salvage && entry->valid == 0)
            warn_invalid(*entry, rows.back().shown, session->shown);
    }
    walk_end(*session, whole);
    progress_end(session->progress);
    // What was read before a fault is still shown: it may be all there is.
    if (options.json) {
        print_entry_json(session->path, rows, false, options.salvage ? &session->damage : nullptr);
    } else if (!options.quiet) {
        print_entry_table(rows, options.verbose);
        for (const DamageRange& range : session->damage) say_result(damage_line(range));
    }
}
