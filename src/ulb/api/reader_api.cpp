// ulb_reader: the three ways of reading (on one thread, with decoding threads ahead, the
// salvage walk) behind one loop of next, read and skip.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "codec/lzw.h"
#include "platform/threads.h"
#include "ulb/api/public_status.h"
#include "ulb/api/reader_state.h"
#include "ulb/format/dos_datetime.h"
#include "ulb/names/cp437.h"
#include "ulb/names/display_name.h"
#include "ulb/salvage/salvage_window.h"

static_assert(ULB_SIZE_UNKNOWN == STREAM_SIZE_UNKNOWN);

namespace {

// More decoding threads than this gain nothing and only hold block buffers.
constexpr unsigned MAX_THREADS = 256;

unsigned threads_for(unsigned asked) {
    unsigned threads = asked == 0 ? platform_processor_count() : asked;
    return threads < MAX_THREADS ? threads : MAX_THREADS;
}

// Of the threads an extraction may have, those that make files. Four make files as fast as the
// directory lets them be named (on this machine about 30 us a file however many threads try;
// one thread makes them at 0.85 of tar's time, three or four at half of it); each decoding
// thread gives as much as a file-making one on a coded archive, so at most half make files.
unsigned file_threads_for(unsigned threads) {
    constexpr unsigned FILE_THREADS = 4;
    return threads / 2 < FILE_THREADS ? threads / 2 : FILE_THREADS;
}

size_t name_length(const UlbEntry& entry) {
    const void* nul = std::memchr(entry.name, '\0', entry.name_length);
    return nul == nullptr ? entry.name_length
                          : static_cast<size_t>(static_cast<const uint8_t*>(nul) - entry.name);
}

// The public entry's fields that the entry's header gives, into out and its strings.
void fill_header_into(ulb_entry& out, std::string& name, std::string& shown, const UlbEntry& entry,
                      bool selected) {
    out = ulb_entry{};
    out.kind = ULB_KIND_ENTRY;
    out.offset = entry.offset;
    std::memcpy(out.raw_name, entry.name, entry.name_length);
    out.raw_name[entry.name_length] = 0;
    out.raw_name_length = entry.name_length;
    name = cp437_to_utf8(entry.name, name_length(entry));
    shown = display_name(reinterpret_cast<const uint8_t*>(name.data()), name.size(),
                         DISPLAY_ESCAPED);
    out.name = name.c_str();
    out.shown_name = shown.c_str();
    out.selected = selected ? 1 : 0;
    out.valid = -1;
}

}  // namespace

void fill_header(ulb_reader* reader, const UlbEntry& entry, bool selected) {
    // Made for the filter when the entry was read: taken over, not made again.
    while (reader->filtered_count > 0) {
        ulb_reader::Filtered& oldest = reader->filtered[reader->filtered_head];
        reader->filtered_head = (reader->filtered_head + 1) % reader->filtered.size();
        --reader->filtered_count;
        if (oldest.entry.offset != entry.offset) continue;
        std::swap(reader->name, oldest.name);
        std::swap(reader->shown, oldest.shown);
        reader->entry = oldest.entry;
        reader->entry.name = reader->name.c_str();
        reader->entry.shown_name = reader->shown.c_str();
        reader->entry.selected = selected ? 1 : 0;
        return;
    }
    fill_header_into(reader->entry, reader->name, reader->shown, entry, selected);
}

// The fields the trailer gives, and the verdict when the entry was decoded.
void fill_trailer(ulb_reader* reader, const UlbEntry& entry, uint64_t end, int valid) {
    ulb_entry& out = reader->entry;
    out.length = end - entry.offset;
    out.size = entry.entry_size;
    out.stored = entry.stored_bytes;
    out.blocks = entry.block_count;
    out.methods = entry.methods;
    out.dos_date_time = entry.date_time;
    out.date_time = ulb_dos_fields(entry.date_time);
    int64_t moment = 0;
    platform_local_moment_cached(&reader->times, dos_local_time(entry.date_time), &moment);
    out.mtime = moment;
    out.checksum = entry.entry_checksum;
    out.valid = valid;
    if (valid >= 0) {
        out.decoded_size = entry.decoded_bytes;
        out.decoded_checksum = entry.checksum_total;
    }
}

