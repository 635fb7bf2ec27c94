#include "ulb/salvage/salvage.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ulb/read/block_decode.h"
#include "ulb/salvage/salvage_entry.h"
#include "ulb/salvage/stream_spool.h"

// A measure moves the probe's window on when it holds fewer bytes than this from an entry's
// start (and the file more); the window takes that and a whole payload at once.
inline constexpr size_t SCAN_MARGIN = 4096;
static_assert(SCAN_MARGIN >= ENTRY_START_SIZE);
static_assert(SALVAGE_PROBE_WINDOW_SIZE >= MAX_BLOCK_LENGTH + SCAN_MARGIN);

const char* damage_reason_text(UlbDamageReason reason) {
    switch (reason) {
        case DAMAGE_NONE: return "no damage";
        case DAMAGE_NO_ENTRY: return "no entry found";
        case DAMAGE_CUT_SHORT: return "an entry that runs past the end of the file";
        case DAMAGE_ARCHIVE_HEADER: return "the header of another archive";
    }
    return "unknown damage";
}

// Records the failure and hands the status back, so a caller can return it in one statement. It
// leaves step alone: a failure ends the walk only where the caller also sets SALVAGE_STOPPED. The
// attribute's 5 and 6 are the positions of what and of the first variable argument, which lets the
// compiler check the format.
[[gnu::format(printf, 5, 6)]] static status_code fail(UlbSalvage* salvage, status_code status,
                                                     uint64_t offset, int system_error,
                                                     const char* what, ...) {
    UlbFault& fault = salvage->fault;
    fault.status = status;
    fault.offset = offset;
    fault.system_error = system_error;
    va_list arguments;
    va_start(arguments, what);
    std::vsnprintf(fault.what, sizeof fault.what, what, arguments);
    va_end(arguments);
    return status;
}

// A read failed, or the file held fewer bytes than its size said: the walk cannot go on.
static status_code read_failed(UlbSalvage* salvage) {
    salvage->step = SALVAGE_STOPPED;
    const SalvageWindow& window = salvage->window;
    if (window.error == WINDOW_STREAM_FAILED) {
        salvage->fault = window.stream->failure();
        return salvage->fault.status;
    }
    if (window.error == WINDOW_CANCELED)
        return fail(salvage, ERR_CANCELED, window.error_offset, 0, "%s", "");
    if (window.error != 0)
        return fail(salvage, ERR_READ_ARCHIVE, window.error_offset, window.error, "a read failed");
    return fail(salvage, ERR_READ_ARCHIVE, window.error_offset, 0,
                "the file is shorter than its size said");
}

static status_code read_header(UlbSalvage* salvage) {
    uint8_t header[ARCHIVE_HEADER_SIZE];
    SalvageWindow& window = salvage->window;
    if (!window_copy(window, 0, header, sizeof header, true)) {
        if (window.error != 0) return read_failed(salvage);
        return fail(salvage, ERR_READ_ARCHIVE, 0, 0, "the archive ends inside its 4-byte header");
    }
    salvage->archive_length = load_le32(header);
    // A length that matches is never told, so the walk stands at its first boundary already.
    // A stream is read far enough to tell.
    salvage->length_told = window_reaches(window, salvage->archive_length) &&
                           !window_reaches(window, uint64_t{salvage->archive_length} + 1);
    if (window.error != 0) return read_failed(salvage);
    salvage->file_size = window.file_size;
    salvage->at = ARCHIVE_HEADER_SIZE;
    salvage->step = SALVAGE_WALKING;
    return STATUS_OK;
}

static status_code start_over(UlbSalvage* salvage, const ByteSource& source,
                              const UlbDecoder& decoder, uint8_t* window) {
    if (source.read_at == nullptr || source.size < 0)
        return fail(salvage, ERR_OPEN_ARCHIVE, 0, 0, "it cannot be read at any offset");
    salvage->file_size = static_cast<uint64_t>(source.size);
    salvage->decoder = decoder;
    window_start(salvage->window, source, salvage->file_size, window);
    return read_header(salvage);
}

