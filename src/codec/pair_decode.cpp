// A pair-substitution block: the passes undone from last_pass down to 0, each finding its
// parameters at the end of its own input, the two block buffers taking turns as source and
// destination.
//
// Entry assumptions: none about the stored bytes; stored_length is what the walker read (it
// ensures 1 to MAX_BLOCK_LENGTH, and a shorter or longer value is refused here too).
// On return: the decoded bytes at the start of out_block and their number (at most
// BLOCK_BUFFER_SIZE), or DECODE_REJECTED; in_block then holds nothing of use.
#include <cstring>

#include "codec/block_limits.h"
#include "codec/pairs.h"

uint16_t pair_decode_block(uint8_t* out_block, uint8_t* in_block, uint16_t stored_length) {
    size_t n = stored_length;  // length of the current pass input
    if (n == 0 || n > MAX_BLOCK_LENGTH) return DECODE_REJECTED;
    const unsigned computed_pair_codes = in_block[n - 1];
    const size_t trailer = computed_pair_codes != 0 ? PAIR_TRAILER_WITH_BASE_SIZE : PAIR_TRAILER_SIZE;
    if (n < trailer) return DECODE_REJECTED;
    const uint16_t pair_code_base = computed_pair_codes != 0 ? in_block[n - 2] : 0;
    const unsigned last_pass = in_block[n - trailer];
    n -= trailer;

    uint8_t* source = in_block;
    uint8_t* destination = out_block;
    for (unsigned pass = last_pass + 1; pass-- > 0;) {
        const bool computed = pass < computed_pair_codes;
        const size_t params = computed ? PAIR_COMPUTED_PARAMS : PAIR_STORED_PARAMS;
        if (n < params) return DECODE_REJECTED;
        const uint8_t pair_second = source[n - 1];
        const uint8_t pair_first = source[n - 2];
        // A computed code below 0 wraps to 65281 or more; the pass refuses any code above 255.
        const uint16_t pair_code =
            computed ? static_cast<uint16_t>(pair_code_base - pass) : source[n - 3];
        // n is at most BLOCK_BUFFER_SIZE, so the data length fits 16 bits; the pass refuses
        // more than MAX_BLOCK_LENGTH.
        const size_t data_length = n - params;
        const uint16_t m = pair_decode_pass(destination, source, static_cast<uint16_t>(data_length),
                                            pair_code, pair_first, pair_second);
        if (m == DECODE_REJECTED) return DECODE_REJECTED;
        // The format's consistency check. Every pass the refusals above let through gives at
        // most two bytes per data byte, so this stays as the format's definition of damage.
        if (m > 2 * data_length) return DECODE_REJECTED;
        n = m;
        uint8_t* swap = source;
        source = destination;
        destination = swap;
    }
    if (source == in_block) std::memcpy(out_block, in_block, n);
    return static_cast<uint16_t>(n);
}
