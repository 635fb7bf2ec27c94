// LZW block encoder: the writer's side of the stream that lzw_decode_block reads.
//
// Entry assumptions: src holds length (0 to MAX_BLOCK_LENGTH) bytes; dst has BLOCK_BUFFER_SIZE
// bytes. On return: the coded size when it is smaller than length, with the stream at the
// start of dst; else length, and dst holds nothing usable. Never writes dst at or past
// length - 1, so never past BLOCK_BUFFER_SIZE however long the stream would grow (incompressible
// data runs to 12 bits a byte).
//
// The stream: LZW_CLEAR at 9 bits, then segments of at most 3839 data codes separated by
// LZW_CLEAR at 12 bits, then LZW_END at the width of the code before it, then zero bits to the
// byte boundary. The i-th data code of a segment is 9 bits wide up to i = 255, 10 up to 767,
// 11 up to 1791, 12 after; the width grows only after a code that another data code follows.
//
// Working state is the caller's (the archive writer codes blocks on several threads at once, each
// with an encoder of its own) and fixed in size: nothing is allocated per block.
#include <cstring>

#include "codec/block_limits.h"
#include "codec/lzw.h"

namespace {

constexpr uint16_t FIRST_WIDTH = 9;
constexpr uint16_t MAX_WIDTH = 12;
constexpr uint16_t CLEAR_WIDTH_AFTER_FULL = 12;

// The dictionary search: (prefix code, next byte) -> code, in an open-addressing table with
// linear probing. A segment defines at most 4095 - 257 = 3838 entries; with 32768 slots the
// table stays below 12% full and a search rarely probes twice. Measured on 20000-byte blocks
// of headers and programs, MB/s of input, text / binary: 8192 slots 109 / 98, 16384 112 / 109,
// 32768 117 / 118; a direct 4096 x 256 table of codes (2 MB per thread) 100 / 122; emptying
// only the used slots instead of the whole 128 KB table 112 / 114.
// A slot holds key << 12 | code, key = prefix << 8 | byte (20 bits) and code 12 bits: 32 bits
// in all. No entry's code is 0 (entries start at 258), so 0 marks an empty slot.
constexpr uint32_t HASH_BITS = LZW_HASH_BITS;
constexpr uint32_t HASH_SLOTS = 1u << HASH_BITS;
static_assert(HASH_SLOTS > 8 * (LZW_TABLE_SIZE - LZW_FIRST_FREE));

// Bits go out least significant first. At most 7 bits wait between codes, and a code has at
// most 12 bits, so bits never holds more than 19.
struct BitSink {
    uint8_t* dst;
    uint32_t limit;  // the coded size must stay below this to be of use
    uint32_t count;  // bytes written
    uint32_t bits;
    uint32_t pending;
};

// Returns false instead of writing the byte that would bring the stream to limit bytes: it
// could no longer come out smaller than the block.
inline bool put_code(BitSink& sink, uint32_t code, uint32_t width) {
    sink.bits |= code << sink.pending;
    sink.pending += width;
    while (sink.pending >= 8) {
        if (sink.count + 1 >= sink.limit) return false;
        sink.dst[sink.count++] = static_cast<uint8_t>(sink.bits);
        sink.bits >>= 8;
        sink.pending -= 8;
    }
    return true;
}

inline bool finish(BitSink& sink) {
    if (sink.pending == 0) return true;
    if (sink.count + 1 >= sink.limit) return false;
    sink.dst[sink.count++] = static_cast<uint8_t>(sink.bits);  // zero bits to the boundary
    return true;
}

// The coding loop for a table of 1 << BITS slots, a constant so that the hash and the probe
// compile to immediates.
template <uint32_t BITS>
uint16_t encode_with_table(uint32_t* slots, uint8_t* dst, const uint8_t* src, uint16_t length,
                           uint16_t limit) {
    constexpr uint32_t MASK = (1u << BITS) - 1;
    constexpr size_t TABLE_BYTES = sizeof(uint32_t) << BITS;
    std::memset(slots, 0, TABLE_BYTES);

    BitSink sink{dst, limit < length ? limit : length, 0, 0, 0};
    if (!put_code(sink, LZW_CLEAR, FIRST_WIDTH)) return length;

    uint32_t next_code = LZW_FIRST_FREE;
    uint32_t width = FIRST_WIDTH;
    uint32_t prefix = src[0];
    for (uint32_t at = 1; at < length; ++at) {
        uint32_t byte = src[at];
        uint32_t key = (prefix << 8) | byte;
        uint32_t slot = (key * 2654435761u) >> (32 - BITS);
        uint32_t found;
        while ((found = slots[slot]) != 0 && (found >> 12) != key) slot = (slot + 1) & MASK;
        if (found != 0) {
            prefix = found & 0xFFF;
            continue;
        }
        // The string so far is the longest the dictionary knows; a data code follows it.
        if (!put_code(sink, prefix, width)) return length;
        if (next_code < LZW_TABLE_SIZE) {
            slots[slot] = (key << 12) | next_code;
            ++next_code;
            // The next code may be the newest entry, next_code - 1 (the reader defines it with
            // that very code), so widen once next_code - 1 no longer fits.
            if (next_code > (1u << width) && width < MAX_WIDTH) ++width;
        } else {
            // That was the 3839th code of the segment: the reader has defined entry 4095, the
            // last. Start again with an empty dictionary.
            if (!put_code(sink, LZW_CLEAR, CLEAR_WIDTH_AFTER_FULL)) return length;
            std::memset(slots, 0, TABLE_BYTES);
            next_code = LZW_FIRST_FREE;
            width = FIRST_WIDTH;
        }
        prefix = byte;
    }
    if (!put_code(sink, prefix, width)) return length;
    if (!put_code(sink, LZW_END, width)) return length;
    if (!finish(sink)) return length;
    return static_cast<uint16_t>(sink.count);
}

}  // namespace

uint16_t lzw_encode_block(LzwEncoder& encoder, uint8_t* dst, const uint8_t* src,
                          uint16_t length, uint16_t limit) {
    if (length == 0) return 0;
    // A block defines fewer entries than it has bytes, so a short one gets the first part of the
    // table, at most half full: less to empty per block and per segment, fewer cache lines
    // touched. Against the whole table: +8% on 2500-byte text blocks, +3% on programs; one slot
    // per byte was 2 to 8% slower than two.
    const uint32_t want = 2 * uint32_t{length};
    if (want <= (1u << 12)) return encode_with_table<12>(encoder.slots, dst, src, length, limit);
    if (want <= (1u << 13)) return encode_with_table<13>(encoder.slots, dst, src, length, limit);
    if (want <= (1u << 14)) return encode_with_table<14>(encoder.slots, dst, src, length, limit);
    return encode_with_table<HASH_BITS>(encoder.slots, dst, src, length, limit);
}
