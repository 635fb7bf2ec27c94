// d: the archive written again without the entries that the patterns select. Every other entry
// is copied byte for byte; the new archive takes the old one's name only when it is complete,
// so a failed run leaves the old archive as it was.
#include <memory>
#include <vector>

#include "ulb/format/status_text.h"
#include "ulb/write/writer.h"
#include "ulba/archive_name.h"
#include "ulba/commands.h"
#include "ulba/entry_names.h"
#include "ulba/messages.h"
#include "ulba/old_entries.h"
#include "ulba/selection.h"

// Works in two passes over old->entries: the first marks in deleted[i] what the patterns select,
// the second copies the unmarked entries to the writer. The index ties the two together, so the
// entries must keep their order and number until the summary is printed.
void run_delete(const Options& options) {
    if (options.names.empty()) return say_usage_error("'d' needs the names of the entries to delete");
    std::string path = resolve_archive_path(options.archive);
    if (path == STANDARD_INPUT_NAME)
        return say_usage_error("'d' rewrites an archive file, not standard input");
    std::unique_ptr<OldArchive> old = read_old_archive(path);
    if (!old) return;
    Selection selection = make_selection(options.names);
    std::vector<bool> deleted(old->entries.size());
    size_t deleting = 0;
    for (size_t i = 0; i < old->entries.size(); ++i) {
        deleted[i] = is_selected(selection, entry_text_name(old->entries[i].entry, options.raw_names));
        if (deleted[i]) ++deleting;
    }
    // Said before the early return, so that a pattern that matched nothing is told even when no
    // entry is deleted.
    warn_unused_patterns(selection);
    if (deleting == 0) {
        close_old_archive(*old);
        return;  // nothing to do: the archive stays as it is
    }

    auto buffer = std::make_unique<uint8_t[]>(OUTPUT_BUFFER_SIZE);
    auto copy_buffer = std::make_unique<uint8_t[]>(OUTPUT_BUFFER_SIZE);
    UlbWriter writer;
    status_code status = ulb_writer_begin(&writer, path.c_str(), buffer.get());
    // The first status other than STATUS_OK ends the copying, and that includes a failed
    // ulb_writer_begin: then no entry is copied at all.
    for (size_t i = 0; status == STATUS_OK && i < old->entries.size(); ++i) {
        if (!deleted[i])
            status = copy_old_entry(*old, old->entries[i], &writer, copy_buffer.get(), OUTPUT_BUFFER_SIZE);
    }
    // Taken before abandoning the writer or closing the old archive, since their own system calls
    // could replace the error that the message needs.
    int system_error = platform_error();
    if (status == STATUS_OK) {
        // Cleared so that a finish that fails without a system error does not report one left by
        // an earlier call.
        platform_clear_error();
        status = ulb_writer_finish(&writer, true);
        system_error = platform_error();
    } else {
        ulb_writer_abandon(&writer);
    }
    // Closed on success and on failure alike; the OldArchive object itself lives on, and its
    // entries give the names listed below.
    close_old_archive(*old);
    if (status == ERR_READ_ARCHIVE) return say_system_error("cannot read", quoted(path), system_error);
    if (status == ERR_WRITE_ARCHIVE || status == ERR_OPEN_ARCHIVE)
        return say_system_error(status == ERR_OPEN_ARCHIVE ? "cannot create" : "cannot write",
                                quoted(path), system_error);
    if (status != STATUS_OK) return say_error(quoted(path) + ": " + status_message(status));
    if (options.quiet) return;
    std::string out;
    for (size_t i = 0; i < old->entries.size(); ++i) {
        if (deleted[i]) out += "deleted  " + entry_shown_name(old->entries[i].entry, options.raw_names) + "\n";
    }
    // With 5 entries and 1 deleted the line reads "deleted 1 entry, 4 remain"; with 3 entries and
    // 2 deleted, "deleted 2 entries, 1 remains".
    size_t left = old->entries.size() - deleting;
    out += "deleted " + std::to_string(deleting) + (deleting == 1 ? " entry, " : " entries, ") +
           std::to_string(left) + (left == 1 ? " remains\n" : " remain\n");
    say_result(out);
}
