/*
 * Computes an order-sensitive 32-bit block checksum: bytes 1, 2 give 4, but 2, 1 give 5.
 */
#include "archive/checksum.h"

uint32_t block_checksum(const uint8_t* block, uint16_t length) {
    uint32_t c = 0;
    for (uint16_t i = 0; i < length; ++i) c = ((c << 1) | (c >> 31)) + block[i];
    return c;
}
