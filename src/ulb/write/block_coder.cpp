#include "ulb/write/block_coder.h"

#include <cstring>

#include "ulb/format/format.h"

CodedBlock code_block(CoderState& coder, const uint8_t* src, uint16_t length,
                      MethodChoice choice, const CodingBuffers& buffers) {
    CodedBlock best{METHOD_STORED, length, src};
    // An encoder answers with the block's own length, or more, when it saves nothing.
    if (choice == CHOOSE_PAIRS || choice == CHOOSE_AUTO) {
        uint16_t size = pair_encode_block(coder.pairs, buffers.pairs, src, length);
        if (size < best.stored_length) best = {METHOD_PAIRS, size, buffers.pairs};
    }
    // On a tie LZW wins: its decoder makes one pass where pair substitution may make 256. Coded
    // second, it stops as soon as it cannot tie: pairs win most text blocks, and the cut search
    // weighs thousands of candidates.
    if (choice == CHOOSE_LZW || choice == CHOOSE_AUTO) {
        auto limit = static_cast<uint16_t>(best.method == METHOD_STORED ? length
                                                                        : best.stored_length + 1);
        uint16_t size = lzw_encode_block(coder.lzw, buffers.lzw, src, length, limit);
        if (size < length) best = {METHOD_LZW, size, buffers.lzw};
    }
    return best;
}

status_code verify_block(uint8_t* dictionary, const CodedBlock& block, const uint8_t* src,
                         uint16_t length, const VerifyBuffers& buffers) {
    if (block.method == METHOD_STORED) return STATUS_OK;
    // A length of 0 would end the entry's blocks, not start one.
    if (block.stored_length == 0 || block.stored_length > MAX_BLOCK_LENGTH) return ERR_COMPRESS;
    // The pair decoder works in its input buffer, so it gets a copy: the payload itself is
    // still to be written.
    std::memcpy(buffers.in, block.payload, block.stored_length);
    uint16_t decoded = block.method == METHOD_LZW
                           ? lzw_decode_block(dictionary, buffers.out, buffers.in, block.stored_length)
                           : pair_decode_block(buffers.out, buffers.in, block.stored_length);
    if (decoded != length || std::memcmp(buffers.out, src, length) != 0) return ERR_COMPRESS;
    return STATUS_OK;
}
