#include "codec/pairs.h"

#include "archive/format.h"

// Not built yet: every pair-substitution block is refused, exactly as a malformed one would be.
uint16_t pair_decode_pass(uint8_t*, uint8_t*, uint16_t, uint16_t, uint8_t, uint8_t) { return 0; }

uint16_t pair_decode_block(uint8_t*, uint8_t*, uint16_t) { return DECODE_REJECTED; }
