// ulb_writer: names checked and planned, bytes cut, coded (on the coding threads), verified and
// written, entries of other archives copied as they are, and the archive named when complete.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/threads.h"
#include "ulb/api/public_status.h"
#include "ulb/api/entry_copy.h"
#include "ulb/format/source_time.h"
#include "ulb/names/cp437.h"
#include "ulb/names/name_planner.h"
#include "ulb/write/archive_output.h"
#include "ulb/write/method_choice.h"
#include "ulb/write/write_pipeline.h"
#include "ulb/write/writer.h"

namespace {

// Builds a ULB archive through a C interface, from bytes, whole files or entries of another
// archive. A writer is configured while new, opened once on a path, descriptor, callback or
// memory, fed one entry at a time and then finished. Names go through the planner, entry bytes
// through the pipeline, and the pipeline writes into the framing, which holds the output. The
// state gates the calls: settings and opens need a new writer, entries and finish an open one. A
// sticky failure stops the pipeline, abandons the output and makes later entry calls return the
// same status.
enum WriterState : uint8_t { WRITER_NEW, WRITER_OPEN, WRITER_FINISHED, WRITER_FAILED };

}  // namespace

struct ulb_writer {
    int level = ULB_DEFAULT_LEVEL;
    MethodChoice method = CHOOSE_AUTO;
    unsigned threads = 1;
    TemporaryNameHook hook{};
    ulb_written_fn written_fn = nullptr;
    void* written_context = nullptr;
    ProgressReport progress;

    WriterState state = WRITER_NEW;
    bool replace = false;
    std::string path;  // for a path, the archive's
    // The pipeline is given the address of this member when it starts, so the writer must stay
    // where it was allocated and the framing must outlive the pipeline's work.
    UlbWriter framing{};
    // Owned here but used by the framing through a plain pointer, so it must not be reset while
    // the archive is open. It stays empty for a memory archive.
    std::unique_ptr<uint8_t[]> output_buffer;
    WritePipeline pipeline;
    NamePlanner planner;
    // Numbers entries from 0 in the order they are begun. Written and copied entries share the
    // counter, so a callback can match a report to its entry.
    uint64_t sequence = 0;

    int status = ULB_OK;
    // Its text pointers refer to fault_what and fault_subject below, so those strings must change
    // together with it, as writer_fail does.
    ulb_fault fault{};
    std::string fault_what;
    std::string fault_subject;
    std::string error_text;

    ulb_written written{};
    std::string written_name;
};

