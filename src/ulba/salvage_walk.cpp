/*
 * Walks a damaged archive by turning each finding of the salvage reader into a warning, a recorded
 * damage range or calls on the visitor. walk_salvaged owns the buffers and the loop, and
 * SalvageReport::found handles one finding at a time, whether it comes from the loop itself or
 * from the threads working ahead. A false from found ends the walk. Entry bytes reach the visitor
 * either from a copy kept during verification or by decoding the entry again through visitor_sink.
 */
#include "ulba/salvage_walk.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "ulb/salvage/salvage.h"
#include "ulba/entry_names.h"
#include "ulba/exit_status.h"
#include "ulba/messages.h"
#include "ulb/salvage/salvage_ahead.h"

// The range is printed with its last byte included, hence the minus one: offset 100 and length 50
// give 100–149.
std::string damage_line(const DamageRange& range) {
    char text[160];
    std::snprintf(text, sizeof text, "damaged: bytes %" PRIu64 "\u2013%" PRIu64 " skipped (%s)\n",
                  range.offset, range.offset + range.length - 1, range.reason);
    return text;
}

namespace {

// Carried through the decoder's untyped context pointer. failed tells a stop asked for by the
// visitor from a fault in the decoding, as both come back as a bad status.
struct SinkContext {
    EntryVisitor* visitor;
    bool failed;
};

status_code visitor_sink(void* context, const uint8_t* bytes, uint16_t length) {
    auto* sink = static_cast<SinkContext*>(context);
    status_code status = sink->visitor->bytes(bytes, length);
    if (status != STATUS_OK) sink->failed = true;
    return status;
}

// Each finding said, counted or handed to the visitor, in file order, whichever thread
// verified it.
class SalvageReport final : public FindingReport {
public:
    SalvageReport(ArchiveSession& session, Selection& selection, bool raw_names,
                  EntryVisitor& visitor, const SalvageOutput& output,
                  std::vector<DamageRange>* damage, UlbSalvage* salvage)
        : session_(session), selection_(selection), raw_names_(raw_names), visitor_(visitor),
          output_(output), damage_(damage), salvage_(salvage) {}

    bool found(const UlbFinding& finding, const KeptBytes* kept) override;

private:
    // References and plain pointers throughout: the report owns nothing, so what it is built from
    // has to outlive it.
    ArchiveSession& session_;
    Selection& selection_;
    bool raw_names_;
    EntryVisitor& visitor_;
    const SalvageOutput& output_;
    std::vector<DamageRange>* damage_;
    UlbSalvage* salvage_;
};

// Returns false when the walk must stop, because the visitor asked for it or an entry could not be
// delivered; a finding that is merely skipped returns true.
bool SalvageReport::found(const UlbFinding& finding, const KeptBytes* kept) {
    progress_update(session_.progress, finding.offset + finding.length);
    switch (finding.kind) {
        case FINDING_LENGTH_MISMATCH: {
            char text[160];
            std::snprintf(text, sizeof text,
                          ": its length field says %" PRIu32 " bytes, the file has %" PRIu64
                          "; read to the end of the file",
                          finding.archive_length, finding.length);
            say_warning(session_.shown + text);
            break;
        }
        case FINDING_DAMAGED_RANGE: {
            DamageRange range{finding.offset, finding.length,
                              ulb_damage_reason_text(finding.reason)};
            // Recorded before the output options are looked at, so the caller gets the full list
            // even when nothing is printed here.
            damage_->push_back(range);
            raise_exit_status(EXIT_WARNING);
            if (output_.quiet || output_.defer_lines) break;
            std::string line = damage_line(range);
            if (output_.lines_on_stderr) {
                line.pop_back();  // say_warning ends the line itself
                say_warning(session_.shown + ": " + line);
            } else {
                say_result(line);
            }
            break;
        }
        case FINDING_ENTRY:
        case FINDING_DAMAGED_ENTRY: {
            // Comes before the selection test, so a damaged entry affects the exit status even if
            // the user did not select it.
            if (finding.kind == FINDING_DAMAGED_ENTRY) raise_exit_status(EXIT_WARNING);
            if (!is_selected(selection_, entry_text_name(finding.entry, raw_names_))) break;
            // The finding is const and end is given its entry later, so begin works on a copy.
            UlbEntry begun = finding.entry;
            EntryAction action = visitor_.begin(begun);
            if (action == ENTRY_STOP) return false;
            if (action == ENTRY_DECODE && kept != nullptr) {
                // As they were decoded to verify the entry: the same blocks, each a call.
                const uint8_t* src = kept->bytes;
                for (size_t i = 0; i < kept->blocks; ++i) {
                    if (visitor_.bytes(src, kept->block_lengths[i]) != STATUS_OK) {
                        visitor_.end(finding.entry, false);
                        return false;
                    }
                    src += kept->block_lengths[i];
                }
            } else if (action == ENTRY_DECODE) {
                // Decoded once more, here: the walk kept only the entry's sums.
                SinkContext sink{&visitor_, false};
                status_code status = ulb_salvage_decode(salvage_, finding, visitor_sink, &sink);
                if (status != STATUS_OK) {
                    visitor_.end(finding.entry, false);
                    // If the visitor failed, the archive is not at fault and salvage_ has no
                    // decoding fault to report.
                    if (!sink.failed) report_fault(session_, salvage_->fault);
                    return false;
                }
            }
            // A damaged entry also ends with true here: its bytes were all delivered, and the flag
            // is false only when delivery broke off.
            if (!visitor_.end(finding.entry, true)) return false;
            break;
        }
    }
    return true;
}

}  // namespace

bool walk_salvaged(ArchiveSession& session, Selection& selection, bool raw_names,
                   EntryVisitor& visitor, const SalvageOutput& output,
                   std::vector<DamageRange>* damage) {
    // The salvage state is started on this buffer, so it is declared first and thereby destroyed
    // last.
    auto window = std::make_unique<uint8_t[]>(SALVAGE_WINDOW_SIZE);
    auto salvage = std::make_unique<UlbSalvage>();
    if (ulb_salvage_start(salvage.get(), session.reader.file, session.decoder, window.get()) !=
        STATUS_OK) {
        report_fault(session, salvage->fault);
        return false;
    }
    SalvageReport report(session, selection, raw_names, visitor, output, damage, salvage.get());
    // Declared after the salvage state and the report, so that it is destroyed before them.
    std::unique_ptr<SalvageAhead> ahead;
    if (session.threads > 1) {
        ahead = std::make_unique<SalvageAhead>(*salvage, session.threads, output.wants_bytes);
        // With no thread started, the loop below does all the work on the calling thread.
        if (ahead->threads() == 0) ahead.reset();
    }
    for (;;) {
        UlbBoundaryRead read;
        bool has_read = false;
        // Runs at the top of each round, reporting through the same object. It may hand back a
        // boundary read, which the next step then continues from instead of making its own.
        if (ahead && !ahead->run(salvage.get(), report, &read, &has_read)) return false;
        UlbFinding finding;
        bool found = false;
        status_code status = has_read ? ulb_salvage_next_read(salvage.get(), read, &finding, &found)
                                      : ulb_salvage_next(salvage.get(), &finding, &found);
        if (status != STATUS_OK) {
            report_fault(session, salvage->fault);
            return false;
        }
        if (!found) break;
        // Nothing was kept for a finding made here, so an entry the visitor wants decoded is
        // decoded again.
        if (!report.found(finding, nullptr)) return false;
    }
    // Reached only after a complete walk, since an early stop could leave a pattern unmatched
    // merely because its entry was never met.
    warn_unused_patterns(selection);
    return true;
}