status_code salvage_walk_start(UlbSalvage* salvage, const ByteSource& source,
                              const UlbDecoder& decoder, uint8_t* window) {
    *salvage = UlbSalvage{};
    salvage->step = SALVAGE_STOPPED;
    return start_over(salvage, source, decoder, window);
}

status_code salvage_walk_start_file(UlbSalvage* salvage, FileHandle file, const UlbDecoder& decoder,
                                   uint8_t* window) {
    *salvage = UlbSalvage{};
    salvage->step = SALVAGE_STOPPED;
    SourceInfo info;
    if (!platform_source_info(file, &info))
        return fail(salvage, ERR_READ_ARCHIVE, 0, platform_error(), "its size cannot be told");
    if (info.kind != SOURCE_FILE && info.kind != SOURCE_DEVICE)
        return fail(salvage, ERR_OPEN_ARCHIVE, 0, 0, "it is not a regular file");
    salvage->file = FileSource{file, 0};
    return start_over(salvage, file_source_at(&salvage->file, static_cast<int64_t>(info.size)),
                      decoder, window);
}

status_code salvage_walk_start_stream(UlbSalvage* salvage, StreamSpool* stream,
                                     const UlbDecoder& decoder, uint8_t* window) {
    *salvage = UlbSalvage{};
    salvage->step = SALVAGE_STOPPED;
    salvage->decoder = decoder;
    window_start_stream(salvage->window, stream, window);
    salvage->file_size = salvage->window.file_size;
    return read_header(salvage);
}

status_code salvage_walk_start_memory(UlbSalvage* salvage, const uint8_t* data, uint64_t size,
                                     const UlbDecoder& decoder) {
    *salvage = UlbSalvage{};
    salvage->step = SALVAGE_STOPPED;
    salvage->file_size = size;
    salvage->memory = data;
    salvage->decoder = decoder;
    window_start_memory(salvage->window, data, size);
    return read_header(salvage);
}

// The first offset in [from, limit) where an entry under the search rules is whole and
// verifies, left decoded in *found; *hit is false when there is none. The entry itself may
// reach past limit.
static status_code search(UlbSalvage* salvage, uint64_t from, uint64_t limit,
                          SalvagedEntry* found, bool* hit) {
    status_code status = salvage_search(salvage->search, salvage->window, salvage->decoder, from,
                                        limit, found, hit, salvage->progress);
    if (status == ERR_READ_ARCHIVE) return read_failed(salvage);
    if (status == ERR_CANCELED) {
        salvage->step = SALVAGE_STOPPED;
        return fail(salvage, status, from, 0, "the search was stopped");
    }
    if (status != STATUS_OK) {
        salvage->step = SALVAGE_STOPPED;
        return fail(salvage, status, from, 0, "no memory for the search");
    }
    return STATUS_OK;
}

// The memset leaves reason at DAMAGE_NONE and archive_length at 0. A partial entry has no trailer
// to count, so its length stops at blocks_end: from offset 100 with blocks_end 900 it is 800.
static void entry_finding(UlbFinding* finding, UlbFindingKind kind, const SalvagedEntry& found) {
    std::memset(finding, 0, sizeof *finding);
    finding->kind = kind;
    finding->offset = found.entry.offset;
    finding->length = (kind == FINDING_PARTIAL_ENTRY ? found.blocks_end : found.end) -
                      found.entry.offset;
    finding->entry = found.entry;
    finding->refused_blocks = found.refused_blocks;
    finding->blocks_end = found.blocks_end;
}

static void range_finding(UlbFinding* finding, uint64_t offset, uint64_t end,
                          UlbDamageReason reason) {
    // Leaves entry, refused_blocks and blocks_end zero, which is why is_entry must be asked before
    // they are used.
    std::memset(finding, 0, sizeof *finding);
    finding->kind = FINDING_DAMAGED_RANGE;
    finding->offset = offset;
    finding->length = end - offset;
    finding->reason = reason;
}