namespace {

constexpr unsigned MAX_THREADS = 256;

// Says what failed, of which file; with sticky the writer takes no further call.
int writer_fail(ulb_writer* writer, int status, int system_error, const std::string& subject,
                const std::string& what, bool sticky) {
    // The strings are stored before the fault is built because it points into them. A later
    // failure overwrites both, so pointers a caller took from an earlier fault do not outlast it.
    writer->fault_subject = subject;
    writer->fault_what = what;
    writer->fault = ulb_fault{status, 0, system_error, writer->fault_what.c_str(),
                              writer->fault_subject.empty() ? nullptr
                                                            : writer->fault_subject.c_str()};
    // The message is built as subject, reason, system error, leaving out what is missing. Subject
    // "a.ulb" and reason "cannot write" give "a.ulb: cannot write", followed by the system's own
    // text if the error is not 0. An empty reason falls back to the status phrase here, while
    // fault.what stays empty.
    std::string text = subject.empty() ? std::string() : subject + ": ";
    text += what.empty() ? ulb_status_string(status) : what;
    if (system_error != 0) text += std::string(": ") + platform_error_text(system_error);
    writer->error_text = text;
    // The pipeline is stopped before the framing is abandoned because it holds a pointer to that
    // framing and writes through it. The saved status is what usable returns from then on.
    if (sticky) {
        writer->status = status;
        writer->state = WRITER_FAILED;
        writer->pipeline.stop();
        framing_abandon(&writer->framing);
    }
    return status;
}

// The caller's progress function said stop: the writer's last call, as a failure is.
int canceled(ulb_writer* writer) {
    return writer_fail(writer, ULB_E_CANCELED, 0, "", "canceled", true);
}

// A failure of the archive itself: its output, or the pipeline's.
int archive_failure(ulb_writer* writer, status_code status) {
    // The output's stored error is consulted for open and write failures alone. Other statuses,
    // such as running out of memory, pass 0 so that an unrelated system error is not added to the
    // message.
    int error = status == ERR_WRITE_ARCHIVE || status == ERR_OPEN_ARCHIVE
                    ? writer->framing.out.error
                    : 0;
    // When replacing, a permission error gets its own wording, since "cannot create" would mislead
    // about an archive that is meant to be there already.
    if (status == ERR_OPEN_ARCHIVE && error == EACCES && writer->replace)
        return writer_fail(writer, ULB_E_OPEN, error, writer->path, "cannot update", true);
    int code = public_status(status, error);
    // For the remaining codes the reason is left empty and writer_fail uses the status phrase, so
    // ERR_MEMORY after the path reads "out of memory".
    const char* what = code == ULB_E_WRITE ? "cannot write" : code == ULB_E_OPEN ? "cannot create" : "";
    return writer_fail(writer, code, error, writer->path, what, true);
}

// Handed to the pipeline as its callback, with the writer as context. It turns the internal record
// and the written sums into the public struct. That struct and its name text live in the writer
// and are reused for the next entry, so a callback that wants to keep them must copy them.
void tell_written(void* context, const EntryRecord& record, const UlbWrittenEntry& entry) {
    auto* writer = static_cast<ulb_writer*>(context);
    if (writer->written_fn == nullptr) return;
    ulb_written& out = writer->written;
    out = ulb_written{};
    out.sequence = record.sequence;
    std::memcpy(out.raw_name, record.name, record.name_length);
    // The terminator goes just past the name, so raw_name must have room for one byte more than
    // the longest name.
    out.raw_name[record.name_length] = 0;
    out.raw_name_length = record.name_length;
    // The readable name ends at the first zero byte, while the raw one keeps its full length. With
    // name_length 5 and a zero at index 3, three characters are converted and raw_name_length is
    // still 5.
    size_t shown = strnlen(reinterpret_cast<const char*>(record.name), record.name_length);
    try {
        writer->written_name = cp437_to_utf8(record.name, shown);
    } catch (const std::bad_alloc&) {
        // Running out of memory for the readable name costs just that text: the entry is still
        // reported, with an empty name and its raw bytes intact.
        writer->written_name.clear();
    }
    out.name = writer->written_name.c_str();
    out.renamed = record.renamed ? 1 : 0;
    out.copied = record.copied ? 1 : 0;
    out.changed = record.changed ? 1 : 0;
    out.offset = entry.offset;
    out.length = entry.length;
    out.size = static_cast<uint32_t>(entry.size);
    out.stored = entry.stored;
    out.blocks = entry.blocks;
    out.methods = entry.methods;
    out.dos_date_time = entry.date_time;
    out.checksum = entry.checksum;
    writer->written_fn(writer->written_context, &out);
}

// The last step of the four open calls, run once the framing is ready. The state becomes open here
// and nowhere else, so a failure on the way leaves no half-open writer.
int start_pipeline(ulb_writer* writer) {
    // Zero asks for one thread per processor. The cap comes after that choice, so it also covers a
    // machine reporting more: 300 becomes 256.
    unsigned threads = writer->threads == 0 ? platform_processor_count() : writer->threads;
    if (threads > MAX_THREADS) threads = MAX_THREADS;
    // Stored blocks give the threads nothing to do but hand them back: on the benchmark corpus
    // -m stored ran at 320 MB/s on one thread and 200 MB/s on fifteen.
    if (writer->method == CHOOSE_STORED) threads = 1;
    WriteSettings settings{writer->method, static_cast<unsigned>(writer->level), threads};
    if (status_code status = writer->pipeline.start(settings, &writer->framing, tell_written, writer))
        return archive_failure(writer, status);
    writer->state = WRITER_OPEN;
    return ULB_OK;
}

// Guards the setters that shape the archive and also the opens. Since start_pipeline reads the
// settings once, a later change would have no effect, so it is refused; the same test stops a
// second open.
bool can_set(const ulb_writer* writer) { return writer != nullptr && writer->state == WRITER_NEW; }

// Returns 0 when the writer may go on. A failed writer repeats the status that ended it, so a
// caller may check just its last call; a new or finished one counts as called out of order.
int usable(const ulb_writer* writer) {
    if (writer == nullptr) return ULB_E_ARGUMENT;
    if (writer->state == WRITER_FAILED) return writer->status;
    if (writer->state != WRITER_OPEN) return ULB_E_ARGUMENT;
    return ULB_OK;
}

// Expects a name already checked and taken by the planner, because it copies length bytes without
// testing them again. A failure here is sticky: the number is spent and the name stays taken.
int begin_planned(ulb_writer* writer, const uint8_t* stored, size_t length, uint32_t date_time,
                  bool renamed) {
    EntryRecord record{};
    record.sequence = writer->sequence++;
    std::memcpy(record.name, stored, length);
    record.name_length = static_cast<uint8_t>(length);
    record.date_time = date_time;
    record.renamed = renamed;
    if (status_code status = writer->pipeline.begin_entry(record))
        return archive_failure(writer, status);
    return ULB_OK;
}

// A name refused: the writer goes on as before.
int refuse_name(ulb_writer* writer, status_code status, const std::string& name) {
    // The empty reason makes the message use the status phrase, giving the refused name followed
    // by, for instance, "entry name is empty".
    return writer_fail(writer, public_status(status, 0), 0, name, "", false);
}

// The last component of a path, slashes at its end not counted ("a/b/" gives "b").
std::string last_component(const char* path) {
    // A path of slashes alone, such as "/", brings end down to 0 and gives an empty string, which
    // is then judged as an entry name like any other.
    size_t end = std::strlen(path);
    while (end > 0 && path[end - 1] == '/') --end;
    size_t start = end;
    while (start > 0 && path[start - 1] != '/') --start;
    return std::string(path + start, end - start);
}

}  // namespace

