/*
 * Hands one entry of an archive being read to an EntryCopyTarget in its stored form, without
 * decoding the data. In salvage mode the entry is a byte range already found, copied as it stands;
 * otherwise the core reader walks its blocks and the stored form is put together again from the
 * parsed fields. A failure to read stops the reader with a fault, while a failure of the target is
 * only reported through target_status. The reader moves to STEP_ENTRY_DONE only when the whole
 * entry has been handed over.
 */
#include "ulb/api/entry_copy.h"

#include <cstring>

#include "ulb/api/reader_state.h"
#include "ulb/format/format.h"
#include "ulb/salvage/salvage_window.h"

int reader_can_copy(const ulb_reader* reader) {
    if (reader->extracting.ahead) return ULB_E_ARGUMENT;
    // A stopped reader answers with the status it stopped with, so the first failure is not hidden
    // behind an argument error.
    if (reader->step == STEP_STOPPED) return reader->status;
    if (reader->step != STEP_FRESH || reader->entry.kind != ULB_KIND_ENTRY ||
        (reader->mode != MODE_SALVAGE && reader->ahead.wanted > 1))
        return ULB_E_ARGUMENT;
    return ULB_OK;
}

// Refers to the reader's own entry: copy_walked overwrites it after the trailer, so header values
// needed as they were must be taken before the copy.
const UlbEntry& reader_copy_header(const ulb_reader* reader) { return reader->current; }

namespace {

CopyOutcome copy_found(ulb_reader* reader, EntryCopyTarget& target, UlbEntry* sums,
                       status_code* target_status) {
    SalvageWindow& window = reader->walking.walk->window;
    uint8_t buffer[16384];
    uint64_t at = reader->walking.finding.offset;
    uint64_t end = at + reader->walking.finding.length;
    while (at < end) {
        // The remainder is compared in 64 bits before it is narrowed to size_t. A range of 40000
        // bytes goes out as 16384, 16384 and 7232.
        size_t n = end - at < sizeof buffer ? static_cast<size_t>(end - at) : sizeof buffer;
        if (!window_copy(window, at, buffer, n, true)) {
            reader_stop(reader, UlbFault{ERR_READ_ARCHIVE, at, window.error, "a read failed"});
            return COPY_READER_FAILED;
        }
        if ((*target_status = target.take(buffer, n)) != STATUS_OK) return COPY_TARGET_FAILED;
        at += n;
        // The target hears of a position only after taking the bytes before it. Its refusal gives
        // COPY_STOPPED even after the last piece, with sums and the reader's step left as they
        // were.
        if (!target.reached(at, window.file_size)) return COPY_STOPPED;
    }
    *sums = reader->walking.finding.entry;
    reader->step = STEP_ENTRY_DONE;
    return COPY_DONE;
}

CopyOutcome copy_walked(ulb_reader* reader, EntryCopyTarget& target, UlbEntry* sums,
                        status_code* target_status) {
    const UlbEntry& header = reader->current;
    uint8_t head[ENTRY_NAME_LENGTH_SIZE + MAX_NAME_LENGTH];
    head[0] = header.name_length;
    std::memcpy(head + 1, header.name, header.name_length);
    if ((*target_status = target.take(head, ENTRY_NAME_LENGTH_SIZE + header.name_length)) != STATUS_OK)
        return COPY_TARGET_FAILED;
    UlbReader& core = reader->core;
    for (;;) {
        UlbBlock block;
        bool found = false;
        // The block's stored bytes land in the decoder's input buffer, used here only as a place
        // to hold them until the target has taken them.
        if (archive_next_block(&core, reader->decoder.in_block, &block, &found) != STATUS_OK) {
            reader_stop(reader, core.fault);
            return COPY_READER_FAILED;
        }
        if (!found) break;
        uint8_t block_header[BLOCK_HEADER_SIZE];
        // The length goes out low byte first, then the method: 300 stored bytes give 2C 01 before
        // the method byte.
        store_le16(block_header, block.stored_length);
        block_header[BLOCK_STORED_LENGTH_SIZE] = block.method;
        if ((*target_status = target.take(block_header, sizeof block_header)) != STATUS_OK ||
            (*target_status = target.take(reader->decoder.in_block, block.stored_length)) != STATUS_OK)
            return COPY_TARGET_FAILED;
        // Asked once a block and not after the trailer, so an entry without blocks cannot be
        // stopped here.
        if (!target.reached(archive_position(&core), ulb_reader_file_size(reader)))
            return COPY_STOPPED;
    }
    if (archive_read_trailer(&core) != STATUS_OK) {
        reader_stop(reader, core.fault);
        return COPY_READER_FAILED;
    }
    const UlbEntry& entry = core.entry;
    // The zeros ahead of the trailer are a stored length of 0 where another block's length would
    // stand, which marks the end of the blocks.
    uint8_t tail[BLOCK_STORED_LENGTH_SIZE + ENTRY_TRAILER_SIZE] = {};
    uint8_t* trailer = tail + BLOCK_STORED_LENGTH_SIZE;
    store_le32(trailer + TRAILER_ENTRY_SIZE_OFFSET, entry.entry_size);
    store_le32(trailer + TRAILER_DATE_TIME_OFFSET, entry.date_time);
    store_le32(trailer + TRAILER_CHECKSUM_OFFSET, entry.entry_checksum);
    if ((*target_status = target.take(tail, sizeof tail)) != STATUS_OK) return COPY_TARGET_FAILED;
    *sums = entry;
    // As after a skip: the trailer's fields known, the data not decoded.
    reader->current = entry;
    reader->current.decoded = false;
    reader->position = archive_position(&core);
    reader->step = STEP_ENTRY_DONE;
    fill_trailer(reader, entry, reader->position, -1);
    return COPY_DONE;
}

}  // namespace

// target_status stays STATUS_OK unless the target itself failed, and sums is written only on
// COPY_DONE. On the other outcomes the target may already hold part of the entry.
CopyOutcome reader_copy_entry(ulb_reader* reader, EntryCopyTarget& target, UlbEntry* sums,
                              status_code* target_status) {
    *target_status = STATUS_OK;
    return reader->mode == MODE_SALVAGE ? copy_found(reader, target, sums, target_status)
                                        : copy_walked(reader, target, sums, target_status);
}
