// One entry at a given offset, for the salvage walk: its structure checked without decoding
// (cheap enough to try at every offset a search passes), or read and decoded in full.
#pragma once
#include <cstdint>

#include "ulb/format/format.h"
#include "ulb/read/reader.h"
#include "ulb/salvage/salvage_window.h"
#include "ulb/format/status.h"

enum EntryRules : uint8_t {
    // Where the walk arrived by reading whole entries from the header: the container's own
    // rules, as the plain reader applies them, so that a whole archive reads the same both
    // ways. Only an entry without blocks must also meet the search rules below: its size and
    // checksum are 0 and prove nothing, and a run of zero bytes reads as one such entry after
    // another.
    RULES_CONTAINER,
    // Where a search tries an offset: also a name that a writer can store (name_a_writer_makes)
    // and a trailer with a real DOS date and time, since only the structure tells an entry
    // from bytes that happen to look like one before anything is decoded.
    RULES_SEARCH,
};

enum EntryShape : uint8_t {
    SHAPE_WHOLE,      // name, blocks, terminator and trailer all there, within the rules
    SHAPE_BROKEN,     // a field breaks the rules
    SHAPE_CUT_SHORT,  // the file ends inside it
};

struct SalvagedEntry {
    // The offset, name, block counts and trailer; after decoding also the decoded sums, with
    // decoded set when no decoder refused a block. When the structure breaks, the counts and
    // sums are those of the blocks before the break.
    UlbEntry entry;
    uint64_t end;             // just past its trailer, when whole
    // Where its blocks end: the terminator when whole, else the block header where the
    // structure broke (or the terminator whose trailer the file cuts short).
    uint64_t blocks_end;
    uint32_t refused_blocks;  // blocks whose decoder refused them
};

// A name of 1 to MAX_NAME_LENGTH bytes that the writer stores, raw names included: none of
// them NUL or a separator ('\\', '/', ':'). Control bytes are allowed.
bool name_a_writer_makes(const uint8_t* name, size_t length);

// What could_begin_entry reads.
// No archive is longer than its 32-bit length field says, its header included, so no entry is
// longer than this: one whose blocks run on further breaks there. It bounds what the walk and
// the search must keep of a stream behind them (stream_spool.h).
inline constexpr uint64_t MAX_ENTRY_SPAN = UINT32_MAX - ARCHIVE_HEADER_SIZE;

inline constexpr size_t ENTRY_START_SIZE =
    ENTRY_NAME_LENGTH_SIZE + MAX_NAME_LENGTH + BLOCK_HEADER_SIZE;

// A first test for an entry under the search rules at src, from the bytes at hand: a name
// length of 1 to 14, and after the name a block header within the limits or the terminator.
// Random bytes pass it about one time in 5000; probe_entry has the last word on those.
// src must hold ENTRY_START_SIZE bytes.
inline bool could_begin_entry(const uint8_t* src) {
    unsigned name_length = src[0];
    if (name_length - 1 >= MAX_NAME_LENGTH) return false;
    const uint8_t* header = src + ENTRY_NAME_LENGTH_SIZE + name_length;
    uint16_t stored_length = load_le16(header);
    return stored_length == 0 || (stored_length <= MAX_BLOCK_LENGTH &&
                                  header[BLOCK_STORED_LENGTH_SIZE] <= METHOD_LZW);
}

// Walks the entry at offset, skipping every payload unread. The window does not move for
// bytes it does not hold, so a search can probe ahead and carry on where it was. The status is
// ERR_READ_ARCHIVE when a read fails, else STATUS_OK with the verdict in *shape.
status_code probe_entry(SalvageWindow& window, uint64_t offset, EntryRules rules,
                        EntryShape* shape, SalvagedEntry* found);

// Told of each block that decode_entry reads, in order, for a caller that keeps a map of where
// an entry's bytes lie: the offset of its header, its stored length and method, and what it
// decoded to, or BLOCK_REFUSED. A failure (out of memory) stops the decoding and comes back as
// it is.
inline constexpr int32_t BLOCK_REFUSED = -1;
struct BlockLog {
    status_code (*seen)(void* context, uint64_t header, uint16_t stored_length, uint8_t method,
                        int32_t decoded);
    void* context;
};

// The same with every block read and decoded in the decoder's memory, the window following
// the reads; the decoded bytes of each block go to sink (which may be nullptr), and a sink's
// failure comes back as it is. A block its decoder refuses is counted and left out. log, when
// given, hears of every block.
status_code decode_entry(SalvageWindow& window, uint64_t offset, EntryRules rules,
                         const UlbDecoder& decoder, UlbSink sink, void* context,
                         EntryShape* shape, SalvagedEntry* found, const BlockLog* log = nullptr);

// Decoded in full to exactly its trailer's size and checksum.
inline bool entry_verifies(const SalvagedEntry& found) {
    return found.refused_blocks == 0 && entry_size_matches(found.entry) &&
           entry_checksum_matches(found.entry);
}