ulb_writer* ulb_writer_new(void) {
    auto* writer = new (std::nothrow) ulb_writer;
    if (writer == nullptr) return nullptr;
    // Set so that a caller reading the fault before anything has failed finds an empty string
    // instead of a null pointer.
    writer->fault.what = "";
    return writer;
}

void ulb_writer_free(ulb_writer* writer) {
    if (writer == nullptr) return;
    // The pipeline stops first because it uses the framing. An archive still open is then
    // abandoned, and a finished one has its output released, which for a memory archive ends the
    // life of the bytes handed out. A failed writer needs neither step, as its failure already
    // dealt with the output.
    writer->pipeline.stop();
    if (writer->state == WRITER_OPEN) framing_abandon(&writer->framing);
    if (writer->state == WRITER_FINISHED) output_release(&writer->framing.out);
    delete writer;
}

int ulb_writer_set_level(ulb_writer* writer, int level) {
    if (!can_set(writer) || level < ULB_MIN_LEVEL || level > ULB_MAX_LEVEL) return ULB_E_ARGUMENT;
    writer->level = level;
    return ULB_OK;
}

int ulb_writer_set_method(ulb_writer* writer, int method) {
    if (!can_set(writer)) return ULB_E_ARGUMENT;
    switch (method) {
        case ULB_METHOD_AUTO: writer->method = CHOOSE_AUTO; return ULB_OK;
        case ULB_METHOD_STORED: writer->method = CHOOSE_STORED; return ULB_OK;
        case ULB_METHOD_PAIRS: writer->method = CHOOSE_PAIRS; return ULB_OK;
        case ULB_METHOD_LZW: writer->method = CHOOSE_LZW; return ULB_OK;
        // An unknown method is refused and the earlier choice stays in force.
        default: return ULB_E_ARGUMENT;
    }
}

