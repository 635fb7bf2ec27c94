// The LZW encoder as it stood before the search for cuts made its speed matter: the whole
// hash table cleared per block and per segment. Kept unchanged as the yardstick that the encoder
// must match byte for byte (tests, fuzz target) and be measured against (bench_lzw). Nothing in
// the programs uses it.
#pragma once
#include <cstdint>
#include <cstring>

#include "codec/block_limits.h"
#include "codec/lzw.h"

namespace baseline {

struct BaselineLzwEncoder {
    uint32_t slots[1u << 15];
};

namespace lzw_detail {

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
constexpr uint32_t HASH_BITS = 15;
constexpr uint32_t HASH_SLOTS = 1u << HASH_BITS;
constexpr uint32_t HASH_MASK = HASH_SLOTS - 1;
static_assert(HASH_SLOTS > 8 * (LZW_TABLE_SIZE - LZW_FIRST_FREE));

inline uint32_t slot_of(uint32_t key) { return (key * 2654435761u) >> (32 - HASH_BITS); }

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

inline uint16_t lzw_encode_block(BaselineLzwEncoder& encoder, uint8_t* dst, const uint8_t* src,
                          uint16_t length) {
    if (length == 0) return 0;
    uint32_t* slots = encoder.slots;
    std::memset(slots, 0, sizeof encoder.slots);

    BitSink sink{dst, length, 0, 0, 0};
    if (!put_code(sink, LZW_CLEAR, FIRST_WIDTH)) return length;

    uint32_t next_code = LZW_FIRST_FREE;
    uint32_t width = FIRST_WIDTH;
    uint32_t prefix = src[0];
    for (uint32_t at = 1; at < length; ++at) {
        uint32_t byte = src[at];
        uint32_t key = (prefix << 8) | byte;
        uint32_t slot = slot_of(key);
        uint32_t found;
        while ((found = slots[slot]) != 0 && (found >> 12) != key) slot = (slot + 1) & HASH_MASK;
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
            std::memset(slots, 0, sizeof encoder.slots);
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

}  // namespace lzw_detail

using lzw_detail::lzw_encode_block;

}  // namespace baseline
