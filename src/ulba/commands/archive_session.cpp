/*
 * Opens an archive through the ulb reader and steps a command through its selected entries,
 * turning the reader's statuses into messages and an exit status. open_session fills an
 * ArchiveSession and hands its address to the reader as callback context, so filtering and
 * progress work on the same state that the walk later reads. walk_next is then called until it
 * returns false, and the whole flag it leaves goes to walk_end. Along the way it gathers damage
 * and entries_found in the session, which tally_damage and walk_end draw on, so both belong after
 * the walk.
 */
#include "ulba/commands/archive_session.h"

#include <cinttypes>
#include <cstdio>

#include "front/platform/signal_cleanup.h"
#include "ulba/cli/archive_name.h"
#include "ulba/output/entry_names.h"
#include "ulba/output/exit_status.h"
#include "ulba/output/messages.h"

ArchiveSession::~ArchiveSession() {
    progress_end(progress);
    ulb_reader_free(reader);
}

namespace {

// The library's word on how far it has read, ten times a second: the progress line, and a stop
// once an interrupt came.
int reading_progress(void* context, uint64_t done, uint64_t total) {
    // The context is the session that open_session registered; the value returned below is what
    // tells the reader whether to go on.
    progress_update(static_cast<ArchiveSession*>(context)->progress, done);
    return stop_when_interrupted(nullptr, done, total);
}

// Called back by the reader for its filter. The name is matched as raw_names makes it, so patterns
// meet the same form of the name that the option asks for; the outcome comes back to walk_next as
// the entry's selected field.
int select_entry(void* context, const ulb_entry* entry) {
    auto* session = static_cast<ArchiveSession*>(context);
    return is_selected(*session->selection, entry_text(*entry, session->raw_names)) ? 1 : 0;
}

bool say_open_failure(const ArchiveSession& session, int status) {
    const ulb_fault& fault = *ulb_reader_fault(session.reader);
    if (status == ULB_E_OPEN) {
        if (fault.system_error != 0)
            say_system_error("cannot open", session.shown, fault.system_error);
        else
            say_error("cannot open " + session.shown + ": " + fault.what + archive_beside(session.path));
        return false;
    }
    // Told apart from other damage because both lengths can be shown here, which says more than an
    // offset would.
    if (status == ULB_E_LENGTH) {
        char text[256];
        std::snprintf(text, sizeof text,
                      ": not a ULB archive, or a damaged one: its length field says %" PRIu32
                      " bytes, the file has %" PRIu64 " (--salvage recovers what is intact)",
                      ulb_reader_archive_length(session.reader),
                      ulb_reader_file_size(session.reader));
        say_error(session.shown + text);
        return false;
    }
    // Any other status, such as a failed read or a bad format, is worded as it would be in the
    // middle of a walk.
    report_fault(session);
    return false;
}

}  // namespace

std::unique_ptr<ArchiveSession> open_session(const Options& options, Selection& selection,
                                             unsigned threads, bool silent,
                                             const ExtractInto* into, ulb_data_fn extracted_bytes,
                                             void* bytes_context) {
    // On the heap because the reader keeps this address for its callbacks: handing the unique_ptr
    // to the caller moves the pointer, not the session. Each early return below destroys the
    // session, and its destructor frees the reader.
    auto session = std::make_unique<ArchiveSession>();
    session->silent = silent;
    session->path = resolve_archive_path(options.archive);
    bool from_input = session->path == STANDARD_INPUT_NAME;
    session->shown = from_input ? "standard input" : quoted(session->path);
    session->salvage = options.salvage;
    session->glued = options.glued;
    session->raw_names = options.raw_names;
    // Borrowed, not owned: the caller's Selection must outlive the session, since the filter and
    // walk_end both use it.
    session->selection = &selection;
    session->reader = ulb_reader_new();
    if (session->reader == nullptr) {
        say_out_of_memory();
        return nullptr;
    }
    ulb_reader* reader = session->reader;
    ulb_reader_set_threads(reader, threads);
    ulb_reader_set_salvage(reader, options.salvage ? 1 : 0);
    // The callbacks, like the settings around them, are in place before the open, so the reader
    // has them from its first byte on.
    ulb_reader_set_filter(reader, select_entry, session.get());
    ulb_reader_set_progress_fn(reader, reading_progress, session.get());
    if (into != nullptr) {
        ulb_reader_set_extract(reader, into->directory, into->flags);
        if (extracted_bytes != nullptr)
            ulb_reader_set_extract_data_fn(reader, extracted_bytes, bytes_context);
    }
    int status = from_input ? ulb_reader_open_fd(reader, 0)
                            : ulb_reader_open_path(reader, session->path.c_str());
    // Said even in a silent session, unlike the failures below.
    if (status == ULB_E_MEMORY) {
        say_out_of_memory();
        return nullptr;
    }
    if (status != ULB_OK) {
        if (!silent) say_open_failure(*session, status);
        return nullptr;
    }
    uint64_t size = ulb_reader_file_size(reader);
    // Glued archives make the file longer than the first one's length field by their design.
    if (options.salvage && ulb_reader_archive_length(reader) != size && !silent && !options.glued) {
        char text[160];
        // A stream that goes on well past its length field, whose end is not seen yet.
        if (size == ULB_SIZE_UNKNOWN)
            std::snprintf(text, sizeof text,
                          ": its length field says %" PRIu32 " bytes, the stream has more; read "
                          "to its end",
                          ulb_reader_archive_length(reader));
        else
            std::snprintf(text, sizeof text,
                          ": its length field says %" PRIu32 " bytes, the file has %" PRIu64
                          "; read to the end of the file",
                          ulb_reader_archive_length(reader), size);
        say_warning(session->shown + text);
    }
    // The total is what will be read: with a length field of 1000 in a file of 1500 bytes, salvage
    // counts towards 1500. A stream of unknown size passes 0.
    progress_start(session->progress, !options.salvage          ? ulb_reader_archive_length(reader)
                                      : size == ULB_SIZE_UNKNOWN ? 0
                                                                 : size);
    return session;
}