int ulb_writer_set_threads(ulb_writer* writer, unsigned threads) {
    if (!can_set(writer)) return ULB_E_ARGUMENT;
    // Any count is accepted here; 0 and counts over the limit are settled in start_pipeline.
    writer->threads = threads;
    return ULB_OK;
}

unsigned ulb_writer_threads(const ulb_writer* writer) {
    // Reports what the pipeline started, not what was asked for, so it can differ from the set
    // value: the stored method asks for one thread whatever was set.
    return writer == nullptr ? 0 : writer->pipeline.threads_started();
}

int ulb_writer_set_names(ulb_writer* writer, int rule) {
    if (!can_set(writer) || (rule != ULB_NAMES_CP437 && rule != ULB_NAMES_DOS && rule != ULB_NAMES_RAW))
        return ULB_E_ARGUMENT;
    writer->planner.rule = name_rule_of(rule);
    return ULB_OK;
}

void ulb_writer_set_temporary_name_fn(ulb_writer* writer, ulb_temporary_name_fn fn,
                                      void* context) {
    // The hook is read when a path is opened, so setting it later changes nothing for that
    // archive. No state check reports this, and the other kinds of open do not use it.
    if (writer != nullptr) writer->hook = TemporaryNameHook{fn, context};
}

void ulb_writer_set_written_fn(ulb_writer* writer, ulb_written_fn fn, void* context) {
    if (writer == nullptr) return;
    writer->written_fn = fn;
    writer->written_context = context;
}

int ulb_writer_open_path(ulb_writer* writer, const char* path, unsigned flags) {
    // Unknown flag bits are refused rather than ignored, so a caller learns that an option has no
    // effect here.
    if (!can_set(writer) || path == nullptr ||
        (flags & ~(ULB_WRITE_REPLACE | ULB_WRITE_BREAK_LINKS | ULB_WRITE_NO_WAIT)) != 0)
        return ULB_E_ARGUMENT;
    try {
        // The path is copied because failure messages need it long after this call, when the
        // caller's string may be gone.
        writer->path = path;
        writer->replace = (flags & ULB_WRITE_REPLACE) != 0;
        // Looked at now so that a run ends before any work; naming the archive looks again.
        if (!writer->replace && platform_path_kind(path) != PATH_NONE) {
            return writer_fail(writer, platform_path_kind(path) == PATH_DIRECTORY ? ULB_E_IS_DIRECTORY : ULB_E_EXISTS,
                               0, path, platform_path_kind(path) == PATH_DIRECTORY ? "is a directory" : "exists", true);
        }
        writer->output_buffer.reset(new (std::nothrow) uint8_t[OUTPUT_BUFFER_SIZE]);
        if (!writer->output_buffer) return archive_failure(writer, ERR_MEMORY);
        // Clears any leftover system error so that a failure below is not explained by an older,
        // unrelated one.
        platform_clear_error();
        // The last argument is the flag turned round: waiting is the default, and
        // ULB_WRITE_NO_WAIT passes false.
        status_code status = framing_begin(&writer->framing, writer->path.c_str(),
                                              writer->output_buffer.get(), writer->hook,
                                              writer->replace, (flags & ULB_WRITE_BREAK_LINKS) != 0,
                                              (flags & ULB_WRITE_NO_WAIT) == 0);
        switch (status) {
            case STATUS_OK: return start_pipeline(writer);
            case ERR_ARCHIVE_DIRECTORY:
                return writer_fail(writer, ULB_E_IS_DIRECTORY, 0, path, "is a directory", true);
            case ERR_ARCHIVE_NOT_FILE:
                return writer_fail(writer, ULB_E_NOT_FILE, 0, path,
                                   "not a regular file: only a file is replaced", true);
            case ERR_ARCHIVE_LOCKED:
                return writer_fail(writer, ULB_E_LOCKED, 0, path,
                                   "another writer is updating it", true);
            case ERR_ARCHIVE_LINKED: {
                // The link count includes the archive's own name, so 3 links mean "2 other hard
                // links" and 2 mean "1 other hard link". It is read before the framing is
                // abandoned, while the locked file's details are still there.
                unsigned others = writer->framing.out.path.locked.links - 1;
                framing_abandon(&writer->framing);
                return writer_fail(writer, ULB_E_LINKED, 0, path,
                                   "it has " + std::to_string(others) + " other hard link" +
                                       (others == 1 ? "" : "s") +
                                       ", which would keep the old archive",
                                   true);
            }
            default: return archive_failure(writer, status);
        }
    } catch (const std::bad_alloc&) {
        return archive_failure(writer, ERR_MEMORY);
    }
}