// Four bytes right before an entry found by a search, holding a length that an archive
// beginning there with that entry could have: what `cat a.ulb b.ulb` leaves between the two.
static bool reads_as_archive_header(UlbSalvage* salvage, uint64_t offset,
                                    const SalvagedEntry& next) {
    if (next.entry.offset - offset != ARCHIVE_HEADER_SIZE) return false;
    uint8_t header[ARCHIVE_HEADER_SIZE];
    if (!window_copy(salvage->window, offset, header, sizeof header, false)) return false;
    uint64_t length = load_le32(header);
    return length >= ARCHIVE_HEADER_SIZE + (next.end - next.entry.offset) &&
           window_reaches(salvage->window, offset + length);
}

// There is no bounds check: pending has two slots, queue_range_then fills at most two, and
// next_finding gets that far only with the queue empty.
static UlbFinding* add_pending(UlbSalvage* salvage) {
    return &salvage->pending[salvage->pending_count++];
}

// The bytes from offset up to the entry a search found (or to the end of the file, without
// one) as a damaged range, queued, and the entry after it; the walk goes on after them.
// cut_short: what began at offset ran past the end of the file.
static void queue_range_then(UlbSalvage* salvage, uint64_t offset, const SalvagedEntry* next,
                             bool cut_short) {
    if (next == nullptr) {
        // The search found none up to the end of the file, so its size is known, a stream's too.
        const uint64_t file_size = salvage->window.file_size;
        if (offset < file_size)
            range_finding(add_pending(salvage), offset, file_size,
                          cut_short ? DAMAGE_CUT_SHORT : DAMAGE_NO_ENTRY);
        salvage->at = file_size;
        return;
    }
    if (next->entry.offset > offset)
        range_finding(add_pending(salvage), offset, next->entry.offset,
                      reads_as_archive_header(salvage, offset, *next) ? DAMAGE_ARCHIVE_HEADER
                                                                      : DAMAGE_NO_ENTRY);
    entry_finding(add_pending(salvage), FINDING_ENTRY, *next);
    salvage->at = next->end;
}

static void take_pending(UlbSalvage* salvage, UlbFinding* finding) {
    *finding = salvage->pending[salvage->pending_taken++];
    // Both counters go back to 0 only once the queue is empty, so pending_count stays above 0
    // while a finding waits and the slots are then filled from the start again.
    if (salvage->pending_taken == salvage->pending_count)
        salvage->pending_count = salvage->pending_taken = 0;
}

// What a stream's copy keeps for the walk while it goes from finding to finding: from the first
// finding it has yet to give on (the one it gives now is the reader's to keep).
static void keep_walk(UlbSalvage* salvage) {
    StreamSpool* stream = salvage->window.stream;
    if (stream == nullptr) return;
    uint64_t from = salvage->pending_count > 0 ? salvage->pending[salvage->pending_taken].offset
                                               : salvage->at;
    stream->keep(KEEP_WALK, from, STREAM_SIZE_UNKNOWN);
    stream->keep(KEEP_HERE, 0, 0);
    stream->keep(KEEP_SEARCH, 0, 0);
}

// Before a search from from: the walk keeps only the entry at the boundary, begin to end (for
// the finding it may be), and the search keeps what it sweeps, from its oldest candidate on.
static void hand_to_search(UlbSalvage* salvage, uint64_t begin, uint64_t end, uint64_t from) {
    StreamSpool* stream = salvage->window.stream;
    if (stream == nullptr) return;
    stream->keep(KEEP_SEARCH, from, STREAM_SIZE_UNKNOWN);
    stream->keep(KEEP_HERE, begin, end);
    stream->keep(KEEP_WALK, 0, 0);
}

// An entry at the boundary whose structure is whole but whose bytes fail: a damaged entry,
// ended early by an entry that verifies beginning in its trailer.
static status_code damaged_entry(UlbSalvage* salvage, const SalvagedEntry& here,
                                 UlbFinding* finding) {
    SalvagedEntry next;
    bool hit;
    uint64_t trailer = here.blocks_end + BLOCK_STORED_LENGTH_SIZE;
    hand_to_search(salvage, here.entry.offset, here.end, trailer);
    if (status_code status = search(salvage, trailer, here.end, &next, &hit)) return status;
    entry_finding(finding, FINDING_DAMAGED_ENTRY, here);
    salvage->at = here.end;
    if (hit) {
        finding->length = next.entry.offset - here.entry.offset;
        queue_range_then(salvage, next.entry.offset, &next, false);
    }
    return STATUS_OK;
}

