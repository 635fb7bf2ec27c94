/*
 * Hands a block's payload to the decoder its method names and turns a decoder's refusal into the
 * reader's status code.
 */
#include "ulb/read/block_decode.h"

#include "codec/lzw.h"
#include "codec/pairs.h"

status_code ulb_decode_block(const UlbDecoder& decoder, uint8_t method, uint16_t stored_length,
                             uint16_t* decoded) {
    uint16_t length;
    switch (method) {
        case METHOD_STORED: length = stored_length; break;
        case METHOD_PAIRS:
            length = pair_decode_block(decoder.out_block, decoder.in_block, stored_length);
            break;
        case METHOD_LZW:
            // Only this method uses the dictionary.
            length = lzw_decode_block(decoder.dictionary, decoder.out_block, decoder.in_block,
                                      stored_length);
            break;
        default: return ERR_FORMAT;
    }
    // On either error *decoded keeps its earlier value.
    if (length == DECODE_REJECTED) return ERR_FORMAT;
    *decoded = length;
    return STATUS_OK;
}