int ulb_writer_open_fd(ulb_writer* writer, int fd) {
    if (!can_set(writer) || fd < 0) return ULB_E_ARGUMENT;
    writer->output_buffer.reset(new (std::nothrow) uint8_t[OUTPUT_BUFFER_SIZE]);
    if (!writer->output_buffer) return archive_failure(writer, ERR_MEMORY);
    if (status_code status = framing_begin_fd(&writer->framing, fd, writer->output_buffer.get()))
        return archive_failure(writer, status);
    return start_pipeline(writer);
}

int ulb_writer_open_io(ulb_writer* writer, const ulb_io_out* io) {
    if (!can_set(writer) || io == nullptr || io->write_at == nullptr) return ULB_E_ARGUMENT;
    writer->output_buffer.reset(new (std::nothrow) uint8_t[OUTPUT_BUFFER_SIZE]);
    if (!writer->output_buffer) return archive_failure(writer, ERR_MEMORY);
    // The caller's functions and user pointer are copied out, so the ulb_io_out struct itself need
    // not outlive this call. What user points to must, since the output is written later.
    CallerOutput caller{io->user, io->write_at, io->finish};
    if (status_code status = framing_begin_sink(&writer->framing, caller, writer->output_buffer.get()))
        return archive_failure(writer, status);
    return start_pipeline(writer);
}

int ulb_writer_open_memory(ulb_writer* writer) {
    if (!can_set(writer)) return ULB_E_ARGUMENT;
    // Needs no output buffer, unlike the other opens; the growing archive is kept in the framing's
    // memory output, where ulb_writer_memory finds it.
    if (status_code status = framing_begin_memory(&writer->framing))
        return archive_failure(writer, status);
    return start_pipeline(writer);
}

int ulb_writer_begin_entry(ulb_writer* writer, const char* name, int64_t mtime) {
    if (int status = usable(writer)) return status;
    if (name == nullptr) return ULB_E_ARGUMENT;
    // Entries do not nest: the previous one must be ended before another begins.
    if (writer->pipeline.in_entry()) return ULB_E_ARGUMENT;
    uint8_t stored[MAX_NAME_LENGTH];
    size_t length = 0;
    bool renamed = false;
    try {
        // The name is settled before the pipeline hears of the entry, so a refusal leaves the
        // archive untouched and the caller may try another name. The planner fills stored and
        // length and reports whether the name had to be altered.
        if (status_code status = planner_make(writer->planner, name, stored, &length, &renamed))
            return refuse_name(writer, status, name);
    } catch (const std::bad_alloc&) {
        return archive_failure(writer, ERR_MEMORY);
    }
    return begin_planned(writer, stored, length,
                         dos_date_time_of(platform_local_time(mtime)),
                         renamed);
}

