// The classic LZW block decoder, kept beside the benchmarks as the yardstick for the program's
// decoder (and, in the tests and the decode fuzzer, as an independent second opinion). It
// rebuilds each string by following prefix links from its last byte back to a literal into a
// last-in, first-out reversal buffer. It refuses exactly the streams that the program's decoder
// refuses and obeys the same bounds.
//
// Entry assumptions: dictionary points to LZW_DICTIONARY_SIZE bytes; in_block holds
// stored_length bytes; out_block has BLOCK_BUFFER_SIZE bytes. Returns the decoded length or
// DECODE_REJECTED.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ulb/format/format.h"
#include "codec/lzw.h"

namespace baseline {

// Entries packed five bytes each: prefix (16 bits), suffix (8 bits), a link the writer uses.
inline constexpr size_t ENTRY_SIZE = 5;
inline constexpr size_t TABLE_BYTES = LZW_TABLE_SIZE * ENTRY_SIZE;
// The longest string has 3839 bytes (entry 4095 extends 3838 earlier codes by a byte each);
// its first byte goes straight to the output, so the buffer holds the other 3838.
inline constexpr size_t REVERSAL_SIZE = 3838;
static_assert(TABLE_BYTES + REVERSAL_SIZE <= LZW_DICTIONARY_SIZE);

inline uint8_t* dictionary;
inline uint16_t code_width;
inline uint16_t width_limit;
inline uint16_t next_code;
inline uint32_t bit_position;
inline uint16_t out_count;
inline uint16_t prev_code;
inline uint8_t prev_first_byte;
inline const uint8_t* stream;
inline uint16_t stream_length;

inline void lzw_reset() {
    code_width = 9;
    width_limit = 512;
    next_code = LZW_FIRST_FREE;
    for (size_t i = 0; i < 256 * ENTRY_SIZE; ++i) dictionary[i] = 0xFF;
}

// Three bytes at the code's byte index, one shift, one mask; bytes at or past stream_length
// count as 0 and are not read.
inline uint16_t lzw_read_code() {
    uint32_t b = bit_position >> 3;
    uint32_t v;
    if (b + 2 < stream_length) {
        v = stream[b] | (stream[b + 1] << 8) | (stream[b + 2] << 16);
    } else {
        v = 0;
        for (uint32_t k = 0; b + k < stream_length && k < 3; ++k)
            v |= static_cast<uint32_t>(stream[b + k]) << (8 * k);
    }
    uint16_t code = static_cast<uint16_t>((v >> (bit_position & 7)) & (width_limit - 1u));
    bit_position += code_width;
    return code;
}

// True while the next code starts before the end of the stored bytes.
inline bool code_follows() { return bit_position < 8u * stream_length; }

inline uint16_t decode_block(uint8_t* out_block, const uint8_t* in_block, uint16_t stored_length,
                             uint8_t* dictionary_memory) {
    dictionary = dictionary_memory;
    uint8_t* reversal = dictionary + TABLE_BYTES;
    stream = in_block;
    stream_length = stored_length;
    out_count = 0;
    bit_position = 0;
    lzw_reset();

    uint16_t c = lzw_read_code();  // stored_length is at least 1
    if (c == LZW_END) return 0;
    if (c != LZW_CLEAR) return DECODE_REJECTED;
    for (;;) {
        lzw_reset();
        if (!code_follows()) return DECODE_REJECTED;
        c = lzw_read_code();
        if (c >= 256 || out_count >= BLOCK_BUFFER_SIZE) return DECODE_REJECTED;
        out_block[out_count++] = static_cast<uint8_t>(c);
        prev_code = c;
        prev_first_byte = static_cast<uint8_t>(c);
        for (;;) {
            if (!code_follows()) return DECODE_REJECTED;
            c = lzw_read_code();
            if (c == LZW_END) return out_count;
            if (c == LZW_CLEAR) break;
            if (c > next_code) return DECODE_REJECTED;
            size_t depth = 0;
            uint16_t t = c;
            if (c == next_code) {
                reversal[depth++] = prev_first_byte;
                t = prev_code;
            }
            while (t >= 256) {
                const uint8_t* e = dictionary + t * ENTRY_SIZE;
                reversal[depth++] = e[2];
                t = load_le16(e);
            }
            uint8_t f = static_cast<uint8_t>(t);
            if (out_count + depth + 1 > BLOCK_BUFFER_SIZE) return DECODE_REJECTED;
            out_block[out_count++] = f;
            while (depth > 0) out_block[out_count++] = reversal[--depth];
            if (next_code < LZW_TABLE_SIZE) {
                uint8_t* e = dictionary + next_code * ENTRY_SIZE;
                store_le16(e, prev_code);
                e[2] = f;
                ++next_code;
            }
            prev_code = c;
            prev_first_byte = f;
            if (next_code >= width_limit && code_width != 12) {
                ++code_width;
                width_limit = static_cast<uint16_t>(width_limit * 2);
            }
        }
    }
}

}  // namespace baseline
