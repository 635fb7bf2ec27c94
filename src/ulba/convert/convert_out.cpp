// x --to: the selected entries written into another program's archive. OUT takes its name only
// when it is complete, never over a file without -f, never over the archive being read; with
// --to - it is written to standard output as it is made.
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "front/platform/signal_cleanup.h"
#include "front/platform/console.h"
#include "front/platform/files.h"
#include "front/platform/output_file.h"
#include "front/platform/process.h"
#include "ulba/cli/archive_name.h"
#include "ulba/commands/archive_session.h"
#include "ulba/convert/byte_spool.h"
#include "ulba/convert/convert.h"
#include "ulba/convert/other_writer.h"
#include "ulba/output/digest.h"
#include "ulba/output/entry_check.h"
#include "ulba/output/entry_table.h"
#include "ulba/output/entry_names.h"
#include "ulba/output/messages.h"

namespace {

// The name an entry gets in OUT, as x names its file (a hostile "..\\..\\AUTOEXEC.BAT" must not
// become a path in OUT that another program follows): its UTF-8 text, or with --raw-names its
// stored bytes (a zip's writer turns the text back into those bytes itself, as code page 437).
std::string name_in_output(const ulb_entry& entry, bool raw_names, OtherFormat format) {
    char name[128];
    unsigned flags = raw_names && format != FORMAT_ZIP ? ULB_EXTRACT_RAW_NAMES : 0u;
    size_t length = ulb_entry_file_name(name, sizeof name, &entry, flags);
    return std::string(name, length < sizeof name ? length : sizeof name - 1);
}

// Where OUT goes and how it is named at the end.
struct Destination {
    Destination() = default;
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;
    ~Destination() { drop(); }
    void drop() {
        front_output_abandon(file);
        file = nullptr;
    }
    bool to_stdout = false;
    FrontOutput* file = nullptr;  // until it is named or dropped
    std::string shown;
};

// OUT already there is a file kept, as x keeps one (status 1, -f replaces it); what cannot be
// written at all (a directory, a device, the archive's own standard output) is an error.
// *kept: the warning said of a kept OUT, for the document.
bool refuse_destination(const Options& options, const ArchiveSession& session, Destination* out,
                        std::string* kept) {
    out->to_stdout = options.to == "-";
    if (out->to_stdout) {
        out->shown = "standard output";
        if (session.path != STANDARD_INPUT_NAME && front_stdout_is_file(session.path.c_str())) {
            say_error(session.shown + ": input file is output file");
            return true;
        }
        return false;
    }
    out->shown = quoted(options.to);
    if (session.path != STANDARD_INPUT_NAME &&
        front_same_file(options.to.c_str(), session.path.c_str())) {
        *kept = out->shown + " is the archive being read; kept";
        say_warning(*kept);
        return true;
    }
    switch (front_path_kind(options.to.c_str())) {
        case FRONT_NONE: return false;
        case FRONT_DIRECTORY: say_error(out->shown + ": is a directory"); return true;
        case FRONT_FILE:
            if (options.force) return false;
            *kept = out->shown + " exists; kept (-f replaces it)";
            say_warning(*kept);
            return true;
        case FRONT_OTHER:
            say_error(out->shown + ": not a regular file; kept");
            return true;
    }
    return false;
}

// The entry's decoded bytes into bytes; false after saying the archive's fault.
bool read_entry(ArchiveSession& session, ByteSpool* bytes, Digest* digest) {
    bytes->clear();
    if (digest != nullptr) digest->start();
    const void* data;
    size_t size;
    int status;
    while ((status = ulb_reader_read(session.reader, &data, &size)) == ULB_OK) {
        int error = 0;
        if (digest != nullptr) digest->add(data, size);
        if (!bytes->append(data, size, &error)) {
            say_system_error("cannot hold the entry's bytes in", "a scratch file", error);
            return false;
        }
    }
    if (status == ULB_END) return true;
    report_fault(session);
    return false;
}

// With -f, where each name of OUT is last given: by the selected entry's count among those with
// a name, as the walk below counts them. A member of OUT cannot be taken back once written, so
// the later entry that x -f would leave in its file is found before OUT is begun. False after
// saying why the archive cannot be walked again.
bool find_last_of_names(const Options& options, Selection& selection, OtherFormat format,
                        const std::string& shown,
                        std::unordered_map<std::string, uint64_t>* last_of) {
    // Only names are read, fastest on one thread; a salvage walk decodes every entry.
    std::unique_ptr<ArchiveSession> again =
        open_session(options, selection, options.salvage ? options.threads : 1, true);
    if (!again) {
        say_error(shown + ": cannot be opened again to find the last entry of each name");
        return false;
    }
    const ulb_entry* entry = nullptr;
    bool whole = false;
    uint64_t count = 0;
    while (walk_next(*again, {true, false, false}, &entry, &whole)) {
        std::string name = name_in_output(*entry, options.raw_names, format);
        if (name.empty() || name == "." || name == "..") continue;
        (*last_of)[name] = count++;
    }
    // A fault is said by the walk that writes OUT, which meets it too.
    return true;
}

// OUT completed and named; false after saying why not, nothing of it left. A walk cut short
// by damage leaves no OUT that looks whole: its entries are said to be missing by the fault,
// and --salvage recovers them.
bool finish_output(const Options& options, Destination& out, OtherWriter& writer, bool complete,
                   ExtractJson* json) {
    // An interrupt that came while the other program's writer was finishing (xz's last blocks
    // take seconds) still stops the run: OUT is not named.
    if (!complete || interrupt_received()) {
        writer.fail();
        out.drop();
        return false;
    }
    if (!writer.close()) {
        say_error(out.shown + ": " + writer.error());
        out.drop();
        return false;
    }
    if (out.to_stdout) return true;
    bool exists = false;
    int error = 0;
    FrontOutput* file = out.file;
    out.file = nullptr;
    if (front_output_commit(file, options.force, &exists, &error)) return true;
    if (exists) {
        std::string kept = out.shown + " appeared while it was made; kept";
        say_warning(kept);
        if (json != nullptr) json->warn(kept);
    } else {
        say_system_error("cannot name", out.shown, error);
    }
    return false;
}

}  // namespace

