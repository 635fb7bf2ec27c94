// t: every selected entry decoded and checked against its trailer; nothing is written.
#include <memory>
#include <vector>

#include "ulba/commands/archive_session.h"
#include "ulba/commands/commands.h"
#include "ulba/output/digest.h"
#include "ulba/output/entry_check.h"
#include "ulba/output/entry_table.h"
#include "ulba/output/messages.h"

void run_test(const Options& options) {
    Selection selection = make_selection(options.names);
    std::unique_ptr<ArchiveSession> session = open_session(options, selection, options.threads);
    if (!session) return;
    std::unique_ptr<EntryJson> json;
    if (options.json) json = std::make_unique<EntryJson>(session->path, true);
    EntryTally tally;
    std::unique_ptr<Digest> digest;
    if (!options.hash.empty()) digest = std::make_unique<Digest>(digest_kind(options.hash));
    const ulb_entry* entry = nullptr;
    bool whole = false;
    while (walk_next(*session, {options.quiet || options.json, false, false}, &entry, &whole)) {
        // The salvage walk has decoded every entry it hands over to prove it, and its sums come
        // with it: a second decoding would only double the time, unless its bytes are hashed.
        int status = ULB_OK;
        if (options.salvage && !digest) {
            status = ulb_reader_skip(session->reader);
        } else {
            if (digest) digest->start();
            const void* data;
            size_t size;
            while ((status = ulb_reader_read(session->reader, &data, &size)) == ULB_OK) {
                if (digest) digest->add(data, size);
            }
            if (status == ULB_END) status = ULB_OK;
        }
        if (status != ULB_OK) {
            report_fault(*session);
            whole = false;
            break;
        }
        EntryRow row = entry_row(*entry, options.raw_names);
        row.tested = true;
        row.size_ok = size_matches(*entry);
        row.checksum_ok = checksum_matches(*entry);
        tally.add(*entry);
        if (digest) {
            row.hash_name = options.hash;
            row.hash = digest->hex();
        }
        // With --hash the lines are sha256sum's, so that `sha256sum -c` can read them back;
        // they are what was asked for, so -q keeps them.
        if (!options.json && digest) {
            say_result(row.hash + "  " + row.shown + "\n");
        } else if (!options.json && !options.quiet) {
            say_result(verdict_line(*entry, row.shown, options.verbose));
        }
        if (entry->valid != 1) warn_invalid(*entry, row.shown, session->shown);
        if (json) json->entry(row);
    }
    walk_end(*session, whole);
    progress_end(session->progress);
    if (json) {
        json->finish(options.salvage ? &session->damage : nullptr);
    } else if (!options.quiet && whole && !digest) {
        tally_damage(*session, &tally);
        say_result(tally_line("tested", tally));
    }
}
