// t: every selected entry decoded and checked against its trailer; nothing is written.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "ulba/commands.h"
#include "ulba/entry_check.h"
#include "ulba/entry_table.h"
#include "ulba/archive_walk.h"
#include "ulba/messages.h"

namespace {

// Turns each complete entry into a row with its two check results, and feeds the tally as it goes.
// The rows are kept for the JSON document, which is printed after the walk; the verdict lines are
// printed during it.
class TestVisitor final : public EntryVisitor {
public:
    TestVisitor(const Options& options, const ArchiveSession& session)
        : options_(options), session_(session) {}
    // The salvage walk has decoded every entry it hands over to prove it, and its sums come with
    // it: a second decoding would only double the time.
    EntryAction begin(const UlbEntry&) override {
        return options_.salvage ? ENTRY_SKIP : ENTRY_DECODE;
    }
    status_code bytes(const uint8_t*, uint16_t) override { return STATUS_OK; }
    bool end(const UlbEntry& entry, bool complete) override {
        // An entry that was not decoded to its end gets no row and is not counted in the tally.
        if (!complete) return true;
        EntryRow row = entry_row(entry, options_.raw_names);
        row.tested = true;
        row.size_ok = ulb_size_matches(entry);
        row.checksum_ok = ulb_checksum_matches(entry);
        // Both checks must hold, but the row keeps them apart, so the JSON document can tell a
        // wrong size from a wrong checksum.
        bool valid = row.size_ok && row.checksum_ok;
        tally_.add(entry, valid);
        if (!options_.json && !options_.quiet) say_result(verdict_line(entry, row.shown, options_.verbose));
        // Warned even with -q or --json, which silence only the verdict line above.
        if (!valid) warn_invalid(entry, row.shown, session_.shown);
        // Moved last, since the verdict and the warning still read row.shown.
        rows.push_back(std::move(row));
        return true;
    }
    std::vector<EntryRow> rows;
    const EntryTally& tally() const { return tally_; }

private:
    const Options& options_;
    const ArchiveSession& session_;
    EntryTally tally_;
};

}  // namespace

void run_test(const Options& options) {
    std::unique_ptr<ArchiveSession> session = open_session(options);
    if (!session) return;
    Selection selection = make_selection(options.names);
    TestVisitor visitor(options, *session);
    std::vector<DamageRange> damage;
    // The walk's first flag is set for --json as well as for -q, as the damage then goes into the
    // document through the damage list.
    bool whole = walk_archive(*session, selection, options.raw_names, visitor,
                              {options.quiet || options.json, false, false, false}, &damage);
    close_session(*session);
    if (options.json) {
        // Printed even when the walk was not whole, with the rows gathered so far; the plain tally
        // is left out in that case. The damage list is passed only with --salvage, otherwise
        // nullptr.
        print_entry_json(session->path, visitor.rows, true, options.salvage ? &damage : nullptr);
    } else if (!options.quiet && whole) {
        say_result(tally_line("tested", visitor.tally()));
    }
}
