// x: every selected entry written as a file of the target directory, under the last component
// of its name. The library makes each file without a name and names it only when its last
// block is in, so an interrupted run leaves no partial file under an entry's name; it makes
// them on threads, and this walk is handed each entry once its file is final, in archive order.
// A file that cannot be made is said and the walk goes on, unless its failure is one that every
// later file would meet too.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "front/platform/files.h"
#include "front/platform/process.h"
#include "front/platform/signal_cleanup.h"
#include "ulba/cli/archive_name.h"
#include "ulba/commands/archive_session.h"
#include "ulba/commands/commands.h"
#include "ulba/commands/output_directory.h"
#include "ulba/convert/convert.h"
#include "ulba/output/digest.h"
#include "ulba/output/entry_check.h"
#include "ulba/output/entry_table.h"
#include "ulba/output/entry_names.h"
#include "ulba/output/messages.h"

namespace {

std::string path_in(const Options& options, const char* name) {
    return options.directory.empty() ? std::string(name) : options.directory + "/" + name;
}

// The digests of the entries' bytes, made as they go into their files: on the caller's thread,
// from inside ulb_reader_next, a few entries ahead of the walk, so kept by offset until the walk
// reaches each.
struct FileDigests {
    explicit FileDigests(DigestKind kind) : digest(kind) {}
    Digest digest;
    uint64_t current = UINT64_MAX;
    std::unordered_map<uint64_t, std::string> done;
    bool out_of_memory = false;

    std::string take(uint64_t offset) {
        auto found = done.find(offset);
        if (found == done.end()) return {};
        std::string hex = std::move(found->second);
        done.erase(found);
        return hex;
    }
};

void take_bytes(void* context, const ulb_entry* entry, const void* data, size_t size) {
    auto& digests = *static_cast<FileDigests*>(context);
    // An entry cut short has no last call: the next entry starts afresh all the same.
    if (entry->offset != digests.current) {
        digests.digest.start();
        digests.current = entry->offset;
    }
    if (data != nullptr) return digests.digest.add(data, size);
    try {
        digests.done[entry->offset] = digests.digest.hex();
    } catch (const std::bad_alloc&) {
        digests.out_of_memory = true;
    }
    digests.current = UINT64_MAX;
}

struct ExtractRun {
    const Options& options;
    ArchiveSession& session;
    EntryTally tally;
    FileDigests* digests;
    ExtractJson* json;
};

// The entry as the document gives it, its verdict where it was decoded, and the digest of its
// bytes where they were hashed.
EntryRow row_of(const ExtractRun& run, const ulb_entry& entry, std::string hash) {
    EntryRow row = entry_row(entry, run.options.raw_names);
    row.tested = entry.valid != -1;
    row.size_ok = size_matches(entry);
    row.checksum_ok = checksum_matches(entry);
    row.hash = std::move(hash);
    if (!row.hash.empty()) row.hash_name = run.options.hash;
    return row;
}

// A file the entry could not become. One whose failure every later file would meet too (a full
// disk) stops the run; any other is said and the run goes on.
bool failed_entry(ExtractRun& run, const ulb_entry& entry, const ulb_extracted& result,
                  const char* what, int system_error, std::string hash) {
    std::string file = path_in(run.options, result.file_name);
    bool stops = front_write_error_stops_all(system_error);
    if (stops) {
        say_system_error(what, quoted(file), system_error);
    } else {
        say_system_failure(what, quoted(file), system_error);
    }
    ++run.tally.failed;
    if (run.json != nullptr) {
        ExtractedFile made{"failed", file, {}, {}, what,
                           system_error != 0 ? front_error_text(system_error) : ""};
        run.json->entry(row_of(run, entry, std::move(hash)), made);
    }
    return !stops;
}

// One entry's file; false when the run stops here (said).
bool extract_entry(ExtractRun& run, const ulb_entry& entry) {
    const Options& options = run.options;
    std::string shown = entry_shown(entry, options.raw_names);
    ulb_extracted result{};
    int status = ulb_reader_extracted(run.session.reader, &result);
    if (run.digests != nullptr && run.digests->out_of_memory) {
        say_out_of_memory();
        return false;
    }
    // Taken whatever became of the file: a digest left behind for a file kept or failed would
    // stay to the end of the run, and memory would grow with the entries.
    std::string hash = run.digests != nullptr ? run.digests->take(entry.offset) : std::string();
    if (status == ULB_E_WRITE) {
        const ulb_fault& fault = *ulb_reader_fault(run.session.reader);
        return failed_entry(run, entry, result, fault.what, fault.system_error, std::move(hash));
    }
    if (status != ULB_OK) {
        report_fault(run.session);
        return false;
    }
    std::string path = path_in(options, result.file_name);
    std::string file = quoted(path);
    ExtractedFile made{"written", path, {}, {}, {}, {}};
    switch (result.outcome) {
        case ULB_EXTRACT_NO_NAME:
            say_warning("'" + shown + "' names no file of its own; skipped");
            ++run.tally.skipped;
            made = ExtractedFile{"skipped", {}, {}, {}, "names no file of its own", {}};
            break;
        case ULB_EXTRACT_KEPT:
            // A directory in the way is no file kept: -f would not replace it either.
            if (front_path_kind(path.c_str()) == FRONT_DIRECTORY)
                return failed_entry(run, entry, result, "cannot create", EISDIR, std::move(hash));
            say_warning(file + " exists; kept" + (options.force ? "" : " (-f replaces it)"));
            ++run.tally.kept;
            made.outcome = "kept";
            made.cause = "exists";
            break;
        case ULB_EXTRACT_IS_ARCHIVE:
            say_warning(file + " is the archive being read; kept");
            ++run.tally.kept;
            made.outcome = "kept";
            made.cause = "the archive being read";
            break;
        default: break;
    }
    if (result.outcome != ULB_EXTRACTED) {
        if (run.json != nullptr) run.json->entry(row_of(run, entry, std::move(hash)), made);
        return true;
    }
    if (ulb_reader_replaced(run.session.reader)) {
        made.outcome = "replaced";
        ++run.tally.replaced;
    }
    if (!result.stamped && !entry.partial) say_warning("cannot set the time of " + file);
    run.tally.add(entry);
    EntryRow row = row_of(run, entry, std::move(hash));
    // With --hash the lines are sha256sum's, named as the files are in the directory, so that
    // `sha256sum -c` run there checks them. They are what was asked for: -q keeps them.
    if (run.json != nullptr) {
        run.json->entry(row, made);
    } else if (run.digests != nullptr) {
        say_result(row.hash + "  " + shown_text(result.file_name) + "\n");
    } else if (!options.quiet) {
        say_result(verdict_line(entry, shown, options.verbose));
    }
    // Its bytes are written all the same: they may be all that is left of it.
    if (entry.partial) {
        warn_partial(entry, shown, run.session.shown, true);
    } else if (entry.valid != 1) {
        warn_invalid(entry, shown, run.session.shown);
    }
    return true;
}

}  // namespace

