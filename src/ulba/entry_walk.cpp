/*
 * Drives one loop over the archive: the next entry's header is read, the selection and the
 * visitor's begin() decide what becomes of it, and its payloads are decoded or skipped before
 * another header is asked for. Decoded blocks reach the visitor through a callback with a context
 * pointer, which also records which side failed. A fault or a stop ends the loop at once.
 */
#include "ulba/entry_walk.h"

#include "ulba/entry_names.h"

namespace {

// failed tells a refusal by the visitor from a fault of the archive, since both come back from
// ulb_decode_entry as one status.
struct SinkContext {
    EntryVisitor* visitor;
    ArchiveSession* session;
    bool failed;
};

status_code visitor_sink(void* context, const uint8_t* bytes, uint16_t length) {
    auto* sink = static_cast<SinkContext*>(context);
    progress_update(sink->session->progress, ulb_position(&sink->session->reader));
    status_code status = sink->visitor->bytes(bytes, length);
    if (status != STATUS_OK) sink->failed = true;
    return status;
}

}  // namespace

bool walk_entries(ArchiveSession& session, Selection& selection, bool raw_names,
                  EntryVisitor& visitor) {
    UlbReader& reader = session.reader;
    bool ok = true;
    for (;;) {
        bool found = false;
        if (ulb_next_entry(&reader, &found) != STATUS_OK) {
            report_fault(session);
            ok = false;
            break;
        }
        if (!found) break;
        progress_update(session.progress, ulb_position(&reader));
        EntryAction action = is_selected(selection, entry_text_name(reader.entry, raw_names))
                                 ? visitor.begin(reader.entry)
                                 : ENTRY_PASS;
        if (action == ENTRY_STOP) {
            ok = false;
            break;
        }
        SinkContext sink{&visitor, &session, false};
        status_code status = action == ENTRY_DECODE
                                 ? ulb_decode_entry(&reader, session.decoder, visitor_sink, &sink)
                                 : ulb_skip_entry(&reader);
        // An entry that was skipped or decoded gets its end() even after a fault, so the visitor
        // can finish what it began; ENTRY_PASS short-circuits past the call.
        bool go_on = action == ENTRY_PASS || visitor.end(reader.entry, status == STATUS_OK);
        if (status != STATUS_OK) {
            if (!sink.failed) report_fault(session);
            ok = false;
            break;
        }
        if (!go_on) {
            ok = false;
            break;
        }
    }
    // After a fault, a pattern may well have selected an entry that was never reached.
    if (ok) warn_unused_patterns(selection);
    return ok;
}