// The step of salvage_walk_next, with the entry at the boundary as read already when read is
// not nullptr (and of this boundary).
static status_code next_finding(UlbSalvage* salvage, const UlbBoundaryRead* read,
                                UlbFinding* finding, bool* found) {
    *found = false;
    if (salvage->step == SALVAGE_STOPPED) return salvage->fault.status;
    salvage->window.error = 0;
    keep_walk(salvage);
    if (salvage->pending_count > 0) {
        take_pending(salvage, finding);
        *found = true;
        return STATUS_OK;
    }
    if (!salvage->length_told) {
        salvage->length_told = true;
        if (salvage->archive_length != salvage->file_size) {
            std::memset(finding, 0, sizeof *finding);
            finding->kind = FINDING_LENGTH_MISMATCH;
            finding->length = salvage->window.file_size;
            finding->archive_length = salvage->archive_length;
            *found = true;
            return STATUS_OK;
        }
    }
    if (salvage->search_at) {
        // After a seek to a partial entry, what the walk would have found after it: the search
        // from its break on finds the same first entry that verifies as the one from its start did,
        // since none begins among its blocks.
        salvage->search_at = false;
        SalvagedEntry next;
        bool hit;
        hand_to_search(salvage, salvage->at, salvage->at, salvage->at);
        if (status_code status =
                search(salvage, salvage->at, salvage->window.file_size, &next, &hit))
            return status;
        queue_range_then(salvage, salvage->at, hit ? &next : nullptr, salvage->search_cut_short);
        if (salvage->pending_count > 0) {
            take_pending(salvage, finding);
            *found = true;
            return STATUS_OK;
        }
    }
    uint64_t at = salvage->at;
    if (salvage->step == SALVAGE_DONE || !window_reaches(salvage->window, at + 1)) {
        if (salvage->window.error != 0) return read_failed(salvage);
        salvage->file_size = salvage->window.file_size;
        salvage->step = SALVAGE_DONE;
        return STATUS_OK;
    }
    *found = true;

    SalvagedEntry here;
    EntryShape shape;
    if (read != nullptr && read->offset == at) {
        here = read->entry;
        shape = read->shape;
    } else if (decode_entry(salvage->window, at, RULES_CONTAINER, salvage->decoder, nullptr,
                            nullptr, &shape, &here)) {
        return read_failed(salvage);
    }
    if (shape == SHAPE_WHOLE && entry_verifies(here)) {
        entry_finding(finding, FINDING_ENTRY, here);
        salvage->at = here.end;
        return STATUS_OK;
    }
    // An entry without blocks proves nothing by its structure: failing, it is no entry.
    if (shape == SHAPE_WHOLE && here.entry.block_count > 0)
        return damaged_entry(salvage, here, finding);

    // The structure breaks here; what it held up to the break is partial if a block decodes.
    bool partial = shape != SHAPE_WHOLE && here.entry.block_count > here.refused_blocks;
    SalvagedEntry next;
    bool hit;
    hand_to_search(salvage, at, partial ? here.blocks_end : at, at + 1);
    if (status_code status = search(salvage, at + 1, salvage->window.file_size, &next, &hit))
        return status;
    bool cut_short = shape == SHAPE_CUT_SHORT;
    if (partial && (!hit || next.entry.offset >= here.blocks_end)) {
        entry_finding(finding, FINDING_PARTIAL_ENTRY, here);
        queue_range_then(salvage, here.blocks_end, hit ? &next : nullptr, cut_short);
        return STATUS_OK;
    }
    queue_range_then(salvage, at, hit ? &next : nullptr, cut_short);
    take_pending(salvage, finding);
    return STATUS_OK;
}

status_code salvage_walk_next(UlbSalvage* salvage, UlbFinding* finding, bool* found) {
    return next_finding(salvage, nullptr, finding, found);
}

status_code salvage_walk_next_read(UlbSalvage* salvage, const UlbBoundaryRead& read,
                                  UlbFinding* finding, bool* found) {
    return next_finding(salvage, &read, finding, found);
}

