// d: the archive written again without the entries that the patterns select. Every other entry
// is copied byte for byte; the new archive takes the old one's name only when it is complete,
// so a failed run leaves the old archive as it was.
#include <memory>
#include <string>
#include <vector>

#include "front/platform/files.h"
#include "front/platform/signal_cleanup.h"
#include "ulba/cli/archive_name.h"
#include "ulba/commands/archive_session.h"
#include "ulba/commands/commands.h"
#include "ulba/commands/selection.h"
#include "ulba/output/entry_names.h"
#include "ulba/output/entry_table.h"
#include "ulba/output/messages.h"
#include "ulba/output/refusals.h"

namespace {

using WriterHandle = std::unique_ptr<ulb_writer, void (*)(ulb_writer*)>;

// The shown names of the entries selected, in order; false after saying why the archive
// cannot be read.
bool find_deleted(const Options& options, Selection& selection, std::vector<bool>* deleted,
                  std::vector<EntryRow>* rows) {
    Options reading = options;
    reading.salvage = false;
    std::unique_ptr<ArchiveSession> session = open_session(reading, selection, 1);
    if (!session) return false;
    const ulb_entry* entry = nullptr;
    for (;;) {
        int status = ulb_reader_next(session->reader, &entry);
        if (status == ULB_END) return true;
        if (status == ULB_OK) status = ulb_reader_skip(session->reader);
        if (status != ULB_OK) {
            report_fault(*session);
            return false;
        }
        deleted->push_back(entry->selected != 0);
        if (entry->selected) rows->push_back(entry_row(*entry, options.raw_names));
    }
}

}  // namespace

void run_delete(const Options& options) {
    if (options.names.empty()) return say_usage_error("'d' needs the names of the entries to delete");
    std::string path = resolve_archive_path(options.archive);
    if (path == STANDARD_INPUT_NAME)
        return say_usage_error("'d' rewrites an archive file, not standard input");
    // Locked from here until the new archive takes its name, so that the entries are read as
    // no other update leaves them.
    WriterHandle writer(ulb_writer_new(), ulb_writer_free);
    std::unique_ptr<ulb_reader, void (*)(ulb_reader*)> old(ulb_reader_new(), ulb_reader_free);
    if (!old || !writer) return say_out_of_memory();
    ulb_writer_set_temporary_name_fn(writer.get(), remove_on_signal, nullptr);
    ulb_writer_set_progress_fn(writer.get(), stop_when_interrupted, nullptr);
    if (front_path_kind(path.c_str()) == FRONT_FILE &&
        ulb_writer_open_path(writer.get(), path.c_str(),
                             ULB_WRITE_REPLACE | (options.break_links ? ULB_WRITE_BREAK_LINKS : 0u)) != ULB_OK)
        return say_writer_failure(writer.get(), path);
    Selection selection = make_selection(options.names);
    std::vector<bool> deleted;
    std::vector<EntryRow> removed;
    if (!find_deleted(options, selection, &deleted, &removed)) return;
    warn_unused_patterns(selection);
    auto say_json = [&](uint64_t gone) {
        UpdateJson json(path, "delete");
        for (const EntryRow& row : removed) {
            if (gone > 0) json.entry(row, "removed", "", false);
        }
        json.finish({{"removed", gone}, {"remain", deleted.size() - gone}});
    };
    if (removed.empty()) {
        // Nothing to do: the archive stays as it is.
        if (options.json) say_json(0);
        return;
    }

    int status = ulb_reader_open_path(old.get(), path.c_str());
    for (size_t i = 0; status == ULB_OK && i < deleted.size(); ++i) {
        const ulb_entry* entry = nullptr;
        status = ulb_reader_next(old.get(), &entry);
        if (status == ULB_OK && !deleted[i]) status = ulb_writer_copy_entry(writer.get(), old.get());
    }
    if (status == ULB_OK) status = ulb_writer_finish(writer.get());
    if (status != ULB_OK) {
        say_writer_failure(writer.get(), path);
        if (options.json) say_json(0);
        return;
    }
    if (options.json) return say_json(removed.size());
    if (options.quiet) return;
    std::string out;
    for (const EntryRow& row : removed) out += "deleted  " + row.shown + "\n";
    size_t deleting = removed.size();
    size_t left = deleted.size() - deleting;
    out += "deleted " + std::to_string(deleting) + (deleting == 1 ? " entry, " : " entries, ") +
           std::to_string(left) + (left == 1 ? " remains\n" : " remain\n");
    say_result(out);
}
