// One block's payload decoded by its method, in the memory of a UlbDecoder.
#pragma once
#include <cstdint>

#include "ulb/read/reader.h"

// Where the payload of a block of this method must be read: a stored block straight into
// out_block (it is its own decoding), any other into in_block.
inline uint8_t* payload_buffer_for(const UlbDecoder& decoder, uint8_t method) {
    return method == METHOD_STORED ? decoder.out_block : decoder.in_block;
}

// Decodes the stored_length bytes read into payload_buffer_for(decoder, method), leaving the
// decoded bytes at the start of out_block and their number in *decoded. ERR_FORMAT for a
// method other than the format's three, a payload its decoder refuses (*decoded is then
// DECODE_REJECTED), or one that decodes to more than longest bytes (*decoded is then that
// count): MAX_BLOCK_LENGTH for the library, whose callers are promised blocks of at most that,
// or BLOCK_BUFFER_SIZE, all that out_block holds, for the classic extractor
// (ULB_OPEN_CLASSIC_BLOCKS).
status_code decode_block(const UlbDecoder& decoder, uint8_t method, uint16_t stored_length,
                             uint16_t longest, uint16_t* decoded);
