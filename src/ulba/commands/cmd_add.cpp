// a: an archive made from files. Every refusal (a name that does not fit, a source that cannot
// be read, an archive already there) comes before anything is written; the archive appears
// under its name only when it is complete.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "front/platform/directory_walk.h"
#include "front/platform/files.h"
#include "front/platform/process.h"
#include "front/platform/signal_cleanup.h"
#include "ulba/add/entry_plan.h"
#include "ulba/add/source_list.h"
#include "ulba/add/unchanged.h"
#include "ulba/add/update_plan.h"
#include "ulba/cli/archive_name.h"
#include "ulba/commands/commands.h"
#include "ulba/convert/other_sources.h"
#include "ulba/output/entry_table.h"
#include "ulba/output/exit_status.h"
#include "ulba/output/messages.h"
#include "ulba/output/progress.h"
#include "ulba/output/refusals.h"

namespace {

using ReaderHandle = std::unique_ptr<ulb_reader, void (*)(ulb_reader*)>;
using WriterHandle = std::unique_ptr<ulb_writer, void (*)(ulb_writer*)>;

// What the writer says of each entry it has written: its line of the listing or its part of
// the JSON document, given as it is written, and its warnings.
struct WrittenList {
    const std::vector<PlannedEntry>* planned;
    const std::vector<bool>* replaces;  // by planned entry: it takes an old entry's place
    std::vector<int64_t> source_of;     // by sequence: the planned entry, or -1 for a copy
    EntryTable* table;                  // nullptr with -q or --json
    UpdateJson* json;                   // with --json
    uint32_t copied = 0;
    uint32_t written = 0;
    uint32_t replaced = 0;
    uint64_t done = 0;
    Progress* progress;
    OtherSources* others = nullptr;  // where the members of @OTHER archives come from
    bool keep_going = false;
};

// The listing's row of a written entry.
EntryRow row_of(const ulb_written& written) {
    EntryRow row{};
    row.stored_name.assign(reinterpret_cast<const char*>(written.raw_name), written.raw_name_length);
    row.text = written.name;
    row.shown = shown_text(row.text);
    row.offset = written.offset;
    row.blocks = written.blocks;
    row.stored = written.stored;
    row.methods = written.methods;
    row.size = written.size;
    row.date_time = written.dos_date_time;
    row.checksum = written.checksum;
    return row;
}

void take_written(void* context, const ulb_written* written) {
    auto* list = static_cast<WrittenList*>(context);
    int64_t source = list->source_of[written->sequence];
    if (source < 0) {
        ++list->copied;
        if (list->json != nullptr) list->json->entry(row_of(*written), "copied", "", false);
        return;
    }
    const PlannedEntry& planned = (*list->planned)[static_cast<size_t>(source)];
    EntryRow row = row_of(*written);
    bool replaces = (*list->replaces)[static_cast<size_t>(source)];
    ++(replaces ? list->replaced : list->written);
    if (list->json != nullptr) {
        std::string from, member;
        if (planned.member) list->others->origin(static_cast<uint32_t>(source), &from, &member);
        list->json->entry(row, replaces ? "replaced" : "written", planned.path, planned.renamed,
                          from, member);
    }
    // A name that --dos-names made shows the file's path beside it.
    if (planned.renamed) row.shown = quoted(planned.path) + " -> " + row.shown;
    if (list->table != nullptr) list->table->print_counted(row);
    // What was read is stored all the same, as tar does.
    if (written->changed) say_warning(quoted(planned.path) + ": changed while it was read");
    list->done += written->size;
    progress_update(*list->progress, list->done);
}

// The names of the old archive's entries, and with facts their sizes and times, read through
// once; false after saying why not.
bool read_old_names(const std::string& path, std::vector<std::string>* names,
                    std::vector<OldFacts>* facts) {
    std::string shown = quoted(path);
    ReaderHandle reader(ulb_reader_new(), ulb_reader_free);
    if (!reader) {
        say_out_of_memory();
        return false;
    }
    const char* hint = " (--new replaces it)";
    int status = ulb_reader_open_path(reader.get(), path.c_str());
    const ulb_entry* entry = nullptr;
    while (status == ULB_OK && (status = ulb_reader_next(reader.get(), &entry)) == ULB_OK) {
        names->emplace_back(reinterpret_cast<const char*>(entry->raw_name), entry->raw_name_length);
        status = ulb_reader_skip(reader.get());
        if (facts != nullptr) facts->push_back({entry->size, entry->dos_date_time});
    }
    if (status == ULB_END) return true;
    const ulb_fault& fault = *ulb_reader_fault(reader.get());
    char text[256];
    switch (status) {
        case ULB_E_MEMORY: say_out_of_memory(); break;
        case ULB_E_OPEN:
            if (fault.system_error != 0)
                say_system_error("cannot open", shown, fault.system_error);
            else
                say_error("cannot open " + shown + ": " + fault.what);
            break;
        case ULB_E_READ: say_system_error("cannot read", shown, fault.system_error); break;
        case ULB_E_LENGTH:
            std::snprintf(text, sizeof text,
                          ": not a ULB archive, or a damaged one: its length field says %" PRIu32
                          " bytes, the file has %" PRIu64,
                          ulb_reader_archive_length(reader.get()), ulb_reader_file_size(reader.get()));
            say_error("cannot update " + shown + text + hint);
            break;
        default:
            std::snprintf(text, sizeof text, ": damaged at offset %" PRIu64 ": ", fault.offset);
            say_error("cannot update " + shown + text + fault.what + hint);
            break;
    }
    return false;
}

// Stored bytes as UTF-8.
std::string text_of(const std::string& stored) {
    std::string name(3 * stored.size() + 1, '\0');
    name.resize(ulb_name_to_utf8(name.data(), name.size(), stored.data(), stored.size()));
    return name;
}

// A file stored anew under --dos-names beside entries under names it could have been given
// before, which it is not: one of them may be its older version, and stays.
void warn_maybe_older(const PlannedEntry& entry, const std::vector<uint32_t>& older,
                      const std::vector<std::string>& old_names) {
    std::string names;
    for (size_t i = 0; i < older.size(); ++i) {
        names += i == 0 ? "" : i + 1 == older.size() ? " and " : ", ";
        names += shown_text(text_of(old_names[older[i]]));
    }
    std::string made(reinterpret_cast<const char*>(entry.stored), entry.stored_length);
    bool one = older.size() == 1;
    say_warning(quoted(entry.path) + ": a new entry " + shown_text(text_of(made)) +
                ", since its bytes or time differ from " + names +
                (one ? ", which may be its older version and is"
                     : ", which may hold its older version and are") +
                " kept (d takes " + (one ? "it" : "them") + " out)");
}

// What --new drops of an archive there: its entries, counted as far as they can be read. The
// words for -v, or empty when it held none.
std::string dropped_by_new(const std::string& path) {
    ReaderHandle reader(ulb_reader_new(), ulb_reader_free);
    if (!reader) return "";
    uint64_t entries = 0;
    int status = ulb_reader_open_path(reader.get(), path.c_str());
    const ulb_entry* entry = nullptr;
    while (status == ULB_OK && (status = ulb_reader_next(reader.get(), &entry)) == ULB_OK) {
        status = ulb_reader_skip(reader.get());
        if (status == ULB_OK) ++entries;
    }
    std::string counted = std::to_string(entries) + (entries == 1 ? " entry" : " entries");
    if (status == ULB_END) {
        return entries == 0 ? "" : "--new dropped the " + counted + " the archive held\n";
    }
    return "--new replaced " + quoted(path) + ", which could not be read as an archive" +
           (entries == 0 ? std::string() : " past " + counted) + "\n";
}

// What an update that changes nothing says: the listing's header and totals, or the JSON
// document of the entries, each "copied" as the rewrite would have copied it.
void say_left_as_it_was(const std::string& archive, const Options& options, size_t held) {
    std::unique_ptr<UpdateJson> json;
    if (options.json) json = std::make_unique<UpdateJson>(archive, "add");
    uint64_t entries = 0;
    if (json) {
        ReaderHandle reader(ulb_reader_new(), ulb_reader_free);
        if (!reader) return say_out_of_memory();
        int status = ulb_reader_open_path(reader.get(), archive.c_str());
        const ulb_entry* entry = nullptr;
        while (status == ULB_OK && (status = ulb_reader_next(reader.get(), &entry)) == ULB_OK) {
            if ((status = ulb_reader_skip(reader.get())) != ULB_OK) break;
            json->entry(entry_row(*entry, options.raw_names), "copied", "", false);
            ++entries;
        }
        // Read whole a moment ago, and locked since: only a failing disk fails here.
        if (status != ULB_END)
            say_error("cannot read " + quoted(archive) + " again: " + ulb_reader_error(reader.get()));
        json->finish({{"written", 0}, {"replaced", 0}, {"copied", entries}});
        return;
    }
    if (options.quiet) return;
    EntryTable table(options.verbose);
    table.reserve(0, options.method, false);
    table.print_header();
    table.print_totals();
    say_result(held == 0   ? std::string("nothing to change: the archive holds no entries\n")
               : held == 1 ? std::string("nothing to change: the archive's 1 entry is left as it was\n")
                           : "nothing to change: the archive's " + std::to_string(held) +
                                 " entries are left as they were\n");
}

// The planned entry's file, under its planned name.
int add_planned(ulb_writer* writer, WrittenList& list, uint32_t index) {
    const PlannedEntry& entry = (*list.planned)[index];
    progress_name(*list.progress, shown_text(entry.path));
    std::string stored(reinterpret_cast<const char*>(entry.stored), entry.stored_length);
    list.source_of.push_back(index);
    if (entry.member) {
        int status = list.others->add(writer, index, entry, list.keep_going);
        if (status == MEMBER_SKIPPED) list.source_of.pop_back();
        return status;
    }
    return ulb_writer_add_file(writer, entry.path.c_str(), stored.c_str());
}

// Writes the new archive: the old one's entries copied or replaced where they stand, then the
// files appended. ULB_OK, or the writer's failure (not yet said).
int write_archive(ulb_writer* writer, WrittenList& list, const std::string& archive,
                  const UpdatePlan* plan, const std::vector<uint32_t>& appended) {
    if (plan != nullptr) {
        ReaderHandle old(ulb_reader_new(), ulb_reader_free);
        if (!old) return ULB_E_MEMORY;
        int status = ulb_reader_open_path(old.get(), archive.c_str());
        for (size_t i = 0; status == ULB_OK && i < plan->old_becomes.size(); ++i) {
            const ulb_entry* entry = nullptr;
            if ((status = ulb_reader_next(old.get(), &entry)) != ULB_OK) break;
            uint32_t becomes = plan->old_becomes[i];
            if (becomes == KEEP_OLD) {
                list.source_of.push_back(-1);
                status = ulb_writer_copy_entry(writer, old.get());
            } else if ((status = add_planned(writer, list, becomes)) == MEMBER_SKIPPED) {
                // The member that was to replace it is skipped: the entry stays as it was.
                list.source_of.push_back(-1);
                status = ulb_writer_copy_entry(writer, old.get());
            }
        }
        if (status != ULB_OK) return status;
    }
    for (uint32_t index : appended) {
        int status = add_planned(writer, list, index);
        if (status != ULB_OK && status != MEMBER_SKIPPED) return status;
    }
    return ulb_writer_finish(writer);
}

}  // namespace