static bool is_entry(const UlbFinding& finding) {
    return finding.kind == FINDING_ENTRY || finding.kind == FINDING_DAMAGED_ENTRY ||
           finding.kind == FINDING_PARTIAL_ENTRY;
}

static status_code no_longer_as_found(UlbSalvage* salvage, uint64_t offset) {
    const SalvageWindow& window = salvage->window;
    if (window.error == WINDOW_STREAM_FAILED) {
        salvage->fault = window.stream->failure();
        return salvage->fault.status;
    }
    if (window.error == WINDOW_CANCELED)
        return fail(salvage, ERR_CANCELED, window.error_offset, 0, "%s", "");
    if (window.error != 0)
        return fail(salvage, ERR_READ_ARCHIVE, window.error_offset, window.error, "a read failed");
    return fail(salvage, ERR_FORMAT, offset, 0, "the entry no longer reads as it was found");
}

status_code salvage_walk_decode(UlbSalvage* salvage, const UlbFinding& finding, UlbSink sink,
                               void* context, const BlockLog* log) {
    if (!is_entry(finding))
        return fail(salvage, ERR_FORMAT, finding.offset, 0, "no entry was found there");
    salvage->window.error = 0;
    SalvagedEntry again;
    EntryShape shape;
    status_code status = decode_entry(salvage->window, finding.offset, RULES_CONTAINER,
                                      salvage->decoder, sink, context, &shape, &again, log);
    if (status == ERR_READ_ARCHIVE && (salvage->window.error == WINDOW_STREAM_FAILED ||
                                       salvage->window.error == WINDOW_CANCELED))
        return no_longer_as_found(salvage, finding.offset);
    if (status == ERR_READ_ARCHIVE && salvage->window.error != 0)
        return fail(salvage, status, salvage->window.error_offset, salvage->window.error,
                    "a read failed");
    if (status != STATUS_OK) return status;
    const UlbEntry& entry = again.entry;
    bool whole = finding.kind != FINDING_PARTIAL_ENTRY;
    if ((shape == SHAPE_WHOLE) != whole || again.blocks_end != finding.blocks_end ||
        entry.decoded_bytes != finding.entry.decoded_bytes ||
        entry.checksum_total != finding.entry.checksum_total)
        return fail(salvage, ERR_FORMAT, finding.offset, 0,
                    "the entry no longer reads as it was found");
    return STATUS_OK;
}

status_code salvage_walk_blocks_begin(UlbSalvage* salvage, const UlbFinding& finding,
                                     UlbSalvageCursor* cursor) {
    if (!is_entry(finding))
        return fail(salvage, ERR_FORMAT, finding.offset, 0, "no entry was found there");
    cursor->at = finding.offset + ENTRY_NAME_LENGTH_SIZE + finding.entry.name_length;
    cursor->end = finding.blocks_end;
    cursor->terminated = finding.kind != FINDING_PARTIAL_ENTRY;
    return STATUS_OK;
}

status_code salvage_walk_blocks_next(UlbSalvage* salvage, UlbSalvageCursor* cursor,
                                    const uint8_t** data, uint16_t* length, bool* found) {
    *found = false;
    SalvageWindow& window = salvage->window;
    window.error = 0;
    for (;;) {
        uint8_t header[BLOCK_HEADER_SIZE];
        if (cursor->at == cursor->end) {
            if (!cursor->terminated) return STATUS_OK;
            if (!window_copy(window, cursor->at, header, BLOCK_STORED_LENGTH_SIZE, true) ||
                load_le16(header) != 0)
                return no_longer_as_found(salvage, cursor->at);
            return STATUS_OK;
        }
        if (cursor->at + BLOCK_HEADER_SIZE > cursor->end ||
            !window_copy(window, cursor->at, header, sizeof header, true))
            return no_longer_as_found(salvage, cursor->at);
        uint16_t stored_length = load_le16(header);
        uint8_t method = header[BLOCK_STORED_LENGTH_SIZE];
        uint64_t payload = cursor->at + BLOCK_HEADER_SIZE;
        if (stored_length == 0 || stored_length > MAX_BLOCK_LENGTH || method > METHOD_LZW ||
            payload + stored_length > cursor->end ||
            !window_copy(window, payload, payload_buffer_for(salvage->decoder, method),
                         stored_length, true))
            return no_longer_as_found(salvage, cursor->at);
        cursor->at = payload + stored_length;
        uint16_t decoded;
        if (decode_block(salvage->decoder, method, stored_length, MAX_BLOCK_LENGTH,
                             &decoded) != STATUS_OK)
            continue;  // left out, as the walk left it out when it counted the entry's bytes
        *data = salvage->decoder.out_block;
        *length = decoded;
        *found = true;
        return STATUS_OK;
    }
}

