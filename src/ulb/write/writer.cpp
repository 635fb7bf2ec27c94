/*
 * Lays an archive out as a stream of bytes: each entry is a name length, a name, blocks with their
 * headers, then a terminator and trailer, all appended through the writer's one output. The begin
 * variants differ in where those bytes go. An entry must be begun, given its blocks and then
 * ended, because the blocks build up the sums in writer->entry that the trailer stores. A failed
 * append's status goes straight back to the caller.
 */
#include "ulb/write/writer.h"

status_code framing_begin(UlbWriter* writer, const char* path, uint8_t* buffer,
                             TemporaryNameHook hook, bool replace, bool break_links, bool wait) {
    writer->in_entry = false;
    writer->entry = {};
    return output_begin(&writer->out, path, buffer, hook, replace, break_links, wait);
}

status_code framing_begin_fd(UlbWriter* writer, FileHandle file, uint8_t* buffer) {
    writer->in_entry = false;
    writer->entry = {};
    return output_begin_fd(&writer->out, file, buffer);
}

status_code framing_begin_sink(UlbWriter* writer, const CallerOutput& caller, uint8_t* buffer) {
    writer->in_entry = false;
    writer->entry = {};
    return output_begin_sink(&writer->out, caller, buffer);
}

status_code framing_begin_memory(UlbWriter* writer) {
    writer->in_entry = false;
    writer->entry = {};
    return output_begin_memory(&writer->out);
}

status_code framing_begin_entry(UlbWriter* writer, const uint8_t* name, size_t name_length) {
    writer->in_entry = true;
    writer->entry = {};
    // Taken before the length byte is appended, so the offset points at that byte.
    writer->entry.offset = writer->out.length;
    auto length = static_cast<uint8_t>(name_length);
    if (status_code status = output_append(&writer->out, &length, ENTRY_NAME_LENGTH_SIZE))
        return status;
    return output_append(&writer->out, name, name_length);
}

status_code framing_add_block(UlbWriter* writer, uint8_t method, const uint8_t* payload,
                                 uint16_t stored_length, uint16_t decoded_length,
                                 uint32_t decoded_checksum) {
    UlbWrittenEntry& entry = writer->entry;
    // entry_size is 32 bits.
    if (entry.size + decoded_length > UINT32_MAX) return ERR_ENTRY_TOO_LARGE;
    uint8_t header[BLOCK_HEADER_SIZE];
    store_le16(header, stored_length);
    header[BLOCK_STORED_LENGTH_SIZE] = method;
    if (status_code status = output_append(&writer->out, header, sizeof header)) return status;
    if (status_code status = output_append(&writer->out, payload, stored_length)) return status;
    // Counted only after both appends succeed, so a failed block never enters the sums.
    entry.size += decoded_length;
    entry.stored += stored_length;
    // Unsigned addition wraps at 32 bits, so the sum does not depend on block order.
    entry.checksum += decoded_checksum;
    entry.methods |= method_bit(method);
    ++entry.blocks;
    return STATUS_OK;
}

status_code framing_end_entry(UlbWriter* writer, uint32_t date_time) {
    // The zeroed front is a stored length of 0, which no block has, so it marks the end of the
    // blocks.
    uint8_t tail[BLOCK_STORED_LENGTH_SIZE + ENTRY_TRAILER_SIZE] = {};  // terminator, trailer
    uint8_t* trailer = tail + BLOCK_STORED_LENGTH_SIZE;
    store_le32(trailer + TRAILER_ENTRY_SIZE_OFFSET, static_cast<uint32_t>(writer->entry.size));
    store_le32(trailer + TRAILER_DATE_TIME_OFFSET, date_time);
    store_le32(trailer + TRAILER_CHECKSUM_OFFSET, writer->entry.checksum);
    writer->in_entry = false;
    writer->entry.date_time = date_time;
    return output_append(&writer->out, tail, sizeof tail);
}

// Leaves writer->entry alone, so a copied entry's sums must come from the caller.
status_code framing_copy(UlbWriter* writer, const uint8_t* bytes, size_t count) {
    return output_append(&writer->out, bytes, count);
}

status_code framing_finish(UlbWriter* writer) { return output_finish(&writer->out); }

void framing_abandon(UlbWriter* writer) { output_abandon(&writer->out); }
