// A pair-substitution block: the passes undone from last_pass down to 0, each finding its
// parameters at the end of its own input, the two block buffers taking turns as source and
// destination. Where the machine has byte shuffles, runs of consecutive passes are undone in
// one scan (pair_decode_group.cpp); elsewhere, and for a pass that no other joins, one pass per
// scan (pair_decode_pass.cpp).
//
// Entry assumptions: none about the stored bytes; stored_length is what the walker read (it
// ensures 1 to MAX_BLOCK_LENGTH, and a shorter or longer value is refused here too).
// On return: the decoded bytes at the start of out_block and their number (at most
// BLOCK_BUFFER_SIZE), or DECODE_REJECTED; in_block then holds nothing of use.
#include <cstring>

#include "codec/block_limits.h"
#include "codec/pairs.h"

bool read_pair_pass(PairPass& pass, const uint8_t* input, size_t n, unsigned number,
                    const PairTrailer& trailer) {
    const bool computed = number < trailer.computed_pair_codes;
    const size_t params = computed ? PAIR_COMPUTED_PARAMS : PAIR_STORED_PARAMS;
    if (n < params) return false;
    // A computed code below 0 wraps to 65281 or more, above any byte.
    const uint16_t code = computed ? static_cast<uint16_t>(trailer.pair_code_base - number) : input[n - 3];
    const uint8_t first = input[n - 2];
    const uint8_t second = input[n - 1];
    if (code > 0xFF || code == first) return false;
    // A pair_first in the last data position would take the sentinel as its second byte.
    const size_t data_length = n - params;
    if (code == second && data_length > 0 && input[data_length - 1] == first) return false;
    pass = {static_cast<uint8_t>(code), first, second, static_cast<uint8_t>(params)};
    return true;
}

uint16_t pair_decode_block_with(ByteScan scan, uint8_t* out_block, uint8_t* in_block,
                                uint16_t stored_length) {
    size_t n = stored_length;  // length of the current pass input
    if (n == 0 || n > MAX_BLOCK_LENGTH) return DECODE_REJECTED;
    PairTrailer trailer;
    trailer.computed_pair_codes = in_block[n - 1];
    const size_t trailer_size =
        trailer.computed_pair_codes != 0 ? PAIR_TRAILER_WITH_BASE_SIZE : PAIR_TRAILER_SIZE;
    if (n < trailer_size) return DECODE_REJECTED;
    trailer.pair_code_base = trailer.computed_pair_codes != 0 ? in_block[n - 2] : 0;
    trailer.last_pass = in_block[n - trailer_size];
    n -= trailer_size;

    uint8_t* source = in_block;
    uint8_t* destination = out_block;
    for (unsigned passes_left = trailer.last_pass + 1; passes_left > 0;) {
        PairPass pass;
        if (!read_pair_pass(pass, source, n, passes_left - 1, trailer)) return DECODE_REJECTED;
        const size_t data_length = n - pass.param_bytes;
        if (data_length > MAX_BLOCK_LENGTH) return DECODE_REJECTED;
        PairGroup group;
        group.count = 1;
        if (scan != ByteScan::NONE)
            plan_pair_group(group, source, static_cast<uint16_t>(data_length), pass, passes_left - 1, trailer);
        uint16_t m;
        if (group.count > 1) {
            // Applies every pass's own checks, the one below included.
            m = decode_pair_group(scan, destination, source, group);
        } else {
            m = pair_decode_pass(destination, source, static_cast<uint16_t>(data_length), pass.code,
                                 pass.first, pass.second);
            // The format's consistency check. Every pass the refusals above let through gives at
            // most two bytes per data byte, so this stays as the format's definition of damage.
            if (m != DECODE_REJECTED && m > 2 * data_length) return DECODE_REJECTED;
        }
        if (m == DECODE_REJECTED) return DECODE_REJECTED;
        passes_left -= group.count;
        n = m;
        uint8_t* swap = source;
        source = destination;
        destination = swap;
    }
    if (source == in_block) std::memcpy(out_block, in_block, n);
    return static_cast<uint16_t>(n);
}

uint16_t pair_decode_block(uint8_t* out_block, uint8_t* in_block, uint16_t stored_length) {
    return pair_decode_block_with(best_byte_scan(), out_block, in_block, stored_length);
}