bool salvage_walk_boundary(const UlbSalvage* salvage, uint64_t* at) {
    *at = salvage->at;
    return salvage->step == SALVAGE_WALKING && salvage->length_told &&
           salvage->pending_count == 0 && !salvage->search_at &&
           salvage->at < salvage->window.file_size;
}

void salvage_walk_start_beside(UlbSalvage* seeker, const UlbSalvage& walk,
                               const UlbDecoder& decoder, uint8_t* window) {
    *seeker = UlbSalvage{};
    seeker->step = SALVAGE_STOPPED;  // until a seek
    seeker->file_size = walk.file_size;
    seeker->memory = walk.memory;
    seeker->archive_length = walk.archive_length;
    seeker->decoder = decoder;
    seeker->length_told = true;
    if (walk.memory != nullptr) {
        window_start_memory(seeker->window, walk.memory, walk.file_size);
    } else {
        // An entry is read through it once and then its blocks one at a time, as they are
        // asked for: a probe's window, not the walk's megabyte at every seek.
        window_start(seeker->window, walk.window.source, walk.file_size, window,
                     SALVAGE_PROBE_WINDOW_SIZE);
    }
}

status_code salvage_walk_seek(UlbSalvage* seeker, uint64_t offset, const BlockLog& log,
                              UlbFinding* finding, bool* found) {
    *found = false;
    seeker->step = SALVAGE_WALKING;
    seeker->pending_count = seeker->pending_taken = 0;
    seeker->search_at = false;
    seeker->search.reset();  // a search never goes back, and a seek may
    seeker->window.error = 0;
    seeker->fault = UlbFault{};
    seeker->at = offset;
    if (offset < ARCHIVE_HEADER_SIZE || offset >= seeker->file_size) return STATUS_OK;
    SalvagedEntry here;
    EntryShape shape;
    if (status_code status = decode_entry(seeker->window, offset, RULES_CONTAINER,
                                          seeker->decoder, nullptr, nullptr, &shape, &here, &log)) {
        if (status == ERR_READ_ARCHIVE) return read_failed(seeker);
        seeker->step = SALVAGE_STOPPED;
        return fail(seeker, status, offset, 0, "%s", "");
    }
    // As next_finding takes the entry at a boundary.
    if (shape == SHAPE_WHOLE && entry_verifies(here)) {
        entry_finding(finding, FINDING_ENTRY, here);
        seeker->at = here.end;
        *found = true;
        return STATUS_OK;
    }
    if (shape == SHAPE_WHOLE && here.entry.block_count > 0) {
        if (status_code status = damaged_entry(seeker, here, finding)) return status;
        *found = true;
        return STATUS_OK;
    }
    if (shape == SHAPE_WHOLE || here.entry.block_count == here.refused_blocks) return STATUS_OK;
    // The walk's search from the next byte would find the same first entry that verifies; only
    // whether it begins among the blocks tells a partial entry from a damaged range, so the
    // search goes no further than they do here, and on from them once the walk follows.
    SalvagedEntry next;
    bool hit;
    if (status_code status = search(seeker, offset + 1, here.blocks_end, &next, &hit))
        return status;
    if (hit) return STATUS_OK;
    entry_finding(finding, FINDING_PARTIAL_ENTRY, here);
    seeker->at = here.blocks_end;
    seeker->search_at = true;
    seeker->search_cut_short = shape == SHAPE_CUT_SHORT;
    *found = true;
    return STATUS_OK;
}

