#pragma once
#include <cstdint>

// Rotate left by one, then add the byte, for every byte in order; 0 for an empty block.
uint32_t block_checksum(const uint8_t* block, uint16_t length);