int ulb_writer_begin_entry_raw(ulb_writer* writer, const void* name, size_t length, int64_t mtime) {
    if (int status = usable(writer)) return status;
    if (name == nullptr || writer->pipeline.in_entry()) return ULB_E_ARGUMENT;
    auto* stored = static_cast<const uint8_t*>(name);
    std::string shown(static_cast<const char*>(name), length);
    // The bytes are checked before the planner takes them, so a malformed name does not occupy a
    // place among the taken ones. As they are kept exactly as given, the entry is recorded as not
    // renamed.
    if (status_code status = check_stored_name(stored, length, true))
        return refuse_name(writer, status, shown);
    if (status_code status = planner_take(writer->planner, stored, length))
        return refuse_name(writer, status, shown);
    return begin_planned(writer, stored, length,
                         dos_date_time_of(platform_local_time(mtime)),
                         false);
}

int ulb_writer_write(ulb_writer* writer, const void* data, size_t size) {
    if (int status = usable(writer)) return status;
    // A null pointer is accepted with size 0, so an empty buffer can be written without a special
    // case.
    if (!writer->pipeline.in_entry() || (data == nullptr && size > 0)) return ULB_E_ARGUMENT;
    status_code status = writer->pipeline.write(static_cast<const uint8_t*>(data), size);
    // Going over the limit does not end the writer here, unlike in ulb_writer_add_file: the state
    // stays open and the caller decides what to do next.
    if (status == ERR_ENTRY_TOO_LARGE)
        return writer_fail(writer, ULB_E_TOO_LARGE, 0, "", "an entry holds at most 4 GiB - 1 bytes",
                           false);
    if (status != STATUS_OK) return archive_failure(writer, status);
    return ULB_OK;
}

int ulb_writer_end_entry(ulb_writer* writer) {
    if (int status = usable(writer)) return status;
    if (!writer->pipeline.in_entry()) return ULB_E_ARGUMENT;
    // False means not changed. The caller announced no size in advance, so there is nothing to
    // compare the written bytes with.
    if (status_code status = writer->pipeline.end_entry(false)) return archive_failure(writer, status);
    return ULB_OK;
}

int ulb_writer_set_progress_fn(ulb_writer* writer, ulb_progress_fn fn, void* user) {
    if (writer == nullptr) return ULB_E_ARGUMENT;
    writer->progress.set(fn, user);
    return ULB_OK;
}

// Refusals found before the entry begins, such as a missing file, a directory or a bad name, leave
// the writer usable for the next file. Once begin_planned has succeeded, part of the entry may be
// in the archive, so every failure from there on is sticky.
int ulb_writer_add_file(ulb_writer* writer, const char* path, const char* name) {
    if (int status = usable(writer)) return status;
    if (path == nullptr || writer->pipeline.in_entry()) return ULB_E_ARGUMENT;
    try {
        std::string entry_name = name != nullptr ? std::string(name) : last_component(path);
        FileHandle file = platform_open_read(path);
        if (file == NO_FILE) return writer_fail(writer, ULB_E_OPEN, platform_error(), path, "cannot open", false);
        // Kind, size and time come from the opened handle, not from the path, so they describe the
        // same file that is read below even if the path is given to another one meanwhile.
        SourceInfo info{};
        int refusal = ULB_OK;
        const char* what = "";
        int error = 0;
        if (!platform_source_info(file, &info)) {
            refusal = ULB_E_READ;
            what = "cannot read";
            // Fetched before the file is closed, because closing may replace the system error.
            error = platform_error();
        } else if (info.kind == SOURCE_DIRECTORY) {
            refusal = ULB_E_IS_DIRECTORY;
            what = "is a directory";
        } else if (info.kind != SOURCE_FILE) {
            refusal = ULB_E_NOT_FILE;
            what = "not a regular file";
        } else if (info.size > UINT32_MAX) {
            refusal = ULB_E_TOO_LARGE;
            what = "too large: an entry holds at most 4 GiB - 1 bytes";
        }
        if (refusal != ULB_OK) {
            platform_close(file);
            return writer_fail(writer, refusal, error, path, what, false);
        }
        uint8_t stored[MAX_NAME_LENGTH];
        size_t length = 0;
        bool renamed = false;
        if (status_code status = planner_make(writer->planner, entry_name, stored, &length, &renamed)) {
            platform_close(file);
            return refuse_name(writer, status, path);
        }
        if (int status = begin_planned(writer, stored, length, dos_date_time_of(info.modified), renamed)) {
            platform_close(file);
            // begin_planned has already recorded the fault, so its status is passed on as it is.
            return status;
        }
        uint64_t taken = 0;
        int read_error = 0;
        status_code status = writer->pipeline.write_from(file, &taken, &read_error,
                                                         &writer->progress, info.size);
        platform_close(file);
        if (status == ERR_CANCELED) return canceled(writer);
        if (status == ERR_READ_SOURCE)
            return writer_fail(writer, ULB_E_READ, read_error, path, "cannot read", true);
        if (status == ERR_ENTRY_TOO_LARGE)
            return writer_fail(writer, ULB_E_TOO_LARGE, 0, path,
                               "too large: it grew past 4 GiB - 1 bytes while it was read", true);
        if (status != STATUS_OK) return archive_failure(writer, status);
        // What was read is stored all the same, as tar does; the caller hears of it.
        if (status_code ended = writer->pipeline.end_entry(taken != info.size))
            return archive_failure(writer, ended);
        return ULB_OK;
    } catch (const std::bad_alloc&) {
        return archive_failure(writer, ERR_MEMORY);
    }
}