void salvage_walk_go_on_as(UlbSalvage* walk, UlbSalvage* seeker) {
    walk->step = seeker->step;
    walk->length_told = true;
    walk->at = seeker->at;
    for (uint8_t i = 0; i < seeker->pending_count; ++i) walk->pending[i] = seeker->pending[i];
    walk->pending_count = seeker->pending_count;
    walk->pending_taken = seeker->pending_taken;
    walk->search_at = seeker->search_at;
    walk->search_cut_short = seeker->search_cut_short;
    walk->window.error = 0;
    walk->search.swap(seeker->search);
}

status_code salvage_walk_block_at(UlbSalvage* seeker, uint64_t header, uint16_t stored_length,
                                  uint8_t method, uint16_t expected, const uint8_t** data) {
    SalvageWindow& window = seeker->window;
    window.error = 0;
    uint8_t fields[BLOCK_HEADER_SIZE];
    if (!window_copy(window, header, fields, sizeof fields, true) ||
        load_le16(fields) != stored_length || fields[BLOCK_STORED_LENGTH_SIZE] != method ||
        !window_copy(window, header + BLOCK_HEADER_SIZE,
                     payload_buffer_for(seeker->decoder, method), stored_length, true))
        return no_longer_as_found(seeker, header);
    uint16_t decoded;
    if (decode_block(seeker->decoder, method, stored_length, MAX_BLOCK_LENGTH, &decoded) !=
            STATUS_OK ||
        decoded != expected)
        return fail(seeker, ERR_FORMAT, header, 0, "the block no longer decodes as it was found");
    *data = seeker->decoder.out_block;
    return STATUS_OK;
}

status_code salvage_walk_take(UlbSalvage* salvage, const UlbFinding& finding) {
    uint64_t at;
    if (!salvage_walk_boundary(salvage, &at) || finding.kind != FINDING_ENTRY ||
        finding.offset != at || finding.length > salvage->window.file_size - at)
        return fail(salvage, ERR_FORMAT, finding.offset, 0, "no verified entry begins there");
    salvage->at = at + finding.length;
    keep_walk(salvage);
    return STATUS_OK;
}

void salvage_walk_probe_start(UlbSalvageProbe* probe, const UlbSalvage& salvage,
                             const UlbDecoder& decoder, uint8_t* window) {
    probe->decoder = decoder;
    if (salvage.memory != nullptr) {
        window_start_memory(probe->window, salvage.memory, salvage.file_size);
    } else if (salvage.window.stream != nullptr) {
        window_start_stream(probe->window, salvage.window.stream, window, SALVAGE_PROBE_WINDOW_SIZE);
    } else {
        window_start(probe->window, salvage.window.source, salvage.file_size, window,
                     SALVAGE_PROBE_WINDOW_SIZE);
    }
}

status_code salvage_walk_measure(UlbSalvageProbe* probe, uint64_t offset, uint64_t* end,
                                bool* whole) {
    *whole = false;
    SalvageWindow& window = probe->window;
    window.error = 0;
    // The boundaries come in file order, so the window follows them; the headers of an entry
    // longer than the window are read one by one.
    if (offset < window.file_size) {
        uint64_t left = window.file_size - offset;
        size_t wanted = left < SCAN_MARGIN ? static_cast<size_t>(left) : SCAN_MARGIN;
        if (!window_holds(window, offset, wanted) && !window_move(window, offset))
            return ERR_READ_ARCHIVE;
    }
    SalvagedEntry found;
    EntryShape shape;
    if (probe_entry(window, offset, RULES_CONTAINER, &shape, &found)) return ERR_READ_ARCHIVE;
    *whole = shape == SHAPE_WHOLE;
    *end = found.end;
    return STATUS_OK;
}

status_code salvage_walk_verify(UlbSalvageProbe* probe, uint64_t offset, UlbSink sink,
                               void* context, UlbBoundaryRead* read, UlbFinding* finding,
                               bool* verified) {
    *verified = false;
    probe->window.error = 0;
    read->offset = offset;
    if (status_code status = decode_entry(probe->window, offset, RULES_CONTAINER, probe->decoder,
                                          sink, context, &read->shape, &read->entry))
        return status;
    *verified = read->shape == SHAPE_WHOLE && entry_verifies(read->entry);
    if (*verified) entry_finding(finding, FINDING_ENTRY, read->entry);
    return STATUS_OK;
}
