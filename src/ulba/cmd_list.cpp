// l: the entries as their headers and trailers tell them; payloads are skipped unread.
#include <vector>

#include "ulba/commands.h"
#include "ulba/entry_table.h"
#include "ulba/messages.h"
#include "ulba/archive_walk.h"
#include "ulba/entry_check.h"

namespace {

class ListVisitor final : public EntryVisitor {
public:
    ListVisitor(const Options& options, const ArchiveSession& session)
        : options_(options), session_(session) {}
    EntryAction begin(const UlbEntry&) override { return ENTRY_SKIP; }
    status_code bytes(const uint8_t*, uint16_t) override { return STATUS_OK; }
    bool end(const UlbEntry& entry, bool complete) override {
        if (!complete) return true;
        rows.push_back(entry_row(entry, options_.raw_names));
        // The salvage walk has decoded every entry to prove it; one that failed is said.
        if (options_.salvage && !(ulb_size_matches(entry) && ulb_checksum_matches(entry)))
            warn_invalid(entry, rows.back().shown, session_.shown);
        return true;
    }
    std::vector<EntryRow> rows;

private:
    const Options& options_;
    const ArchiveSession& session_;
};

}  // namespace

void run_list(const Options& options) {
    std::unique_ptr<ArchiveSession> session = open_session(options);
    if (!session) return;
    Selection selection = make_selection(options.names);
    ListVisitor visitor(options, *session);
    std::vector<DamageRange> damage;
    // l reads no payload, so the walk on one thread is the fastest; the damage lines follow the
    // table.
    if (options.salvage)
        walk_salvaged(*session, selection, options.raw_names, visitor, {true, false, true, false}, &damage);
    else
        walk_entries(*session, selection, options.raw_names, visitor);
    close_session(*session);
    // What was read before a fault is still shown: it may be all there is.
    if (options.json) {
        print_entry_json(session->path, visitor.rows, false, options.salvage ? &damage : nullptr);
    } else if (!options.quiet) {
        print_entry_table(visitor.rows, options.verbose);
        for (const DamageRange& range : damage) say_result(damage_line(range));
    }
}