namespace {

// The entry's bytes into the pipeline, the writer's progress told as they go.
class CopyInto final : public EntryCopyTarget {
public:
    explicit CopyInto(ulb_writer* writer) : writer_(writer) {}
    status_code take(const uint8_t* bytes, size_t count) override {
        return writer_->pipeline.copy(bytes, count);
    }
    bool reached(uint64_t at, uint64_t total) override { return writer_->progress.tell(at, total); }

private:
    // Borrowed, not owned: the target lives on the stack of ulb_writer_copy_entry, within the
    // writer's lifetime.
    ulb_writer* writer_;
};

}  // namespace

int ulb_writer_copy_entry(ulb_writer* writer, ulb_reader* reader) {
    if (int status = usable(writer)) return status;
    if (reader == nullptr || writer->pipeline.in_entry()) return ULB_E_ARGUMENT;
    // The reader's refusal is returned without touching the writer's own fault or state, so the
    // writer can go on with something else.
    if (int status = reader_can_copy(reader)) return status;
    const UlbEntry& header = reader_copy_header(reader);
    EntryRecord record{};
    record.sequence = writer->sequence++;
    std::memcpy(record.name, header.name, header.name_length);
    record.name_length = header.name_length;
    record.copied = true;
    // An archive of another tool may hold a name twice; it is copied as it stands, and its name
    // stays taken for what is written after it.
    planner_take(writer->planner, header.name, header.name_length);
    if (status_code status = writer->pipeline.begin_copy(record)) return archive_failure(writer, status);
    CopyInto target(writer);
    UlbEntry sums_of{};
    status_code target_status = STATUS_OK;
    switch (reader_copy_entry(reader, target, &sums_of, &target_status)) {
        case COPY_DONE: break;
        // The reader's status, system error and text are taken over into the writer, where the
        // caller will look. It is sticky because the entry has begun and cannot be completed.
        case COPY_READER_FAILED: {
            const ulb_fault* fault = ulb_reader_fault(reader);
            return writer_fail(writer, fault->status, fault->system_error, "",
                               ulb_reader_error(reader), true);
        }
        case COPY_TARGET_FAILED: return archive_failure(writer, target_status);
        case COPY_STOPPED: return canceled(writer);
    }
    // The sums come from the entry as the reader copied it, because the coded bytes pass through
    // unchanged. end_copy needs them after the last byte, once the reader has filled them in.
    UlbWrittenEntry sums{};
    sums.size = sums_of.entry_size;
    sums.stored = sums_of.stored_bytes;
    sums.checksum = sums_of.entry_checksum;
    sums.blocks = sums_of.block_count;
    sums.methods = sums_of.methods;
    sums.date_time = sums_of.date_time;
    if (status_code status = writer->pipeline.end_copy(sums)) return archive_failure(writer, status);
    return ULB_OK;
}

