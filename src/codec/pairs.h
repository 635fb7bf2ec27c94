// Pair-substitution blocks: a chain of passes, each exchanging one byte pair with a byte code.
#pragma once
#include <cstdint>

inline constexpr uint8_t CLASS_PLAIN = 1;
inline constexpr uint8_t CLASS_PAIR_CODE = 2;
inline constexpr uint8_t CLASS_PAIR_FIRST = 4;

// Decodes the stored_length (1 to MAX_BLOCK_LENGTH) bytes at the start of in_block into the
// start of out_block; both buffers are BLOCK_BUFFER_SIZE bytes and in_block is used as work
// space. Returns the decoded length, or DECODE_REJECTED for a block that is not well-formed.
uint16_t pair_decode_block(uint8_t* out_block, uint8_t* in_block, uint16_t stored_length);

// Undoes one pass: the data_length bytes of source become the output at the start of
// destination. Writes the sentinel and class table into the PASS_WORK_AREA bytes behind the data.
uint16_t pair_decode_pass(uint8_t* destination, uint8_t* source, uint16_t data_length,
                          uint16_t pair_code, uint8_t pair_first, uint8_t pair_second);

// Codes length (0 to MAX_BLOCK_LENGTH) bytes of src into dst (BLOCK_BUFFER_SIZE bytes) as a
// well-formed block. Returns the coded size when it is smaller than length, else length.
uint16_t pair_encode_block(uint8_t* dst, const uint8_t* src, uint16_t length);