int verdict(const UlbEntry& entry) {
    if (!entry.decoded) return -1;
    return entry_size_matches(entry) && entry_checksum_matches(entry) ? 1 : 0;
}

bool call_filter(void* context, const UlbEntry& entry) {
    auto* reader = static_cast<ulb_reader*>(context);
    if (reader->filter == nullptr) return true;
    // The filter sees the entry's offset and names, as ulb_reader_next will give them; with
    // decoding threads the entry handed out is another, so the filter's view is apart.
    std::vector<ulb_reader::Filtered>& ring = reader->filtered;
    if (reader->filtered_count == ring.size()) {
        // Full: grown, the oldest first again. Reading ahead bounds how many there are.
        std::vector<ulb_reader::Filtered> grown(ring.size() < 16 ? 16 : 2 * ring.size());
        for (size_t i = 0; i < reader->filtered_count; ++i)
            grown[i] = std::move(ring[(reader->filtered_head + i) % ring.size()]);
        ring = std::move(grown);
        reader->filtered_head = 0;
    }
    ulb_reader::Filtered& made = ring[(reader->filtered_head + reader->filtered_count) % ring.size()];
    ++reader->filtered_count;
    fill_header_into(made.entry, made.name, made.shown, entry, true);
    return reader->filter(reader->filter_context, &made.entry) != 0;
}

