// LZW blocks: 9- to 12-bit codes, least significant bit first, with a clear and an end code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec/block_limits.h"

inline constexpr uint16_t LZW_CLEAR = 256;
inline constexpr uint16_t LZW_END = 257;
inline constexpr uint16_t LZW_FIRST_FREE = 258;
inline constexpr uint16_t LZW_TABLE_SIZE = 4096;

// The decoder's dictionary memory: one block that the caller obtains once and lends to every
// call. Its contents matter only within one call.
inline constexpr size_t LZW_DICTIONARY_SIZE = 24596;

// Decodes the stored_length (1 to MAX_BLOCK_LENGTH) bytes at the start of in_block into the
// start of out_block (BLOCK_BUFFER_SIZE bytes), working in dictionary (LZW_DICTIONARY_SIZE
// bytes). Returns the decoded length, or DECODE_REJECTED for a stream the format's writer never
// produces. Keeps nothing between calls: threads decode at once, each with memory of its own.
uint16_t lzw_decode_block(uint8_t* dictionary, uint8_t* out_block, const uint8_t* in_block,
                          uint16_t stored_length);

// The encoder's working state: a hash of (prefix, byte) -> code. 128 KB; the caller owns it,
// one per thread that codes, and nothing is allocated per block.
inline constexpr uint32_t LZW_HASH_BITS = 15;
struct LzwEncoder {
    uint32_t slots[1u << LZW_HASH_BITS];
};

// Codes length (0 to MAX_BLOCK_LENGTH) bytes of src into dst (BLOCK_BUFFER_SIZE bytes).
// Returns the coded size when it is smaller than length and than limit, else length (dst then
// holds nothing usable). A caller that has a smaller form already passes its size + 1 as the
// limit: the coding stops as soon as it can no longer beat it.
uint16_t lzw_encode_block(LzwEncoder& encoder, uint8_t* dst, const uint8_t* src,
                          uint16_t length, uint16_t limit = UINT16_MAX);
