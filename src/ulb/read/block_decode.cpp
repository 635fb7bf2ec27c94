#include "ulb/read/block_decode.h"

#include "codec/lzw.h"
#include "codec/pairs.h"

status_code decode_block(const UlbDecoder& decoder, uint8_t method, uint16_t stored_length,
                             uint16_t longest, uint16_t* decoded) {
    uint16_t length;
    switch (method) {
        case METHOD_STORED: length = stored_length; break;
        case METHOD_PAIRS:
            length = pair_decode_block(decoder.out_block, decoder.in_block, stored_length);
            break;
        case METHOD_LZW:
            length = lzw_decode_block(decoder.dictionary, decoder.out_block, decoder.in_block,
                                      stored_length);
            break;
        default: *decoded = DECODE_REJECTED; return ERR_FORMAT;
    }
    *decoded = length;
    // The codecs fill out_block up to its BLOCK_BUFFER_SIZE bytes, more than a writer ever cuts
    // a block to; DECODE_REJECTED lies above either limit.
    if (length > longest) return ERR_FORMAT;
    return STATUS_OK;
}