namespace {

int fail_open(ulb_reader* reader, status_code status, int system_error, const char* what) {
    UlbFault fault{status, 0, system_error, {}};
    std::snprintf(fault.what, sizeof fault.what, "%s", what);
    return reader_stop(reader, fault);
}

// The stream's copy begun with the bytes the reader has taken already (the header, and what its
// buffer holds beyond), and read on past the header's length, so that a stream that ends by
// then has its length known now, as a file has. The rest is copied as the walk reads it.
int spool_stream(ulb_reader* reader) {
    ArchiveInput& input = reader->core.input;
    // One refill has been made, for the header: the buffer holds the stream from its start.
    if (input.file_at != input.end) return fail_open(reader, ERR_ARGUMENT, 0, "");
    reader->stream.reset(new (std::nothrow) StreamSpool);
    if (!reader->stream) return fail_open(reader, ERR_MEMORY, 0, "");
    StreamSpool& stream = *reader->stream;
    if (stream.start(input.source, input.buffer, input.end) != STATUS_OK ||
        (!stream.reaches(uint64_t{reader->core.archive_length} + STREAM_LOOKAHEAD) &&
         stream.failed())) {
        const UlbFault& failure = stream.failure();
        if (failure.status == ERR_READ_ARCHIVE) reader->core.input.error = failure.system_error;
        return reader_stop(reader, failure);
    }
    return ULB_OK;
}

// The walk's window moved on to offset: the progress function told, and asked whether to go on.
bool walk_moved(void* context, uint64_t offset) {
    auto* reader = static_cast<ulb_reader*>(context);
    if (!reader->progress.wanted()) return true;
    return reader->progress.tell(offset, reader->stream ? 0 : reader->core.file_size);
}

int begin_reading(ulb_reader* reader) {
    UlbReader& core = reader->core;
    reader->decoder_memory.reset(new (std::nothrow)
                                     uint8_t[2 * BLOCK_BUFFER_SIZE + LZW_DICTIONARY_SIZE]);
    if (!reader->decoder_memory) return fail_open(reader, ERR_MEMORY, 0, "");
    uint8_t* memory = reader->decoder_memory.get();
    reader->decoder = {memory, memory + BLOCK_BUFFER_SIZE, memory + 2 * BLOCK_BUFFER_SIZE};
    unsigned threads = threads_for(reader->threads);
    if (reader->extracting) {
        reader->file_threads = file_threads_for(threads);
        threads -= reader->file_threads;
    }

    if (reader->salvage) {
        // The walk reads at any offset, and a stream has gone by: it is searched in a copy.
        if (core.input.memory == nullptr && !core.regular) {
            // The copy reads what the system's handle gives; a caller's stream is not copied yet.
            if (core.file == NO_FILE) return fail_open(reader, ERR_ARGUMENT, 0, "salvage of a stream given by its functions");
            if (int status = spool_stream(reader)) return status;
        }
        reader->walk.reset(new (std::nothrow) UlbSalvage);
        if (!reader->walk) return fail_open(reader, ERR_MEMORY, 0, "");
        status_code status;
        if (core.input.memory != nullptr) {
            status = salvage_walk_start_memory(reader->walk.get(), core.input.memory,
                                              core.input.memory_size, reader->decoder);
        } else {
            reader->window.reset(new (std::nothrow) uint8_t[SALVAGE_WINDOW_SIZE]);
            if (!reader->window) return fail_open(reader, ERR_MEMORY, 0, "");
            status = reader->stream
                         ? salvage_walk_start_stream(reader->walk.get(), reader->stream.get(),
                                                    reader->decoder, reader->window.get())
                         : salvage_walk_start(reader->walk.get(), core.input.source,
                                             reader->decoder, reader->window.get());
        }
        if (status != STATUS_OK) return reader_stop(reader, reader->walk->fault);
        // The search tells at each step of its sweep, over memory too; the window whenever it
        // moves on, through entries as through damage. Set whenever the progress function is,
        // before or after the open; its clock keeps the two from telling twice as often.
        reader->walk->progress = &reader->progress;
        reader->walk->window.moved = walk_moved;
        reader->walk->window.moved_context = reader;
        if (threads > 1) {
            try {
                reader->walk_ahead = std::make_unique<SalvageAhead>(*reader->walk, threads, true);
                if (reader->walk_ahead->threads() == 0) reader->walk_ahead.reset();
            } catch (const std::bad_alloc&) {
                reader->walk_ahead.reset();  // the walk reads alone
            }
        }
        reader->threads_started = reader->walk_ahead ? reader->walk_ahead->threads() : 0;
        reader->mode = MODE_SALVAGE;
        return ULB_OK;
    }
    if (core.regular && core.archive_length != core.file_size) {
        UlbFault fault{ERR_ARCHIVE_LENGTH, 0, 0, {}};
        std::snprintf(fault.what, sizeof fault.what,
                      "its length field says %" PRIu32 " bytes, the file has %" PRIu64,
                      core.archive_length, core.file_size);
        return reader_stop(reader, fault);
    }
    // The decoding threads start with the first coded block: an archive of stored blocks
    // gives them nothing to do.
    reader->threads_wanted = threads;
    reader->mode = MODE_DIRECT;
    return ULB_OK;
}

// Blocks in flight per decoding thread. The caller hands blocks out in order, so one block late
// (a slow one, or its thread put off the processor) holds every thread back once the others have
// decoded all that is in flight: t of the corpus took 0.9 of the time with 8 a thread as with 4.
// Extracting holds files' bytes besides, and gained little from more (0.76 of tar's time against
// 0.78): it keeps 4, for its memory.
constexpr unsigned READ_SLOTS_PER_THREAD = 8;
constexpr unsigned EXTRACT_SLOTS_PER_THREAD = 4;

// At an entry boundary, after coded blocks were read on the caller's thread: the walk goes on
// with the decoding threads ahead.
void read_ahead_from_here(ulb_reader* reader) {
    reader->coded_seen = false;
    if (reader->threads_wanted <= 1 || reader->ahead_failed) return;
    if (!reader->ahead) {
        reader->ahead.reset(new (std::nothrow) DecodeAhead);
        if (!reader->ahead || reader->ahead->start(&reader->core, reader->decoder,
                                                   reader->threads_wanted,
                                                   reader->extracting ? EXTRACT_SLOTS_PER_THREAD
                                                                      : READ_SLOTS_PER_THREAD,
                                                   call_filter,
                                                   reader) != STATUS_OK) {
            reader->ahead.reset();  // read on one thread: slower, never wrong
            reader->ahead_failed = true;
            return;
        }
        reader->threads_started = reader->ahead->threads_started();
    } else {
        reader->ahead->resume();
    }
    reader->mode = MODE_AHEAD;
}

int after_open(ulb_reader* reader, status_code status) {
    reader->core_open = true;
    if (status == ERR_OPEN_ARCHIVE) return reader_stop(reader, reader->core.fault);
    // A header cut short is for the salvage walk to report, with the rest of the file.
    if (status != STATUS_OK && !(reader->salvage && status == ERR_READ_ARCHIVE))
        return reader_stop(reader, reader->core.fault);
    reader->position = archive_position(&reader->core);
    int begun;
    try {
        begun = begin_reading(reader);
    } catch (const std::bad_alloc&) {
        return fail_open(reader, ERR_MEMORY, 0, "");
    }
    if (begun == ULB_OK && reader->extracting) return extract_start(reader);
    return begun;
}

bool can_open(const ulb_reader* reader) { return reader != nullptr && reader->mode == MODE_CLOSED && !reader->core_open; }

// The next finding of the salvage walk that the caller sees: an entry or a damaged range.
int next_salvaged(ulb_reader* reader, const ulb_entry** entry) {
    UlbSalvage* walk = reader->walk.get();
    for (;;) {
        UlbFinding& finding = reader->finding;
        reader->has_kept = false;
        bool got = false;
        UlbBoundaryRead read;
        bool has_read = false;
        if (reader->walk_ahead) {
            got = reader->walk_ahead->next(walk, &finding, &reader->kept, &reader->has_kept,
                                           &read, &has_read);
        }
        if (!got) {
            bool found = false;
            status_code status = has_read ? salvage_walk_next_read(walk, read, &finding, &found)
                                          : salvage_walk_next(walk, &finding, &found);
            if (status != STATUS_OK) return reader_stop(reader, walk->fault);
            if (!found) {
                reader->step = STEP_ENDED;
                reader->position = walk->file_size;
                return ULB_END;
            }
        }
        // The length field's word is the reader's archive length and file size, told at once.
        if (finding.kind == FINDING_LENGTH_MISMATCH) continue;
        reader->position = finding.offset + finding.length;
        // The reader may read the entry's bytes again while the walk goes on (ahead of it with
        // threads); a damaged range's are never read.
        if (finding.kind == FINDING_DAMAGED_RANGE)
            reader_keep(reader, KEEP_HANDED, 0, 0);
        else
            reader_keep(reader, KEEP_HANDED, finding.offset, finding.offset + finding.length);
        if (finding.kind == FINDING_DAMAGED_RANGE) {
            reader->entry = ulb_entry{};
            reader->name.clear();
            reader->shown.clear();
            reader->entry.kind = ULB_KIND_DAMAGE;
            reader->entry.offset = finding.offset;
            reader->entry.length = finding.length;
            reader->entry.name = reader->name.c_str();
            reader->entry.shown_name = reader->shown.c_str();
            reader->entry.valid = -1;
            reader->entry.damage = damage_reason_text(finding.reason);
            reader->entry.damage_kind = finding.reason == DAMAGE_CUT_SHORT        ? ULB_DAMAGE_CUT_SHORT
                                        : finding.reason == DAMAGE_ARCHIVE_HEADER ? ULB_DAMAGE_GLUED
                                                                                  : ULB_DAMAGE_NO_ENTRY;
            reader->step = STEP_ENTRY_DONE;
            *entry = &reader->entry;
            return ULB_OK;
        }
        hand_out_salvaged(reader, entry);
        return ULB_OK;
    }
}

}  // namespace

