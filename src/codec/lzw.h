// LZW blocks: 9- to 12-bit codes, least significant bit first, with a clear and an end code.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t LZW_CLEAR = 256;
inline constexpr uint16_t LZW_END = 257;
inline constexpr uint16_t LZW_FIRST_FREE = 258;
inline constexpr uint16_t LZW_TABLE_SIZE = 4096;

// The one block of dictionary memory that the front end obtains at start-up.
inline constexpr size_t LZW_DICTIONARY_SIZE = 24596;

// Lends the decoder its dictionary memory (LZW_DICTIONARY_SIZE bytes) for the rest of the run.
void lzw_set_dictionary(uint8_t* memory);

// Decodes the stored_length (1 to MAX_BLOCK_LENGTH) bytes at the start of in_block into the
// start of out_block (BLOCK_BUFFER_SIZE bytes). Returns the decoded length, or
// DECODE_REJECTED for a stream the format's writer never produces. Not re-entrant: the decoder
// has one state and the one dictionary.
uint16_t lzw_decode_block(uint8_t* out_block, const uint8_t* in_block, uint16_t stored_length);

// Codes length (0 to MAX_BLOCK_LENGTH) bytes of src into dst (BLOCK_BUFFER_SIZE bytes).
// Returns the coded size when it is smaller than length, else length (dst then holds nothing
// usable and the block is to be stored unchanged). Safe on several threads at once: its
// working state (128 KB) is per thread.
uint16_t lzw_encode_block(uint8_t* dst, const uint8_t* src, uint16_t length);