void report_fault(const ArchiveSession& session) {
    const ulb_fault& fault = *ulb_reader_fault(session.reader);
    if (fault.status == ULB_E_MEMORY) return say_out_of_memory();
    if (fault.status == ULB_E_READ && fault.system_error != 0)
        return say_system_error("cannot read", session.shown, fault.system_error);
    // Not the archive's bytes: the scratch copy of a stream that cannot be made, and the like.
    if (fault.status != ULB_E_READ && fault.status != ULB_E_TRUNCATED && fault.status != ULB_E_FORMAT)
        return say_error(session.shown + ": " + ulb_reader_error(session.reader));
    // Room enough for the largest offset: 22 characters of text, 20 digits and the terminator make
    // 43. The fault's own words are joined as a string, so their length does not matter.
    char text[64];
    std::snprintf(text, sizeof text, ": damaged at offset %" PRIu64 ": ", fault.offset);
    set_error_offset(fault.offset);
    // Only a file can be searched; standard input has gone by.
    bool hint = !session.salvage && session.path != STANDARD_INPUT_NAME;
    say_error(session.shown + text + fault.what +
              (hint ? " (--salvage recovers what is intact)" : ""));
}

bool walk_next(ArchiveSession& session, const DamageLines& lines, const ulb_entry** entry,
               bool* whole) {
    // Loops past damage records and unselected entries, so one call may consume many records. The
    // outputs are set apart: *entry only on true, *whole only on false.
    for (;;) {
        const ulb_entry* next = nullptr;
        int status = ulb_reader_next(session.reader, &next);
        if (status == ULB_END) {
            *whole = true;
            return false;
        }
        if (status != ULB_OK) {
            if (!session.silent) report_fault(session);
            *whole = false;
            return false;
        }
        if (next->kind == ULB_KIND_DAMAGE) {
            // A silent walk does not keep the range either, so its session.damage stays empty and
            // the exit status is not raised.
            if (session.silent) continue;
            // `cat a.ulb b.ulb`: with --glued the second archive's header is no damage.
            if (session.glued && next->damage_kind == ULB_DAMAGE_GLUED) {
                if (!lines.quiet && !lines.on_stderr && !lines.deferred) {
                    char text[96];
                    std::snprintf(text, sizeof text, "archive glued on at offset %" PRIu64 "\n",
                                  next->offset);
                    say_result(text);
                }
                // Left before the range is kept, so an expected join neither counts in
                // tally_damage nor raises the exit status.
                continue;
            }
            DamageRange range{next->offset, next->length, next->damage};
            session.damage.push_back(range);
            raise_exit_status(EXIT_DATA_ERROR);
            // Comes after the range is kept and the status raised: quiet and deferred hold back
            // the line, not the record. A deferring caller finds the ranges in session.damage.
            if (lines.quiet || lines.deferred) continue;
            std::string line = damage_line(range);
            if (lines.on_stderr) {
                line.pop_back();  // say_data_error ends the line itself
                say_data_error(session.shown + ": " + line);
            } else {
                say_result(line);
            }
            continue;
        }
        // Counted before the selected test, so that patterns matching nothing are not mistaken for
        // an archive without entries.
        ++session.entries_found;
        // Salvage has decoded every entry to prove it: a damaged one counts, selected or not.
        if (session.salvage && next->valid == 0 && !session.silent) raise_exit_status(EXIT_DATA_ERROR);
        if (!next->selected) continue;
        progress_name(session.progress, next->shown_name);
        *entry = next;
        return true;
    }
}

void walk_end(ArchiveSession& session, bool whole) {
    if (!whole) return;
    // Returns before the pattern warnings: with no entry found, every pattern would be unused, and
    // the error already tells why.
    if (session.salvage && session.entries_found == 0) {
        say_error(session.shown + ": no entry found");
        return;
    }
    warn_unused_patterns(*session.selection);
}

// Sets the fields rather than adding to them, so a second call gives the same totals. Ranges of
// 100 and 50 bytes give damaged 2 and damaged_bytes 150.
void tally_damage(const ArchiveSession& session, EntryTally* tally) {
    tally->damaged = session.damage.size();
    tally->damaged_bytes = 0;
    for (const DamageRange& range : session.damage) tally->damaged_bytes += range.length;
    tally->none_found = session.salvage && session.entries_found == 0;
}
