#include "codec/pairs.h"

// Not built yet: reports no saving, so every block is stored unchanged.
uint16_t pair_encode_block(uint8_t*, const uint8_t*, uint16_t length) { return length; }