int ulb_writer_finish(ulb_writer* writer) {
    if (int status = usable(writer)) return status;
    // An entry not ended may still be written to: the caller ends it, or frees the writer.
    if (writer->pipeline.in_entry()) return ULB_E_ARGUMENT;
    // The pipeline must be done first, since it may still hand coded blocks to the framing;
    // framing_finish then completes the archive.
    if (status_code status = writer->pipeline.finish()) return archive_failure(writer, status);
    platform_clear_error();
    status_code status = framing_finish(&writer->framing);
    if (status == ERR_ARCHIVE_EXISTS) {
        // Here and in the cases below the state is set by hand and writer_fail is called as not
        // sticky. The framing has already been through its finish, so it must not be abandoned a
        // second time, yet later calls must still see the failure.
        writer->state = WRITER_FAILED;
        writer->status = ULB_E_EXISTS;
        return writer_fail(writer, ULB_E_EXISTS, 0, writer->path,
                           "exists (an archive appeared there while this one was made; kept)",
                           false);
    }
    if (status == ERR_ARCHIVE_CHANGED) {
        writer->state = WRITER_FAILED;
        writer->status = ULB_E_CHANGED;
        return writer_fail(writer, ULB_E_CHANGED, 0, writer->path,
                           "it changed while it was updated; this update is dropped, the "
                           "archive kept as it now is",
                           false);
    }
    if (status == ERR_ARCHIVE_NOT_FILE) {
        writer->state = WRITER_FAILED;
        writer->status = ULB_E_NOT_FILE;
        return writer_fail(writer, ULB_E_NOT_FILE, 0, writer->path,
                           "not a regular file: only a file is replaced", false);
    }
    if (status != STATUS_OK) {
        // The output is abandoned already, and nothing is left behind; or the archive has its
        // name and only its directory could not be synced.
        int error = writer->framing.out.error;
        writer->state = WRITER_FAILED;
        writer->status = public_status(status, error);
        // When the archive already bears its name, the message says it was written, so the caller
        // does not take it for lost; the call still returns a failure.
        const char* what =
            writer->framing.out.path.named ? "written, but cannot sync the directory of" : "cannot write";
        return writer_fail(writer, writer->status, error, writer->path, what, false);
    }
    writer->state = WRITER_FINISHED;
    return ULB_OK;
}

// Lends the finished archive without copying it. The bytes belong to the writer and last until
// ulb_writer_free, so a caller who needs them longer copies them first. Other kinds of output and
// unfinished archives are refused.
int ulb_writer_memory(const ulb_writer* writer, const void** data, size_t* size) {
    if (writer == nullptr || data == nullptr || size == nullptr ||
        writer->state != WRITER_FINISHED || writer->framing.out.kind != OUTPUT_MEMORY)
        return ULB_E_ARGUMENT;
    *data = writer->framing.out.memory.data;
    *size = writer->framing.out.memory.size;
    return ULB_OK;
}

// Without a writer there is nothing to write: both calls say so, as a call out of order would.
static const ulb_fault NO_WRITER{ULB_E_ARGUMENT, 0, 0, "no writer", nullptr};

const char* ulb_writer_error(const ulb_writer* writer) {
    // The text is empty until something fails, and a later success does not clear it, so the
    // returned status tells whether a call failed, not this string.
    return writer == nullptr ? NO_WRITER.what : writer->error_text.c_str();
}

const ulb_fault* ulb_writer_fault(const ulb_writer* writer) {
    // Points into the writer, so it is valid until the writer is freed and its contents change
    // with the next failure.
    return writer == nullptr ? &NO_WRITER : &writer->fault;
}
