#include "codec/lzw.h"

#include "archive/format.h"

// Not built yet: every LZW block is refused, exactly as a malformed one would be.
static uint8_t* dictionary_memory = nullptr;

void lzw_set_dictionary(uint8_t* memory) { dictionary_memory = memory; }

uint16_t lzw_decode_block(uint8_t*, const uint8_t*, uint16_t) { return DECODE_REJECTED; }
