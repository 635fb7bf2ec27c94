// p: the decoded bytes of every selected entry on standard output, in archive order.
#include "platform/platform.h"
#include "ulba/commands.h"
#include "ulba/entry_check.h"
#include "ulba/entry_names.h"
#include "ulba/archive_walk.h"
#include "ulba/messages.h"

namespace {

// Passes decoded blocks straight on without holding them back, so an entry's bytes are already out
// when end() compares its size and checksum; a mismatch can only be warned about afterwards.
class PrintVisitor final : public EntryVisitor {
public:
    PrintVisitor(const Options& options, const ArchiveSession& session)
        : options_(options), session_(session) {}
    EntryAction begin(const UlbEntry&) override { return ENTRY_DECODE; }
    status_code bytes(const uint8_t* data, uint16_t length) override {
        // A short write counts as a failure too. The message is given here, where the system error
        // is still fresh, and the returned status tells the walk that output failed.
        if (platform_write(platform_standard_output(), data, length) == length) return STATUS_OK;
        say_system_error("cannot write", "standard output", platform_error());
        return ERR_WRITE_OUTPUT;
    }
    bool end(const UlbEntry& entry, bool complete) override {
        // An incomplete entry gets no verdict here, as its sums would cover only part of it.
        if (complete && !(ulb_size_matches(entry) && ulb_checksum_matches(entry)))
            warn_invalid(entry, entry_shown_name(entry, options_.raw_names), session_.shown);
        return true;
    }

private:
    const Options& options_;
    const ArchiveSession& session_;
};

}  // namespace

// Prints no tally or other result line, because standard output carries the entries' bytes and
// nothing may be mixed in.
void run_print(const Options& options) {
    std::unique_ptr<ArchiveSession> session = open_session(options);
    if (!session) return;
    Selection selection = make_selection(options.names);
    PrintVisitor visitor(options, *session);
    std::vector<DamageRange> damage;
    walk_archive(*session, selection, options.raw_names, visitor, {options.quiet, true, false, true},
                 &damage);
    close_session(*session);
}