void hand_out_salvaged(ulb_reader* reader, const ulb_entry** entry) {
    const UlbFinding& finding = reader->finding;
    reader->position = finding.offset + finding.length;
    reader->current = finding.entry;
    // Decoded whole to prove it, so the verdict is known now.
    UlbEntry& current = reader->current;
    bool whole = finding.refused_blocks == 0 && finding.kind == FINDING_ENTRY;
    current.decoded = true;
    bool selected = call_filter(reader, current);
    fill_header(reader, current, selected);
    fill_trailer(reader, current, finding.offset + finding.length,
                 whole && entry_size_matches(current) && entry_checksum_matches(current) ? 1 : 0);
    if (finding.kind == FINDING_PARTIAL_ENTRY) {
        // No trailer was found: its fields stay 0, the time too (not 1980's first day).
        reader->entry.partial = 1;
        reader->entry.date_time = ulb_date_time{};
        reader->entry.mtime = 0;
    }
    reader->current_selected = selected;
    reader->kept_block = 0;
    reader->kept_at = reader->has_kept ? reader->kept.bytes : nullptr;
    reader->cursor = {};
    reader->step = STEP_FRESH;
    *entry = &reader->entry;
}

int reader_stop(ulb_reader* reader, const UlbFault& fault) {
    reader->status = public_status(fault.status, fault.system_error);
    reader->step = STEP_STOPPED;
    reader->fault_what = fault.what;
    reader->fault_subject.clear();
    reader->fault = ulb_fault{reader->status, fault.offset, fault.system_error,
                              reader->fault_what.c_str(), nullptr};
    char text[256];
    switch (reader->status) {
        case ULB_E_OPEN:
            std::snprintf(text, sizeof text, "cannot open: %s",
                          fault.system_error != 0 ? platform_error_text(fault.system_error)
                                                  : fault.what);
            break;
        case ULB_E_READ:
            std::snprintf(text, sizeof text, "cannot read at offset %" PRIu64 ": %s",
                          fault.offset, platform_error_text(fault.system_error));
            break;
        case ULB_E_TRUNCATED:
        case ULB_E_FORMAT:
            std::snprintf(text, sizeof text, "damaged at offset %" PRIu64 ": %s", fault.offset,
                          fault.what);
            break;
        case ULB_E_LENGTH:
            std::snprintf(text, sizeof text, "not a ULB archive, or a damaged one: %s", fault.what);
            break;
        default:
            std::snprintf(text, sizeof text, "%s%s%s%s%s", ulb_status_string(reader->status),
                          fault.what[0] != '\0' ? ": " : "", fault.what,
                          fault.system_error != 0 ? ": " : "",
                          fault.system_error != 0 ? platform_error_text(fault.system_error) : "");
            break;
    }
    reader->error_text = text;
    return reader->status;
}

