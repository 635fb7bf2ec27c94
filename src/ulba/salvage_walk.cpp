#include "ulba/salvage_walk.h"

#include <cinttypes>
#include <cstdio>
#include <memory>

#include "ulb/salvage.h"
#include "ulba/entry_names.h"
#include "ulba/exit_status.h"
#include "ulba/messages.h"

std::string damage_line(const DamageRange& range) {
    char text[160];
    std::snprintf(text, sizeof text, "damaged: bytes %" PRIu64 "\u2013%" PRIu64 " skipped (%s)\n",
                  range.offset, range.offset + range.length - 1, range.reason);
    return text;
}

namespace {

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

}  // namespace

bool walk_salvaged(ArchiveSession& session, Selection& selection, bool raw_names,
                   EntryVisitor& visitor, const SalvageOutput& output,
                   std::vector<DamageRange>* damage) {
    auto window = std::make_unique<uint8_t[]>(SALVAGE_WINDOW_SIZE);
    auto salvage = std::make_unique<UlbSalvage>();
    if (ulb_salvage_start(salvage.get(), session.reader.file, session.decoder, window.get()) !=
        STATUS_OK) {
        report_fault(session, salvage->fault);
        return false;
    }
    for (;;) {
        UlbFinding finding;
        bool found = false;
        if (ulb_salvage_next(salvage.get(), &finding, &found) != STATUS_OK) {
            report_fault(session, salvage->fault);
            return false;
        }
        if (!found) break;
        progress_update(session.progress, finding.offset + finding.length);
        switch (finding.kind) {
            case FINDING_LENGTH_MISMATCH: {
                char text[160];
                std::snprintf(text, sizeof text,
                              ": its length field says %" PRIu32 " bytes, the file has %" PRIu64
                              "; read to the end of the file",
                              finding.archive_length, finding.length);
                say_warning(session.shown + text);
                break;
            }
            case FINDING_DAMAGED_RANGE: {
                DamageRange range{finding.offset, finding.length, ulb_damage_reason_text(finding.reason)};
                damage->push_back(range);
                raise_exit_status(EXIT_WARNING);
                if (output.quiet || output.defer_lines) break;
                std::string line = damage_line(range);
                if (output.lines_on_stderr) {
                    line.pop_back();  // say_warning ends the line itself
                    say_warning(session.shown + ": " + line);
                } else {
                    say_result(line);
                }
                break;
            }
            case FINDING_ENTRY:
            case FINDING_DAMAGED_ENTRY: {
                if (finding.kind == FINDING_DAMAGED_ENTRY) raise_exit_status(EXIT_WARNING);
                if (!is_selected(selection, entry_text_name(finding.entry, raw_names))) break;
                UlbEntry begun = finding.entry;
                EntryAction action = visitor.begin(begun);
                if (action == ENTRY_STOP) return false;
                if (action == ENTRY_DECODE) {
                    SinkContext sink{&visitor, false};
                    status_code status = ulb_salvage_decode(salvage.get(), finding, visitor_sink, &sink);
                    if (status != STATUS_OK) {
                        visitor.end(finding.entry, false);
                        if (!sink.failed) report_fault(session, salvage->fault);
                        return false;
                    }
                }
                if (!visitor.end(finding.entry, true)) return false;
                break;
            }
        }
    }
    warn_unused_patterns(selection);
    return true;
}
