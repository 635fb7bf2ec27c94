// a: an archive made from files. Every refusal (a name that does not fit, a source that cannot
// be read, an archive already there) comes before anything is written; the archive appears
// under its name only when it is complete.
#include <cstring>
#include <vector>

#include "codec/lzw.h"
#include "platform/platform.h"
#include "ulb/archive_output.h"
#include "ulb/status_text.h"
#include "ulba/archive_name.h"
#include "ulba/commands.h"
#include "ulba/entry_plan.h"
#include "ulba/entry_table.h"
#include "ulba/exit_status.h"
#include "ulba/messages.h"
#include "ulba/write_archive.h"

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
                              status == ERR_OPEN_ARCHIVE || status == ERR_WRITE_ARCHIVE)) {
        const char* action = status == ERR_OPEN_SOURCE    ? "cannot open"
                             : status == ERR_READ_SOURCE  ? "cannot read"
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
    job.slots = arena.take<BlockSlot>(count);
    if (job.slots == nullptr) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* memory = arena.take<uint8_t>(SLOT_BUFFER_SIZE);
        if (memory == nullptr) return false;
        job.slots[i] = BlockSlot{};
        job.slots[i].data = memory;
        uint8_t* buffers = memory + MAX_BLOCK_LENGTH;
        job.slots[i].coding = {buffers, buffers + BLOCK_BUFFER_SIZE};
        job.slots[i].verify = {buffers + 2 * BLOCK_BUFFER_SIZE, buffers + 3 * BLOCK_BUFFER_SIZE};
    }
    return true;
}

void list_written(const WriteJob& job) {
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
    }
    print_entry_table(rows, false);
}

}  // namespace

void run_add(const Options& options) {
    if (options.archive == STANDARD_INPUT_NAME)
        return say_usage_error("'a' writes its archive to a file, not to standard output");
    std::string archive = resolve_archive_path(options.archive);
    std::vector<char*> files;
    for (const std::string& name : options.names) files.push_back(const_cast<char*>(name.c_str()));
    auto count = static_cast<uint32_t>(files.size());

    Arena arena;
    auto* entries = arena.take<PlannedEntry>(count);
    auto* order = arena.take<uint32_t>(count);
    if (arena.failed) return say_out_of_memory();
    const char* bad = nullptr;
    if (plan_entries(files.data(), count, options.raw_names ? NAMES_RAW : NAMES_CP437, entries,
                     order, &bad) != STATUS_OK) {
        for (uint32_t i = 0; i < count; ++i) {
            if (entries[i].refusal != STATUS_OK)
                return refuse(entries[i].refusal, entries[i].path, entries[i].system_error);
        }
    }
    // Looked at now so that the run ends before any work; the rename at the end looks again.
    PathKind existing = platform_path_kind(archive.c_str());
    if (existing == PATH_DIRECTORY) return say_error(quoted(archive) + ": is a directory");
    if (existing == PATH_OTHER && options.force)
        return refuse(ERR_ARCHIVE_NOT_FILE, archive.c_str(), 0);
    if (existing != PATH_NONE && !options.force) return refuse(ERR_ARCHIVE_EXISTS, archive.c_str(), 0);

    WriteJob job{};
    job.entries = entries;
    job.entry_count = count;
    job.method = options.method;
    job.threads = options.threads;
    if (job.threads == 0) {
        unsigned processors = platform_processor_count();
        job.threads = processors < MAX_CODING_THREADS ? processors : MAX_CODING_THREADS;
    }
    // Stored blocks give the threads nothing to do but hand them back: on the benchmark corpus
    // -m stored ran at 320 MB/s on one thread and 200 MB/s on fifteen.
    if (job.method == CHOOSE_STORED) job.threads = 1;
    job.replace = options.force;
    job.archive_path = archive.c_str();
    job.output_buffer = arena.take<uint8_t>(OUTPUT_BUFFER_SIZE);
    job.coders = arena.take<CoderState>(job.threads);
    job.written = arena.take<UlbWrittenEntry>(count);
    job.changed = arena.take<bool>(count);
    if (arena.failed || !allocate_slots(arena, job)) return say_out_of_memory();
    for (uint32_t i = 0; i < count; ++i) job.changed[i] = false;

    const char* subject = nullptr;
    platform_clear_error();
    unsigned started = 0;
    status_code status = write_archive(job, &subject, &started);
    if (job.threads > 1 && started < job.threads) {
        say_note("could start only " + std::to_string(started) + " of " +
                 std::to_string(job.threads) + " coding threads; going on with " +
                 (started == 0 ? std::string("this one") : std::to_string(started)));
    }
    if (status != STATUS_OK) return refuse(status, subject, platform_error());
    for (uint32_t i = 0; i < count; ++i) {
        if (job.changed[i]) say_warning(quoted(entries[i].path) + ": changed while it was read");
    }
    if (!options.quiet) list_written(job);
}