bool reader_tell(ulb_reader* reader) {
    uint64_t size = ulb_reader_file_size(reader);
    if (!reader->progress.wanted() ||
        reader->progress.tell(reader->position, size == ULB_SIZE_UNKNOWN ? 0 : size))
        return true;
    reader_stop(reader, UlbFault{ERR_CANCELED, reader->position, 0, {}});
    return false;
}

void reader_note(ulb_reader* reader, int status, int system_error, const std::string& what,
                 const std::string& subject) {
    reader->fault_what = what;
    reader->fault_subject = subject;
    reader->fault = ulb_fault{status, 0, system_error, reader->fault_what.c_str(),
                              reader->fault_subject.c_str()};
    reader->error_text = subject + ": " + what +
                         (system_error != 0 ? std::string(": ") + platform_error_text(system_error)
                                            : std::string());
}

ulb_reader* ulb_reader_new(void) {
    auto* reader = new (std::nothrow) ulb_reader;
    if (reader != nullptr) reader->fault.what = "";
    return reader;
}

void ulb_reader_free(ulb_reader* reader) {
    if (reader == nullptr) return;
    // The threads first: they read through the handle that closing lets go. Files not yet
    // named never are.
    reader->extract.reset();
    reader->ahead.reset();
    reader->walk_ahead.reset();
    if (reader->core_open) archive_close(&reader->core);
    reader->walk.reset();
    reader->stream.reset();
    delete reader;
}

