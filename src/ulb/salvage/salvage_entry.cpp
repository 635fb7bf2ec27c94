/*
 * Reads one entry front to back: name length, name, block headers up to the one with stored length
 * 0, then the trailer. One walk serves both probing and decoding, and a null decoder selects the
 * probe, which steps over payloads by their stored length. Failures come back as the status, while
 * the verdict on the structure goes to the shape. The decoded sums are only gathered here;
 * comparing them with the trailer is left to entry_verifies.
 */
#include "ulb/salvage/salvage_entry.h"

#include <cstring>

#include "ulb/read/block_decode.h"
#include "ulb/format/checksum.h"
#include "ulb/format/dos_datetime.h"
#include "ulb/names/name_planner.h"

// The largest field read at once: the name, a block header or the trailer.
inline constexpr size_t LARGEST_FIELD =
    MAX_NAME_LENGTH > ENTRY_TRAILER_SIZE ? MAX_NAME_LENGTH : ENTRY_TRAILER_SIZE;

// count bytes at offset: in the window where it holds them (no copy; this is the search's hot
// path), else copied into scratch. nullptr when the file ends first or a read fails.
static const uint8_t* field_at(SalvageWindow& window, uint64_t offset, size_t count,
                               uint8_t* scratch, bool follow) {
    // This pointer is good only until the window moves, so walk_entry copies the name and loads
    // header fields before it reads on.
    if (window_holds(window, offset, count)) return window.bytes + (offset - window.start);
    return window_copy(window, offset, scratch, count, follow) ? scratch : nullptr;
}

// The file ended inside the entry, or a read failed.
static status_code cut_short(const SalvageWindow& window, EntryShape* shape) {
    *shape = SHAPE_CUT_SHORT;
    return window.error != 0 ? ERR_READ_ARCHIVE : STATUS_OK;
}

bool name_a_writer_makes(const uint8_t* name, size_t length) {
    return check_stored_name(name, length, true) == STATUS_OK;
}

// Broken structure is a verdict on the bytes, not a failure, hence STATUS_OK.
static status_code broken(EntryShape* shape) {
    *shape = SHAPE_BROKEN;
    return STATUS_OK;
}

