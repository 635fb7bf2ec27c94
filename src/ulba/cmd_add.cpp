// a: an archive made from files. Every refusal (a name that does not fit, a source that cannot
// be read, an archive already there) comes before anything is written; the archive appears
// under its name only when it is complete.
#include <cstring>
#include <vector>

#include "codec/lzw.h"
#include "platform/directory_walk.h"
#include "platform/platform.h"
#include "ulb/write/archive_output.h"
#include "ulb/format/status_text.h"
#include "ulba/archive_name.h"
#include "ulba/commands.h"
#include "ulba/entry_plan.h"
#include "ulba/entry_table.h"
#include "ulba/exit_status.h"
#include "ulba/messages.h"
#include "ulba/old_entries.h"
#include "ulba/source_list.h"
#include "ulba/update_plan.h"
#include "ulb/write/write_archive.h"

namespace {

// Arrays of the run, from platform_allocate so that the tests can make any of them fail.
class Arena {
public:
    ~Arena() {
        for (void* block : blocks_) platform_free(block);
    }
    template <typename T>
    T* take(size_t count) {
        // One element at least: a run without files still asks for its arrays.
        void* memory = platform_allocate((count > 0 ? count : 1) * sizeof(T));
        if (memory == nullptr) {
            failed = true;
            return nullptr;
        }
        blocks_.push_back(memory);
        return static_cast<T*>(memory);
    }
    bool failed = false;

private:
    std::vector<void*> blocks_;
};

// "ulba: 'FILE': Entry Name Longer Than 14 Characters", or with the system's reason where the
// system gave one.
void refuse(status_code status, const char* subject, int system_error) {
    if (system_error != 0 && (status == ERR_OPEN_SOURCE || status == ERR_READ_SOURCE ||
                              status == ERR_READ_ARCHIVE || status == ERR_OPEN_ARCHIVE ||
                              status == ERR_WRITE_ARCHIVE)) {
        const char* action = status == ERR_OPEN_SOURCE    ? "cannot open"
                             : status == ERR_READ_SOURCE || status == ERR_READ_ARCHIVE
                                 ? "cannot read"
                             : status == ERR_OPEN_ARCHIVE ? "cannot create"
                                                          : "cannot write";
        say_system_error(action, quoted(subject), system_error);
        return;
    }
    if (status == ERR_MEMORY) {
        say_out_of_memory();
        return;
    }
    const char* message = status_message(status);
    say_error(quoted(subject) + ": " + (message != nullptr ? message : "failed"));
}

bool allocate_slots(Arena& arena, WriteJob& job) {
    uint32_t count = slots_for_threads(job.threads);
    job.slots = arena.take<SegmentSlot>(count);
    job.ring = arena.take<uint8_t>(ring_size_for_threads(job.threads));
    if (job.slots == nullptr || job.ring == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
        auto* blocks = arena.take<SegmentBlock>(SEGMENT_BLOCKS);
        if (blocks == nullptr) return false;
        job.slots[i] = SegmentSlot{};
        job.slots[i].blocks = blocks;
    }
    return true;
}

// One coder per thread, each with its encoders' state, its buffers and the search's work.
bool allocate_coders(Arena& arena, WriteJob& job) {
    job.coders = arena.take<SegmentCoder>(job.threads);
    auto* states = arena.take<CoderState>(job.threads);
    if (job.coders == nullptr || states == nullptr) return false;
    for (unsigned i = 0; i < job.threads; ++i) {
        uint8_t* memory = arena.take<uint8_t>(SEGMENT_CODER_BUFFER_SIZE);
        auto* work = arena.take<WeighedBlock>(cut_work_entries(SEGMENT_LENGTH));
        if (memory == nullptr || work == nullptr) return false;
        job.coders[i] = segment_coder_of(&states[i], memory, work);
    }
    return true;
}

// The table of the entries coded from files; a name that --dos-names made shows the file's
// path beside it.
void list_written(const WriteJob& job, uint32_t copied) {
    std::vector<EntryRow> rows;
    rows.reserve(job.entry_count);
    for (uint32_t i = 0; i < job.entry_count; ++i) {
        const PlannedEntry& planned = job.entries[i];
        const UlbWrittenEntry& written = job.written[i];
        UlbEntry entry{};
        entry.offset = written.offset;
        entry.name_length = static_cast<uint8_t>(planned.stored_length);
        std::memcpy(entry.name, planned.stored, planned.stored_length);
        entry.block_count = written.blocks;
        entry.stored_bytes = written.stored;
        entry.methods = written.methods;
        entry.entry_size = static_cast<uint32_t>(written.size);
        entry.date_time = written.date_time;
        entry.entry_checksum = written.checksum;
        rows.push_back(entry_row(entry, false));
        if (planned.renamed) rows.back().shown = quoted(planned.path) + " -> " + rows.back().shown;
    }
    print_entry_table(rows, false);
    if (copied > 0) {
        say_result(std::to_string(copied) + (copied == 1 ? " entry" : " entries") +
                   " of the archive copied unchanged\n");
    }
}

// "ulba: 'FILE': Entry Name Longer Than 14 Characters; skipped", for -k.
void warn_skipped(const PlannedEntry& entry) {
    std::string reason = entry.system_error != 0 ? platform_error_text(entry.system_error)
                                                 : status_message(entry.refusal);
    say_warning(quoted(entry.path) + ": " + reason + "; skipped");
}

}  // namespace

