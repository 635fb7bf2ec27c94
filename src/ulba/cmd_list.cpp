// l: the entries as their headers and trailers tell them; payloads are skipped unread.
#include <vector>

#include "ulba/commands.h"
#include "ulba/entry_table.h"
#include "ulba/entry_walk.h"

namespace {

class ListVisitor final : public EntryVisitor {
public:
    explicit ListVisitor(bool raw_names) : raw_names_(raw_names) {}
    EntryAction begin(const UlbEntry&) override { return ENTRY_SKIP; }
    status_code bytes(const uint8_t*, uint16_t) override { return STATUS_OK; }
    bool end(const UlbEntry& entry, bool complete) override {
        if (complete) rows.push_back(entry_row(entry, raw_names_));
        return true;
    }
    std::vector<EntryRow> rows;

private:
    bool raw_names_;
};

}  // namespace

void run_list(const Options& options) {
    std::unique_ptr<ArchiveSession> session = open_session(options);
    if (!session) return;
    Selection selection = make_selection(options.names);
    ListVisitor visitor(options.raw_names);
    walk_entries(*session, selection, options.raw_names, visitor);
    close_session(*session);
    // What was read before a fault is still shown: it may be all there is.
    if (options.json) print_entry_json(session->path, visitor.rows, false);
    else if (!options.quiet) print_entry_table(visitor.rows, options.verbose);
}