int ulb_reader_set_threads(ulb_reader* reader, unsigned threads) {
    if (!can_open(reader)) return ULB_E_ARGUMENT;
    reader->threads = threads;
    return ULB_OK;
}

unsigned ulb_reader_threads(const ulb_reader* reader) {
    if (reader == nullptr) return 0;
    unsigned making = reader->extract ? reader->extract->makers.threads_started() : 0;
    // Decoding threads start with the first coded block; until then, the count they will be.
    unsigned decoding = reader->threads_started;
    if (reader->mode == MODE_DIRECT && !reader->ahead && !reader->ahead_failed && reader->threads_wanted > 1)
        decoding = reader->threads_wanted;
    return decoding + making;
}

int ulb_reader_set_salvage(ulb_reader* reader, int on) {
    if (!can_open(reader)) return ULB_E_ARGUMENT;
    reader->salvage = on != 0;
    return ULB_OK;
}

int ulb_reader_set_progress_fn(ulb_reader* reader, ulb_progress_fn fn, void* user) {
    if (reader == nullptr) return ULB_E_ARGUMENT;
    reader->progress.set(fn, user);
    return ULB_OK;
}

int ulb_reader_set_filter(ulb_reader* reader, ulb_filter_fn filter, void* context) {
    if (!can_open(reader)) return ULB_E_ARGUMENT;
    reader->filter = filter;
    reader->filter_context = context;
    return ULB_OK;
}

void ulb_reader_set_temporary_name_fn(ulb_reader* reader, ulb_temporary_name_fn fn,
                                      void* context) {
    if (reader == nullptr) return;
    reader->hook = TemporaryNameHook{fn, context};
}

int ulb_reader_open_path(ulb_reader* reader, const char* path) {
    if (!can_open(reader) || path == nullptr) return ULB_E_ARGUMENT;
    return after_open(reader, archive_open_path(&reader->core, path, ULB_OPEN_STREAMS));
}

int ulb_reader_open_fd(ulb_reader* reader, int fd) {
    if (!can_open(reader) || fd < 0) return ULB_E_ARGUMENT;
    return after_open(reader, archive_open_handle(&reader->core, fd, false));
}

int ulb_reader_open_io(ulb_reader* reader, const ulb_io* io) {
    if (!can_open(reader) || io == nullptr || (io->read_at == nullptr && io->read == nullptr))
        return ULB_E_ARGUMENT;
    reader->io = ByteSource{io->user, io->read_at, io->read_at != nullptr ? nullptr : io->read,
                            io->size};
    return after_open(reader, archive_open_source(&reader->core, reader->io));
}

int ulb_reader_open_memory(ulb_reader* reader, const void* data, size_t size) {
    if (!can_open(reader) || (data == nullptr && size > 0)) return ULB_E_ARGUMENT;
    static const uint8_t nothing = 0;
    return after_open(reader, archive_open_memory(&reader->core,
                                              data != nullptr ? static_cast<const uint8_t*>(data)
                                                              : &nothing,
                                              size));
}

uint32_t ulb_reader_archive_length(const ulb_reader* reader) {
    return reader == nullptr ? 0 : reader->core.archive_length;
}

uint64_t ulb_reader_file_size(const ulb_reader* reader) {
    if (reader == nullptr) return 0;
    if (reader->stream) return reader->stream->known_size();
    return reader->core.regular ? reader->core.file_size : 0;
}

uint64_t ulb_reader_position(const ulb_reader* reader) {
    if (reader == nullptr) return 0;
    return reader->extract ? reader->extract->position : reader->position;
}

int ulb_reader_next(ulb_reader* reader, const ulb_entry** entry) {
    if (reader == nullptr || entry == nullptr) return ULB_E_ARGUMENT;
    if (reader->extract) return extract_next(reader, entry);
    return reader_next(reader, entry);
}

