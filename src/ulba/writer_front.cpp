// The start-up sequence of the writer, in the order that the user sees it.
#include "ulba/writer_front.h"

#include <cstring>

#include "codec/lzw.h"
#include "ulbe/console.h"
#include "ulbe/front_end.h"
#include "ulb/status.h"
#include "ulbe/status_text.h"
#include "platform/platform.h"
#include "ulb/archive_output.h"
#include "ulba/entry_plan.h"
#include "ulba/write_archive.h"
#include "ulba/writer_options.h"

// The extractor's rule, on a buffer of the path's own size (ARCHIVE_PATH_ROOM more than the
// path): a Linux path may be far longer than the extractor's 149-character name buffer.
void archive_path_of(char* archive, const char* path) {
    size_t length = std::strlen(path);
    std::memcpy(archive, path, length + 1);
    apply_default_extension(archive, length + ARCHIVE_PATH_ROOM);
}

void print_writer_usage() {
    console_write("usage: ulba [-f] [-m method] [-j threads] [--] archive file...\n");
    console_write("   archive  Archive File to Create (\".ulb\" added when it holds no \".\")\n");
    console_write("   file     Files to Store, Each Under Its Last Path Component\n");
    console_write("   -f  Force (replace an existing archive)\n");
    console_write("   -m  Method of Every Block: auto (the smallest), stored, pairs or lzw\n");
    console_write("   -j  Coding Threads (default: one per processor)\n");
}

// Names what a refusal is about, its control bytes shown as '?' like a listed name's.
static void print_subject(const char* label, const char* text) {
    char shown[256];
    console_write(label);
    while (*text != '\0') {
        size_t n = 0;
        for (; text[n] != '\0' && n < sizeof shown - 1; ++n) {
            auto c = static_cast<unsigned char>(text[n]);
            shown[n] = c < 0x20 || c == 0x7F ? '?' : text[n];
        }
        shown[n] = '\0';
        console_write(shown);
        text += n;
    }
    console_write("\n");
}

[[noreturn]] static void refuse(status_code status, const char* label, const char* subject) {
    if (subject != nullptr) print_subject(label, subject);
    exit_with_status(status);
}

template <typename T>
static T* allocate(size_t count) {
    // One element at least: a run without files still asks for its arrays.
    void* memory = platform_allocate((count > 0 ? count : 1) * sizeof(T));
    if (memory == nullptr) exit_with_status(ERR_MEMORY);
    return static_cast<T*>(memory);
}

static void allocate_slots(WriteJob* job) {
    uint32_t count = slots_for_threads(job->threads);
    job->slots = allocate<BlockSlot>(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* memory = allocate<uint8_t>(SLOT_BUFFER_SIZE);
        job->slots[i] = BlockSlot{};
        job->slots[i].data = memory;
        uint8_t* buffers = memory + MAX_BLOCK_LENGTH;
        job->slots[i].coding = {buffers, buffers + BLOCK_BUFFER_SIZE};
        job->slots[i].verify = {buffers + 2 * BLOCK_BUFFER_SIZE, buffers + 3 * BLOCK_BUFFER_SIZE};
    }
}

void run_writer(int argc, char** argv) {
    stdout_is_terminal = platform_stdout_is_terminal() ? 1 : 0;
    console_write("Ulba 2.01\n");

    WriterOptions options;
    const char* bad;
    if (status_code status = parse_writer_arguments(argc, argv, &options, &bad))
        refuse(status, "  Option: ", bad);
    if (options.help || options.archive == nullptr) {
        print_writer_usage();
        exit_with_status(STATUS_OK);
    }

    char* archive = allocate<char>(std::strlen(options.archive) + ARCHIVE_PATH_ROOM);
    archive_path_of(archive, options.archive);
    PlannedEntry* entries = allocate<PlannedEntry>(options.file_count);
    uint32_t* order = allocate<uint32_t>(options.file_count);
    if (status_code status =
            plan_entries(options.files, options.file_count, entries, order, &bad))
        refuse(status, "  File: ", bad);
    // Looked at now so that the run ends before any work; the rename at the end checks again.
    PathKind existing = platform_path_kind(archive);
    if (existing == PATH_DIRECTORY) refuse(ERR_OPEN_ARCHIVE, "  Archive: ", archive);
    if (existing != PATH_NONE && !options.force) refuse(ERR_ARCHIVE_EXISTS, "  Archive: ", archive);

    WriteJob job{};
    job.entries = entries;
    job.entry_count = options.file_count;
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
    job.archive_path = archive;
    job.temp_path = allocate<char>(temp_path_size(archive));
    job.output_buffer = allocate<uint8_t>(OUTPUT_BUFFER_SIZE);
    allocate_slots(&job);
    job.coders = allocate<CoderState>(job.threads);

    const char* subject;
    status_code status = write_archive(job, &subject);
    if (status == STATUS_OK) exit_with_status(STATUS_OK);
    bool about_archive = subject == archive;
    refuse(status, about_archive ? "  Archive: " : "  File: ", subject);
}