void run_add(const Options& options) {
    if (options.archive == STANDARD_INPUT_NAME)
        return say_usage_error("'a' writes its archive to a file, not to standard output");
    std::string archive = resolve_archive_path(options.archive);
    std::vector<std::string> sources;
    if (!collect_sources(options.names,
                         {options.recurse, options.follow_links, options.files_from, options.keep_going},
                         &sources))
        return;
    std::vector<char*> files;
    for (const std::string& name : sources) files.push_back(const_cast<char*>(name.c_str()));
    auto count = static_cast<uint32_t>(files.size());

    Arena arena;
    auto* planned = arena.take<PlannedEntry>(count);
    auto* order = arena.take<uint32_t>(count);
    if (arena.failed) return say_out_of_memory();
    const char* bad = nullptr;
    NameRule rule = options.dos_names ? NAMES_DOS : options.raw_names ? NAMES_RAW : NAMES_CP437;
    plan_entries(files.data(), count, rule, planned, order, &bad);
    // The archive is never stored in itself, as tar does not: -r over the directory that holds
    // it would otherwise take in the old archive whole.
    int error = 0;
    FileIdentity archive_identity{};
    bool archive_there =
        platform_tree_kind(archive.c_str(), true, &error, &archive_identity) == TREE_FILE;
    std::vector<uint32_t> kept;
    for (uint32_t i = 0; i < count; ++i) {
        FileIdentity identity{};
        if (archive_there && planned[i].refusal == STATUS_OK &&
            platform_tree_kind(planned[i].path, true, &error, &identity) == TREE_FILE &&
            identity.device == archive_identity.device && identity.inode == archive_identity.inode) {
            say_warning(quoted(planned[i].path) + ": the archive itself; skipped");
            continue;
        }
        if (planned[i].refusal == STATUS_OK) {
            kept.push_back(i);
        } else if (!options.keep_going) {
            // Nothing is written: the first refusal in command order ends the run.
            return refuse(planned[i].refusal, planned[i].path, planned[i].system_error);
        } else {
            warn_skipped(planned[i]);
        }
    }

    // Looked at now so that the run ends before any work; naming the new archive looks again.
    PathKind existing = platform_path_kind(archive.c_str());
    if (existing == PATH_DIRECTORY) return say_error(quoted(archive) + ": is a directory");
    if (existing == PATH_OTHER) return refuse(ERR_ARCHIVE_NOT_FILE, archive.c_str(), 0);
    std::unique_ptr<OldArchive> old;
    if (existing == PATH_FILE && !options.fresh) {
        old = read_old_archive(archive);
        if (!old) return;
    }
    UpdatePlan plan = plan_update(old ? old->entries : std::vector<OldEntry>{}, planned, kept);
    auto entry_count = static_cast<uint32_t>(plan.sources.size());
    auto* entries = arena.take<PlannedEntry>(entry_count);
    if (arena.failed) return say_out_of_memory();
    for (uint32_t k = 0; k < entry_count; ++k) entries[k] = planned[plan.sources[k]];

    WriteJob job{};
    job.entries = entries;
    job.entry_count = entry_count;
    job.method = options.method;
    job.level = options.level;
    job.threads = options.threads;
    if (job.threads == 0) {
        unsigned processors = platform_processor_count();
        job.threads = processors < MAX_CODING_THREADS ? processors : MAX_CODING_THREADS;
    }
    // Stored blocks give the threads nothing to do but hand them back: on the benchmark corpus
    // -m stored ran at 320 MB/s on one thread and 200 MB/s on fifteen.
    if (job.method == CHOOSE_STORED) job.threads = 1;
    // An archive is replaced when it is updated or started anew; one that appears at the name
    // while a new one is made is kept.
    job.replace = existing == PATH_FILE;
    job.archive_path = archive.c_str();
    job.output_buffer = arena.take<uint8_t>(OUTPUT_BUFFER_SIZE);
    job.written = arena.take<UlbWrittenEntry>(entry_count);
    job.changed = arena.take<bool>(entry_count);
    job.old = old.get();
    job.copies = &plan.copies;
    if (old) job.copy_buffer = arena.take<uint8_t>(OUTPUT_BUFFER_SIZE);
    if (arena.failed || !allocate_slots(arena, job) || !allocate_coders(arena, job))
        return say_out_of_memory();
    uint64_t total = 0;
    for (uint32_t i = 0; i < entry_count; ++i) {
        job.changed[i] = false;
        total += entries[i].size;
    }
    Progress progress;
    progress_start(progress, total);
    job.progress = &progress;

    const char* subject = nullptr;
    platform_clear_error();
    unsigned started = 0;
    status_code status = write_archive(job, &subject, &started);
    int system_error = platform_error();
    progress_end(progress);
    if (old) close_old_archive(*old);
    if (job.threads > 1 && started < job.threads) {
        say_note("could start only " + std::to_string(started) + " of " +
                 std::to_string(job.threads) + " coding threads; going on with " +
                 (started == 0 ? std::string("this one") : std::to_string(started)));
    }
    if (status != STATUS_OK) return refuse(status, subject, system_error);
    for (uint32_t i = 0; i < entry_count; ++i) {
        if (job.changed[i]) say_warning(quoted(entries[i].path) + ": changed while it was read");
    }
    if (!options.quiet) list_written(job, plan.copied);
}