int reader_next(ulb_reader* reader, const ulb_entry** entry) {
    if (reader->step == STEP_STOPPED) return reader->status;
    if (reader->mode == MODE_CLOSED) return ULB_E_ARGUMENT;
    if (reader->step == STEP_ENDED) return ULB_END;
    if (reader->step == STEP_FRESH || reader->step == STEP_DATA) {
        if (int status = reader_skip(reader)) return status;
    }
    seek_forget(reader);
    try {
        if (reader->mode == MODE_SALVAGE) return next_salvaged(reader, entry);
        bool found = false;
        bool selected = true;
        if (reader->mode == MODE_DIRECT && reader->coded_seen) read_ahead_from_here(reader);
        bool parked = false;
        if (reader->mode == MODE_AHEAD) {
            if (reader->ahead->next_entry(&found, &reader->current, &selected, &parked) != STATUS_OK)
                return reader_stop(reader, reader->ahead->fault());
            reader->position = reader->ahead->position();
            // Many entries with nothing to decode: the caller's thread reads alone again.
            if (parked) reader->mode = MODE_DIRECT;
        }
        if (reader->mode == MODE_DIRECT) {
            if (archive_next_entry(&reader->core, &found) != STATUS_OK)
                return reader_stop(reader, reader->core.fault);
            reader->position = archive_position(&reader->core);
            if (found) {
                reader->current = reader->core.entry;
                selected = call_filter(reader, reader->current);
            }
        }
        if (!found) {
            reader->step = STEP_ENDED;
            return ULB_END;
        }
        fill_header(reader, reader->current, selected);
        reader->current_selected = selected;
        reader->step = STEP_FRESH;
        *entry = &reader->entry;
        return reader_tell(reader) ? ULB_OK : reader->status;
    } catch (const std::bad_alloc&) {
        return reader_stop(reader, UlbFault{ERR_MEMORY, 0, 0, {}});
    }
}

// The current entry's next block, decoded; ULB_OK with a size of 0 for a block that decodes to
// no bytes.
static int read_block(ulb_reader* reader, const uint8_t** data, size_t* size) {
    if (reader->step == STEP_STOPPED) return reader->status;
    if (reader->step == STEP_ENTRY_DONE && reader->entry.kind == ULB_KIND_ENTRY) return ULB_END;
    if ((reader->step != STEP_FRESH && reader->step != STEP_DATA) ||
        reader->entry.kind != ULB_KIND_ENTRY)
        return ULB_E_ARGUMENT;
    if (!reader->current_selected) return ULB_E_NOT_SELECTED;
    reader->step = STEP_DATA;
    *size = 0;
    if (reader->mode == MODE_SALVAGE) {
        if (reader->seek_mapped) {
            bool end = false;
            if (int status = seek_read(reader, data, size, &end)) return status;
            if (!end) return ULB_OK;
            reader->step = STEP_ENTRY_DONE;
            return ULB_END;
        }
        if (reader->has_kept) {
            // As a thread decoded them to verify the entry: the same blocks, one a call.
            if (reader->kept_block < reader->kept.blocks) {
                uint16_t length = reader->kept.block_lengths[reader->kept_block++];
                *data = reader->kept_at;
                *size = length;
                reader->kept_at += length;
                return ULB_OK;
            }
            reader->step = STEP_ENTRY_DONE;
            return ULB_END;
        }
        if (reader->cursor.end == 0 &&
            salvage_walk_blocks_begin(reader->walk.get(), reader->finding, &reader->cursor) !=
                STATUS_OK)
            return reader_stop(reader, reader->walk->fault);
        bool found = false;
        uint16_t length = 0;
        if (salvage_walk_blocks_next(reader->walk.get(), &reader->cursor, data, &length, &found) !=
            STATUS_OK)
            return reader_stop(reader, reader->walk->fault);
        if (!found) {
            reader->step = STEP_ENTRY_DONE;
            return ULB_END;
        }
        *size = length;
        return ULB_OK;
    }
    bool end = false;
    if (reader->mode == MODE_AHEAD) {
        uint16_t length = 0;
        if (reader->ahead->next_block(data, &length, &end, &reader->current) != STATUS_OK)
            return reader_stop(reader, reader->ahead->fault());
        reader->position = reader->ahead->position();
        *size = length;
    } else if (reader->seek_mapped) {
        if (int status = seek_read(reader, data, size, &end)) return status;
    } else {
        UlbBlock block;
        bool found = false;
        if (archive_decode_next_block(&reader->core, reader->decoder, &block, &found) != STATUS_OK)
            return reader_stop(reader, reader->core.fault);
        if (found && block.method != METHOD_STORED) reader->coded_seen = true;
        if (!found) {
            if (archive_read_trailer(&reader->core) != STATUS_OK)
                return reader_stop(reader, reader->core.fault);
            reader->current = reader->core.entry;
            end = true;
        } else {
            *data = block.decoded;
            *size = block.decoded_length;
        }
        reader->position = archive_position(&reader->core);
    }
    if (!end) return reader_tell(reader) ? ULB_OK : reader->status;
    fill_trailer(reader, reader->current, reader->position, verdict(reader->current));
    reader->step = STEP_ENTRY_DONE;
    return ULB_END;
}

