/*
 * Opens the archive a command reads and sets up what decoding needs, or says why it cannot and
 * returns null. The path is resolved first, then the reader is opened and its length field
 * compared with the file size, and only then are buffers, progress and thread count set up.
 * Failures after the open attempt close the reader themselves, so close_session is for sessions
 * that were returned.
 */
#include "ulba/archive_session.h"

#include <cinttypes>
#include <cstdio>

#include "codec/lzw.h"
#include "platform/platform.h"
#include "ulba/archive_name.h"
#include "ulba/messages.h"

std::unique_ptr<ArchiveSession> open_session(const Options& options) {
    auto session = std::make_unique<ArchiveSession>();
    session->path = resolve_archive_path(options.archive);
    bool from_input = session->path == STANDARD_INPUT_NAME;
    session->shown = from_input ? "standard input" : quoted(session->path);
    session->salvage = options.salvage;
    // Refused before the reader is opened, so there is nothing to close here.
    if (from_input && options.salvage) {
        say_usage_error("--salvage reads an archive file, not standard input");
        return nullptr;
    }
    status_code status =
        from_input ? ulb_open_handle(&session->reader, platform_standard_input(), false)
                   : ulb_open_path(&session->reader, session->path.c_str(), ULB_OPEN_STREAMS);
    if (status == ERR_OPEN_ARCHIVE) {
        const UlbFault& fault = session->reader.fault;
        if (fault.system_error != 0) {
            say_system_error("cannot open", session->shown, fault.system_error);
        } else {
            say_error("cannot open " + session->shown + ": " + fault.what);
        }
        ulb_close(&session->reader);
        return nullptr;
    }
    // A header cut short is for the salvage walk to report, with the rest of the file.
    if (status != STATUS_OK && !(options.salvage && status == ERR_READ_ARCHIVE)) {
        report_fault(*session);
        ulb_close(&session->reader);
        return nullptr;
    }
    const UlbReader& reader = session->reader;
    // Skipped with salvage, which has to accept a wrong length field, and when the reader does not
    // mark its input as regular.
    if (!options.salvage && reader.regular && reader.archive_length != reader.file_size) {
        char text[256];
        std::snprintf(text, sizeof text,
                      ": not a ULB archive, or a damaged one: its length field says %" PRIu32
                      " bytes, the file has %" PRIu64 " (--salvage recovers what is intact)",
                      reader.archive_length, reader.file_size);
        say_error(session->shown + text);
        ulb_close(&session->reader);
        return nullptr;
    }
    // One block holds three areas: two block buffers, then the LZW dictionary. The decoder gets
    // pointers into it, so they last only as long as the session's memory.
    session->memory = std::make_unique<uint8_t[]>(2 * BLOCK_BUFFER_SIZE + LZW_DICTIONARY_SIZE);
    uint8_t* memory = session->memory.get();
    session->decoder = {memory, memory + BLOCK_BUFFER_SIZE, memory + 2 * BLOCK_BUFFER_SIZE};
    progress_start(session->progress, reader.archive_length);
    session->threads = options.threads;
    // Zero asks for a default: the processor count, capped at MAX_CODING_THREADS. A count from the
    // options is used as it is.
    if (session->threads == 0) {
        unsigned processors = platform_processor_count();
        session->threads = processors < MAX_CODING_THREADS ? processors : MAX_CODING_THREADS;
    }
    return session;
}

void report_fault(const ArchiveSession& session) { report_fault(session, session.reader.fault); }

void report_fault(const ArchiveSession& session, const UlbFault& fault) {
    // A failed read with a system reason is told as such; without one the fault counts as damage
    // and its offset is given.
    if (fault.status == ERR_READ_ARCHIVE && fault.system_error != 0) {
        say_system_error("cannot read", session.shown, fault.system_error);
        return;
    }
    char text[64];
    // At most 20 characters, 20 digits, 2 more and the NUL, 43 in all, so 64 is enough.
    std::snprintf(text, sizeof text, ": damaged at offset %" PRIu64 ": ", fault.offset);
    // Only a file can be searched; standard input has gone by.
    bool hint = !session.salvage && session.path != STANDARD_INPUT_NAME;
    say_error(session.shown + text + fault.what + (hint ? " (--salvage recovers what is intact)" : ""));
}

void close_session(ArchiveSession& session) {
    progress_end(session.progress);
    ulb_close(&session.reader);
}