void run_convert_out(const Options& options) {
    OutputKind kind;
    std::string problem;
    if (!choose_output_kind(options.to, options.format, options.filter, &kind, &problem))
        return say_usage_error(problem);
    if (options.raw_names && kind.format == FORMAT_7Z)
        return say_usage_error("--raw-names does not apply to 7z (its names are Unicode)");
    Utf8Text utf8;
    if (!utf8.ok()) return say_error("no UTF-8 locale (C.UTF-8) for the other format's names");

    Selection selection = make_selection(options.names);
    std::unique_ptr<ArchiveSession> session = open_session(options, selection, options.threads);
    if (!session) return;
    Destination out;
    std::string kept;
    if (refuse_destination(options, *session, &out, &kept)) {
        if (options.json && !kept.empty()) {
            ExtractJson json(session->path, "to", options.to);
            json.warn(kept);
            json.finish(EntryTally{}, nullptr);
        }
        return;
    }
    // A name given twice is written once, as x makes one file of it: the first, the repeat said
    // and kept out; with -f the last (standard input cannot be walked twice: the first).
    std::unordered_map<std::string, uint64_t> last_of;
    bool later_wins = options.force && session->path != STANDARD_INPUT_NAME;
    if (later_wins && !find_last_of_names(options, selection, kind.format, session->shown, &last_of))
        return;
    int fd = 1;
    if (!out.to_stdout) {
        int error = 0;
        out.file = front_output_begin(options.to, &error);
        if (out.file == nullptr) return say_system_error("cannot create", out.shown, error);
        fd = front_output_fd(out.file);
    } else if (int error = platform_flush_stdout()) {
        return say_system_error("cannot write", "standard output", error);
    }

    OtherWriter writer;
    bool written = writer.open(kind, options.level_given ? options.level : 0, options.raw_names, fd);
    if (!written) say_error(out.shown + ": " + writer.error());
    // With --to - the entries' lines would land inside the archive; what is said goes to
    // standard error alone.
    bool lines = !options.quiet && !out.to_stdout;
    EntryTally tally;
    ByteSpool bytes;
    std::unique_ptr<Digest> digest;
    if (!options.hash.empty()) digest = std::make_unique<Digest>(digest_kind(options.hash));
    // --json and --hash are refused with --to -: standard output is OUT's there.
    std::unique_ptr<ExtractJson> json;
    if (options.json) json = std::make_unique<ExtractJson>(session->path, "to", options.to);
    std::unordered_set<std::string> names_written;
    std::unordered_set<std::string> named_before;  // with -f: the names of entries walked
    uint64_t named = 0;
    const ulb_entry* entry = nullptr;
    bool whole = false;
    while (written && walk_next(*session, {options.quiet || options.json, out.to_stdout, false},
                                &entry, &whole)) {
        std::string shown = entry_shown(*entry, options.raw_names);
        std::string name = name_in_output(*entry, options.raw_names, kind.format);
        if (name.empty() || name == "." || name == "..") {
            say_warning("'" + shown + "' names no file of its own; skipped");
            ++tally.skipped;
            if (json) {
                ulb_reader_skip(session->reader);
                json->entry(entry_row(*entry, options.raw_names),
                            ExtractedFile{"skipped", {}, {}, {}, "names no file of its own", {}});
            }
            continue;
        }
        auto last = last_of.find(name);
        bool replaced_later = last != last_of.end() && last->second != named;
        ++named;
        if (!replaced_later && !names_written.insert(name).second) {
            std::string member = quoted(options.to + "(" + name + ")");
            say_warning(member + " exists; kept" + (options.force ? "" : " (-f replaces it)"));
            ++tally.kept;
            ulb_reader_skip(session->reader);
            if (json) {
                json->entry(entry_row(*entry, options.raw_names),
                            ExtractedFile{"kept", {}, options.to, name, "exists", {}});
            }
            continue;
        }
        if (!read_entry(*session, &bytes, digest.get())) {
            whole = false;
            break;
        }
        // Its trailer, which held its time, is not there: as x's file, the member keeps the
        // time it was written.
        time_t mtime = entry->partial ? front_now() : entry->mtime;
        if (!replaced_later && !writer.add(name, mtime, bytes)) {
            say_error(out.shown + ": '" + shown + "': " + writer.error());
            written = false;
            break;
        }
        // As x -f tells the later file that took the earlier one's place.
        bool replaces = !replaced_later && named_before.count(name) != 0;
        if (later_wins) named_before.insert(name);
        if (replaces) ++tally.replaced;
        tally.add(*entry);
        EntryRow row = entry_row(*entry, options.raw_names);
        row.tested = true;
        row.size_ok = size_matches(*entry);
        row.checksum_ok = checksum_matches(*entry);
        if (digest) {
            row.hash_name = options.hash;
            row.hash = digest->hex();
        }
        if (json && replaced_later) {
            json->entry(row, ExtractedFile{"skipped", {}, options.to, name,
                                           "a later entry of the name replaces it", {}});
        } else if (json) {
            json->entry(row, ExtractedFile{replaces ? "replaced" : "written", {}, options.to, name,
                                           {}, {}});
        } else if (digest) {
            // As x names its files, the lines name the members, for `sha256sum -c` where OUT
            // is unpacked; asked for, they stay under -q (--hash is refused with --to -).
            say_result(row.hash + "  " + shown_text(name) + "\n");
        } else if (lines) {
            say_result(verdict_line(*entry, shown, options.verbose));
        }
        // Its decoded bytes went into OUT all the same: they may be all that is left of it.
        if (entry->partial) {
            warn_partial(*entry, shown, session->shown, true);
        } else if (entry->valid != 1) {
            warn_invalid(*entry, shown, session->shown);
        }
    }
    walk_end(*session, whole);
    progress_end(session->progress);
    bool made = finish_output(options, out, writer, whole && written, json.get());
    if (json) {
        json->finish(tally, options.salvage ? &session->damage : nullptr);
    } else if (lines && made && !digest) {
        tally_damage(*session, &tally);
        say_result(tally_line("converted", tally));
    }
}