int reader_read(ulb_reader* reader, const uint8_t** data, size_t* size) {
    // A block that decodes to nothing (a pair block of no data, an LZW stream that ends at
    // once) is no chunk: a chunk has 1 to MAX_BLOCK_LENGTH bytes, so that a size of 0 never
    // reads as an end, and ULB_END alone ends an entry (a partial one after its last block that
    // decodes).
    int status;
    do {
        status = read_block(reader, data, size);
    } while (status == ULB_OK && *size == 0);
    return status;
}

int reader_skip(ulb_reader* reader) {
    if (reader->step == STEP_STOPPED) return reader->status;
    if (reader->step == STEP_ENTRY_DONE) return ULB_OK;
    if (reader->step != STEP_FRESH && reader->step != STEP_DATA) return ULB_E_ARGUMENT;
    if (reader->mode == MODE_SALVAGE) {
        reader->step = STEP_ENTRY_DONE;
        return ULB_OK;
    }
    if (reader->mode == MODE_AHEAD) {
        if (reader->ahead->skip_entry(&reader->current) != STATUS_OK)
            return reader_stop(reader, reader->ahead->fault());
        reader->position = reader->ahead->position();
    } else {
        if (archive_skip_entry(&reader->core) != STATUS_OK)
            return reader_stop(reader, reader->core.fault);
        if (reader->seek_mapped) {
            seek_take_trailer(reader);
        } else {
            reader->current = reader->core.entry;
            reader->position = archive_position(&reader->core);
        }
    }
    // Blocks read before the skip were decoded, the rest not: no verdict either way.
    reader->current.decoded = false;
    fill_trailer(reader, reader->current, reader->position, -1);
    reader->step = STEP_ENTRY_DONE;
    return ULB_OK;
}

int ulb_reader_read(ulb_reader* reader, const void** data, size_t* size) {
    // Extracting on threads, the data goes into files.
    if (reader == nullptr || data == nullptr || size == nullptr || reader->extract)
        return ULB_E_ARGUMENT;
    const uint8_t* bytes = nullptr;
    int status = reader_read(reader, &bytes, size);
    *data = bytes;
    return status;
}

int ulb_reader_skip(ulb_reader* reader) {
    if (reader == nullptr || reader->extract) return ULB_E_ARGUMENT;
    return reader_skip(reader);
}

// Extracting on threads, the reader reads ahead of the caller: what the caller is told is the
// fault of what it was handed, kept apart from the reading's own.
// Without a reader there is nothing to read: both calls say so, as a call out of order would.
static const ulb_fault NO_READER{ULB_E_ARGUMENT, 0, 0, "no reader", nullptr};

const char* ulb_reader_error(const ulb_reader* reader) {
    if (reader == nullptr) return NO_READER.what;
    return reader->extract ? reader->extract->error_text.c_str() : reader->error_text.c_str();
}

const ulb_fault* ulb_reader_fault(const ulb_reader* reader) {
    if (reader == nullptr) return &NO_READER;
    return reader->extract ? &reader->extract->fault : &reader->fault;
}