void run_extract(const Options& options) {
    if (!options.to.empty()) return run_convert_out(options);
    Selection selection = make_selection(options.names);
    int directory = front_current_directory();
    if (!options.directory.empty()) {
        // An archive that is not there is said before DIR is made, so that a mistyped name
        // leaves nothing behind (the directory's descriptor is the reader's from its opening).
        FrontPathKind archive = front_path_kind(resolve_archive_path(options.archive).c_str());
        if (options.archive != STANDARD_INPUT_NAME && (archive == FRONT_NONE || archive == FRONT_DIRECTORY) &&
            !open_session(options, selection, 1))
            return;
        directory = open_output_directory(options.directory, options.verbose && !options.quiet);
        if (directory < 0) return;
    }
    ExtractInto into{directory, (options.force ? ULB_EXTRACT_REPLACE : 0u) |
                                    (options.raw_names ? ULB_EXTRACT_RAW_NAMES : 0u)};
    std::unique_ptr<FileDigests> digests;
    if (!options.hash.empty()) digests = std::make_unique<FileDigests>(digest_kind(options.hash));
    std::unique_ptr<ArchiveSession> session = open_session(
        options, selection, options.threads, false, &into, digests ? take_bytes : nullptr,
        digests.get());
    if (session) {
        ulb_reader_set_temporary_name_fn(session->reader, remove_on_signal, nullptr);
        std::unique_ptr<ExtractJson> json;
        if (options.json)
            json = std::make_unique<ExtractJson>(session->path, "directory",
                                                 options.directory.empty() ? "." : options.directory);
        ExtractRun run{options, *session, {}, digests.get(), json.get()};
        const ulb_entry* entry = nullptr;
        bool whole = false;
        while (walk_next(*session, {options.quiet || options.json, false, false}, &entry, &whole)) {
            if (!extract_entry(run, *entry)) {
                whole = false;
                break;
            }
        }
        walk_end(*session, whole);
        progress_end(session->progress);
        if (json) {
            json->finish(run.tally, options.salvage ? &session->damage : nullptr);
        } else if (!options.quiet && whole && !digests) {
            tally_damage(*session, &run.tally);
            say_result(tally_line("extracted", run.tally));
        }
    }
    session.reset();  // files it made ahead and never named are removed from the directory
    if (!options.directory.empty()) front_close(directory);
}
