// a: an archive made from files. Every refusal (a name that does not fit, a source that cannot
// be read, an archive already there) comes before anything is written; the archive appears
// under its name only when it is complete.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "front/platform/directory_walk.h"
#include "front/platform/files.h"
#include "front/platform/process.h"
#include "front/platform/signal_cleanup.h"
#include "ulba/add/entry_plan.h"
#include "ulba/add/source_list.h"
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

// "ulba: 'FILE': Entry Name Longer Than 14 Characters; skipped", for -k.
void warn_skipped(const PlannedEntry& entry) {
    std::string reason = entry.system_error != 0 ? front_error_text(entry.system_error)
                                                 : refusal_text(entry.refusal);
    say_warning(quoted(entry.path) + ": " + reason + "; skipped");
}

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

// The names of the old archive's entries, read through once; nullptr after saying why not.
bool read_old_names(const std::string& path, std::vector<std::string>* names) {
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
    if (existing == FRONT_DIRECTORY) return say_error(quoted(archive) + ": is a directory");
    if (existing == FRONT_OTHER)
        return say_error(quoted(archive) + ": Archive Is Not A Regular File (-f Replaces Only Files)");

    WriterHandle writer(ulb_writer_new(), ulb_writer_free);
    if (!writer) return say_out_of_memory();
    ulb_writer_set_level(writer.get(), static_cast<int>(options.level));
    ulb_writer_set_method(writer.get(), options.method);
    ulb_writer_set_threads(writer.get(), options.threads);
    ulb_writer_set_names(writer.get(), ULB_NAMES_RAW);  // planned below
    ulb_writer_set_temporary_name_fn(writer.get(), remove_on_signal, nullptr);
    // An archive is replaced when it is updated or started anew, and locked from here until
    // the new one takes its name, so that its entries are read as no other update leaves them;
    // one that appears at the name while a new one is made is kept. Nothing is visible before
    // the end, so a refusal below still leaves everything as it was.
    unsigned flags = existing == FRONT_FILE ? ULB_REPLACE : 0u;
    if (options.break_links) flags |= ULB_BREAK_LINKS;
    if (ulb_writer_open_path(writer.get(), archive.c_str(), flags) != ULB_OK)
        return say_writer_failure(writer.get(), archive);
    std::vector<std::string> old_names;
    bool update = existing == FRONT_FILE && !options.fresh;
    if (update && !read_old_names(archive, &old_names)) return;

    int rule = options.dos_names ? ULB_NAMES_DOS : options.raw_names ? ULB_NAMES_RAW : ULB_NAMES_CP437;
    std::vector<PlannedEntry> planned;
    if (!plan_entries(&sources, rule, old_names, &planned, members)) return say_out_of_memory();
    members.clear();

    // The archive is never stored in itself, as tar does not: -r over the directory that holds
    // it would otherwise take in the old archive whole.
    int error = 0;
    TreeIdentity archive_identity{};
    bool archive_there =
        platform_tree_kind(archive.c_str(), true, &error, &archive_identity) == TREE_FILE;
    std::vector<uint32_t> kept;
    for (uint32_t i = 0; i < planned.size(); ++i) {
        PlannedEntry& entry = planned[i];
        TreeIdentity identity{};
        if (archive_there && entry.refusal == ULB_OK && !entry.member &&
            platform_tree_kind(entry.path.c_str(), true, &error, &identity) == TREE_FILE &&
            identity.device == archive_identity.device && identity.inode == archive_identity.inode) {
            say_warning(quoted(entry.path) + ": the archive itself; skipped");
            continue;
        }
        if (entry.refusal == ULB_OK) {
            kept.push_back(i);
        } else if (!options.keep_going) {
            // Nothing is written: the first refusal in command order ends the run.
            return say_refusal(entry.refusal, entry.path, entry.system_error);
        } else {
            warn_skipped(entry);
        }
    }

    UpdatePlan plan = plan_update(old_names, planned, kept);
    for (uint32_t index : plan.repeats_kept) {
        const std::string& stored = old_names[index];
        std::string name(3 * stored.size() + 1, '\0');
        name.resize(ulb_name_to_utf8(name.data(), name.size(), stored.data(), stored.size()));
        say_warning(quoted(archive) + " holds " + quoted(name) +
                    " more than once: the first is replaced, this one kept");
    }
    old_names.clear();
    old_names.shrink_to_fit();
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
    EntryTable table(false);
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
}