// With decoder nullptr the payloads are skipped unread and the window never moves.
static status_code walk_entry(SalvageWindow& window, uint64_t offset, EntryRules rules,
                              const UlbDecoder* decoder, UlbSink sink, void* context,
                              const BlockLog* log, EntryShape* shape, SalvagedEntry* found) {
    const bool follow = decoder != nullptr;
    uint8_t scratch[LARGEST_FIELD];
    // The sums below are built up with +=, and an early return leaves those of the blocks already
    // passed.
    std::memset(found, 0, sizeof *found);
    UlbEntry& entry = found->entry;
    entry.offset = offset;

    const uint8_t* src = field_at(window, offset, ENTRY_NAME_LENGTH_SIZE, scratch, follow);
    if (src == nullptr) return cut_short(window, shape);
    entry.name_length = src[0];
    // This bound also keeps the name within scratch.
    if (entry.name_length > MAX_NAME_LENGTH) return broken(shape);
    if (rules == RULES_SEARCH && entry.name_length == 0) return broken(shape);
    uint64_t at = offset + ENTRY_NAME_LENGTH_SIZE;
    if (entry.name_length > 0) {
        src = field_at(window, at, entry.name_length, scratch, follow);
        if (src == nullptr) return cut_short(window, shape);
        std::memcpy(entry.name, src, entry.name_length);
        at += entry.name_length;
    }
    entry.name[entry.name_length] = 0;
    // Under RULES_CONTAINER a bad name is not yet fatal: it counts only if the entry turns out to
    // have no blocks.
    bool writer_name = name_a_writer_makes(entry.name, entry.name_length);
    if (rules == RULES_SEARCH && !writer_name) return broken(shape);

    entry.decoded = decoder != nullptr;
    for (;;) {
        // Set before the header is read, so that every way out of the loop leaves it at the header
        // concerned.
        found->blocks_end = at;
        // A terminator needs its trailer's 12 bytes behind it, so reading a whole block header
        // there (one byte more than the terminator) never calls a whole entry cut short.
        src = field_at(window, at, BLOCK_HEADER_SIZE, scratch, follow);
        if (src == nullptr) return cut_short(window, shape);
        uint16_t stored_length = load_le16(src);
        uint8_t method = src[BLOCK_STORED_LENGTH_SIZE];
        // Tested before the method, because after a terminator that byte is already the trailer's
        // first.
        if (stored_length == 0) break;
        if (stored_length > MAX_BLOCK_LENGTH || method > METHOD_LZW) return broken(shape);
        uint64_t payload = at + BLOCK_HEADER_SIZE;
        // Counts the shortest possible ending after this block. With a 5-byte name and a first
        // block of 100 bytes that is 1 + 5 + 3 + 100 + 2 + 12 = 123.
        if (payload + stored_length + BLOCK_STORED_LENGTH_SIZE + ENTRY_TRAILER_SIZE - offset >
            MAX_ENTRY_SPAN)
            return broken(shape);
        // A probe never reads the payload, so only this test notices that the file ends inside it.
        if (payload + stored_length > window.file_size) return cut_short(window, shape);
        if (decoder != nullptr) {
            if (!window_copy(window, payload, payload_buffer_for(*decoder, method), stored_length,
                             true))
                return cut_short(window, shape);
            uint16_t decoded;
            bool refused = decode_block(*decoder, method, stored_length, MAX_BLOCK_LENGTH,
                                        &decoded) != STATUS_OK;
            // The log hears of a block before the sink does. A failure of either returns with
            // *shape unwritten, so check the status first.
            if (log != nullptr) {
                if (status_code status = log->seen(log->context, at, stored_length, method,
                                                   refused ? BLOCK_REFUSED : decoded))
                    return status;
            }
            // The stored length still leads to the next header, so the walk goes on past a refused
            // block.
            if (refused) {
                ++found->refused_blocks;
                entry.decoded = false;
            } else {
                entry.decoded_bytes += decoded;
                entry.checksum_total += block_checksum(decoder->out_block, decoded);
                if (sink != nullptr) {
                    if (status_code status = sink(context, decoder->out_block, decoded))
                        return status;
                }
            }
        }
        // Refused blocks count here too, as do those a probe skips.
        ++entry.block_count;
        entry.stored_bytes += stored_length;
        entry.methods |= method_bit(method);
        at = payload + stored_length;
    }

    // Steps over the terminator's two bytes only, though three were read.
    at += BLOCK_STORED_LENGTH_SIZE;
    src = field_at(window, at, ENTRY_TRAILER_SIZE, scratch, follow);
    if (src == nullptr) return cut_short(window, shape);
    entry.entry_size = load_le32(src + TRAILER_ENTRY_SIZE_OFFSET);
    entry.date_time = load_le32(src + TRAILER_DATE_TIME_OFFSET);
    entry.entry_checksum = load_le32(src + TRAILER_CHECKSUM_OFFSET);
    // Under RULES_CONTAINER, 15 zero bytes get this far as an empty name, a terminator and a zero
    // trailer.
    if (rules == RULES_SEARCH || entry.block_count == 0) {
        if (!writer_name || !dos_date_time_is_valid(entry.date_time)) return broken(shape);
    }
    found->end = at + ENTRY_TRAILER_SIZE;
    *shape = SHAPE_WHOLE;
    return STATUS_OK;
}

status_code probe_entry(SalvageWindow& window, uint64_t offset, EntryRules rules,
                        EntryShape* shape, SalvagedEntry* found) {
    return walk_entry(window, offset, rules, nullptr, nullptr, nullptr, nullptr, shape, found);
}

// STATUS_OK with SHAPE_WHOLE does not mean the contents are good: blocks may have been refused.
status_code decode_entry(SalvageWindow& window, uint64_t offset, EntryRules rules,
                         const UlbDecoder& decoder, UlbSink sink, void* context,
                         EntryShape* shape, SalvagedEntry* found, const BlockLog* log) {
    return walk_entry(window, offset, rules, &decoder, sink, context, log, shape, found);
}