void run_add(const Options& options) {
    if (options.archive == STANDARD_INPUT_NAME)
        return say_usage_error("'a' writes its archive to a file, not to standard output");
    std::string archive = resolve_archive_path(options.archive);
    std::vector<std::string> sources;
    if (!collect_sources(options.names,
                         {options.recurse, options.follow_links, options.files_from,
                          options.null_separated, options.keep_going},
                         &sources))
        return;
    OtherSources others;
    std::vector<MemberLook> members;
    if (!others.list(&sources, options.raw_names, &members)) return;
    // Looked at now so that the run ends before any work; naming the new archive looks again.
    FrontPathKind existing = front_path_kind(archive.c_str());
    if (existing == FRONT_DIRECTORY)
        return say_error(quoted(archive) + ": is a directory" + archive_beside(archive));
    if (existing == FRONT_OTHER)
        return say_error(quoted(archive) + ": " + ARCHIVE_NOT_FILE);

    WriterHandle writer(ulb_writer_new(), ulb_writer_free);
    if (!writer) return say_out_of_memory();
    ulb_writer_set_level(writer.get(), static_cast<int>(options.level));
    ulb_writer_set_method(writer.get(), options.method);
    ulb_writer_set_threads(writer.get(), options.threads);
    ulb_writer_set_names(writer.get(), ULB_NAMES_RAW);  // planned below
    ulb_writer_set_temporary_name_fn(writer.get(), remove_on_signal, nullptr);
    ulb_writer_set_progress_fn(writer.get(), stop_when_interrupted, nullptr);
    // An archive is replaced when it is updated or started anew, and locked from here until
    // the new one takes its name, so that its entries are read as no other update leaves them;
    // one that appears at the name while a new one is made is kept. Nothing is visible before
    // the end, so a refusal below still leaves everything as it was.
    unsigned flags = existing == FRONT_FILE ? ULB_WRITE_REPLACE : 0u;
    if (options.break_links) flags |= ULB_WRITE_BREAK_LINKS;
    if (ulb_writer_open_path(writer.get(), archive.c_str(), flags) != ULB_OK)
        return say_writer_failure(writer.get(), archive);
    std::vector<std::string> old_names;
    bool update = existing == FRONT_FILE && !options.fresh;
    // Counted while the archive is locked, so that the count is of what is replaced.
    std::string dropped;
    if (existing == FRONT_FILE && options.fresh && options.verbose && !options.quiet && !options.json)
        dropped = dropped_by_new(archive);
    // Under --dos-names a made name does not tell which file it was made of: the files are
    // compared with the entries they may be.
    bool compare = update && options.dos_names;
    std::vector<OldFacts> old_facts;
    if (update && !read_old_names(archive, &old_names, compare ? &old_facts : nullptr)) return;
    Unchanged unchanged;
    if (compare) {
        std::vector<bool> is_member(sources.size());
        for (const MemberLook& member : members) is_member[member.source] = true;
        if (!find_unchanged(archive, sources, is_member, old_names, old_facts, &unchanged)) return;
        old_facts = {};
    }

    int rule = options.dos_names ? ULB_NAMES_DOS : options.raw_names ? ULB_NAMES_RAW : ULB_NAMES_CP437;
    std::vector<PlannedEntry> planned;
    if (!plan_entries(&sources, rule, old_names, &planned, members, unchanged.entry_of))
        return say_out_of_memory();
    members.clear();

    // The archive is never stored in itself, as tar does not: -r over the directory that holds
    // it would otherwise take in the old archive whole.
    int error = 0;
    TreeIdentity archive_identity{};
    bool archive_there =
        platform_tree_kind(archive.c_str(), true, &error, &archive_identity) == TREE_FILE;
    std::vector<uint32_t> kept;
    std::unordered_set<std::string> refused_paths;
    for (uint32_t i = 0; i < planned.size(); ++i) {
        PlannedEntry& entry = planned[i];
        TreeIdentity identity{};
        if (archive_there && entry.refusal == ULB_OK && !entry.member &&
            platform_tree_kind(entry.path.c_str(), true, &error, &identity) == TREE_FILE &&
            identity.device == archive_identity.device && identity.inode == archive_identity.inode) {
            say_warning(quoted(entry.path) + ": the archive itself; skipped");
            continue;
        }
        if (entry.unchanged) {
            // The entry it is stays as it is, copied.
        } else if (entry.refusal == ULB_OK) {
            kept.push_back(i);
        } else if (entry.refusal == ULB_E_MEMORY) {
            return say_out_of_memory();
        } else if (refused_paths.insert(entry.path).second) {
            // Every source that cannot be added is named, once, before the run ends.
            std::string line = refused_source_line(entry.refusal, entry.path, entry.system_error,
                                                   options.keep_going);
            if (options.keep_going) {
                say_warning(line);
            } else {
                say_error(line);
            }
        }
    }
    // Without -k nothing is written while any source cannot be added.
    if (!options.keep_going && !refused_paths.empty()) return;
    refused_paths.clear();
    if (compare) {
        for (uint32_t index : kept) {
            if (!unchanged.maybe_older[index].empty())
                warn_maybe_older(planned[index], unchanged.maybe_older[index], old_names);
        }
        unchanged = {};
    }

    UpdatePlan plan = plan_update(old_names, planned, kept);
    for (uint32_t index : plan.repeats_kept) {
        say_warning(quoted(archive) + " holds " + quoted(text_of(old_names[index])) +
                    " more than once: the first is replaced, this one kept");
    }
    size_t held = old_names.size();
    old_names.clear();
    old_names.shrink_to_fit();
    // Every entry would be copied as it is, into the same bytes: the archive is left as it
    // stands, its time and inode too, and the writer's unnamed file goes when it is freed (the
    // lock held until then).
    if (update && plan.appended.empty() && plan.replaced == 0)
        return say_left_as_it_was(archive, options, held);
    // The members in the order they are written, so that each other archive is read once.
    std::vector<uint32_t> order;
    if (update) {
        for (uint32_t becomes : plan.old_becomes) {
            if (becomes != KEEP_OLD) order.push_back(becomes);
        }
    }
    const std::vector<uint32_t>& rest = update ? plan.appended : kept;
    order.insert(order.end(), rest.begin(), rest.end());
    others.expect(order);

    uint64_t total = 0;
    for (uint32_t index : kept) total += planned[index].size;
    Progress progress;
    progress_start(progress, total);
    EntryTable table(options.verbose);
    table.reserve(total, options.method, !kept.empty());
    std::vector<bool> replaces(planned.size());
    for (uint32_t becomes : plan.old_becomes) {
        if (becomes != KEEP_OLD) replaces[becomes] = true;
    }
    std::unique_ptr<UpdateJson> json;
    if (options.json) json = std::make_unique<UpdateJson>(archive, "add");
    bool listing = !options.quiet && !options.json;
    WrittenList list{&planned, &replaces, {}, listing ? &table : nullptr, json.get(), 0, 0, 0, 0, &progress,
                     &others, options.keep_going};
    if (listing) table.print_header();
    ulb_writer_set_written_fn(writer.get(), take_written, &list);
    int status = write_archive(writer.get(), list, archive, update ? &plan : nullptr,
                               update ? plan.appended : kept);
    progress_end(progress);
    unsigned wanted = options.method == ULB_METHOD_STORED ? 1
                      : options.threads == 0           ? ulb_processors()
                                                       : options.threads;
    if (wanted > MAX_THREADS) wanted = MAX_THREADS;
    unsigned started = ulb_writer_threads(writer.get());
    if (wanted > 1 && started < wanted) {
        say_note("could start only " + std::to_string(started) + " of " + std::to_string(wanted) +
                 " coding threads; going on with " +
                 (started == 0 ? std::string("this one") : std::to_string(started)));
    }
    // A member of another archive that failed has been said already.
    if (status != ULB_OK && status != MEMBER_FAILED) say_writer_failure(writer.get(), archive);
    if (json) {
        json->finish({{"written", list.written}, {"replaced", list.replaced}, {"copied", list.copied}});
        return;
    }
    if (status != ULB_OK || options.quiet) return;
    table.print_totals();
    if (list.copied > 0) {
        say_result(std::to_string(list.copied) + (list.copied == 1 ? " entry" : " entries") +
                   " of the archive copied unchanged\n");
    }
    if (!dropped.empty()) say_result(dropped);
}
