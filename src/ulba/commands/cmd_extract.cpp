// x: every selected entry written as a file of the target directory, under the last component
// of its name. The library makes each file without a name and names it only when its last
// block is in, so an interrupted run leaves no partial file under an entry's name; it makes
// them on threads, and this walk is handed each entry once its file is final, in archive order.
#include <string>

#include "front/platform/files.h"
#include "front/platform/signal_cleanup.h"
#include "ulba/commands/archive_session.h"
#include "ulba/commands/commands.h"
#include "ulba/convert/convert.h"
#include "ulba/output/entry_check.h"
#include "ulba/output/entry_names.h"
#include "ulba/output/messages.h"

namespace {

std::string path_in(const Options& options, const char* name) {
    return options.directory.empty() ? std::string(name) : options.directory + "/" + name;
}

// One entry's file; false when the run stops here (said).
bool extract_entry(const Options& options, ArchiveSession& session, const ulb_entry& entry,
                   EntryTally& tally) {
    std::string shown = entry_shown(entry, options.raw_names);
    ulb_extracted result{};
    int status = ulb_reader_extracted(session.reader, &result);
    if (status == ULB_E_WRITE) {
        const ulb_fault& fault = *ulb_reader_fault(session.reader);
        say_system_error(fault.what, quoted(path_in(options, result.file_name)), fault.system_error);
        return false;
    }
    if (status != ULB_OK) {
        report_fault(session);
        return false;
    }
    std::string file = quoted(path_in(options, result.file_name));
    switch (result.outcome) {
        case ULB_EXTRACT_NO_NAME:
            say_warning("'" + shown + "' names no file of its own; skipped");
            ++tally.skipped;
            return true;
        case ULB_EXTRACT_KEPT:
            say_warning(file + " exists; kept" + (options.force ? "" : " (-f replaces it)"));
            ++tally.kept;
            return true;
        case ULB_EXTRACT_IS_ARCHIVE:
            say_warning(file + " is the archive being read; kept");
            ++tally.kept;
            return true;
        default: break;
    }
    if (!result.stamped && !entry.partial) say_warning("cannot set the time of " + file);
    tally.add(entry);
    if (!options.quiet) say_result(verdict_line(entry, shown, options.verbose));
    // Its bytes are written all the same: they may be all that is left of it.
    if (entry.partial) {
        warn_partial(entry, shown, session.shown, true);
    } else if (entry.valid != 1) {
        warn_invalid(entry, shown, session.shown);
    }
    return true;
}

}  // namespace

void run_extract(const Options& options) {
    if (!options.to.empty()) return run_convert_out(options);
    int directory = front_current_directory();
    if (!options.directory.empty()) {
        int error = 0;
        directory = front_open_directory(options.directory.c_str(), &error);
        if (directory < 0) {
            say_system_error("cannot open directory", quoted(options.directory), error);
            return;
        }
    }
    Selection selection = make_selection(options.names);
    ExtractInto into{directory, (options.force ? ULB_EXTRACT_REPLACE : 0u) |
                                    (options.raw_names ? ULB_EXTRACT_RAW_NAMES : 0u)};
    std::unique_ptr<ArchiveSession> session =
        open_session(options, selection, options.threads, false, &into);
    if (session) {
        ulb_reader_set_temporary_name_fn(session->reader, remove_on_signal, nullptr);
        EntryTally tally;
        const ulb_entry* entry = nullptr;
        bool whole = false;
        while (walk_next(*session, {options.quiet, false, false}, &entry, &whole)) {
            if (!extract_entry(options, *session, *entry, tally)) {
                whole = false;
                break;
            }
        }
        walk_end(*session, whole);
        progress_end(session->progress);
        if (!options.quiet && whole) say_result(tally_line("extracted", tally));
    }
    session.reset();  // files it made ahead and never named are removed from the directory
    if (!options.directory.empty()) front_close(directory);
}
