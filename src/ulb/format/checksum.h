#pragma once
#include <cstddef>
#include <cstdint>

// Rotate left by one, then add the byte, for every byte in order; 0 for an empty block.
uint32_t block_checksum(const uint8_t* block, uint16_t length);

// The same recurrence continued from the state `start` over `length` more bytes.
uint32_t block_checksum_from(uint32_t start, const uint8_t* block, size_t length);
