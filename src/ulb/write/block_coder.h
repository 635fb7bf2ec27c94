// One block's way into the archive: coded by the chosen methods, the smallest result kept, and
// that result decoded again before it is trusted.
#pragma once
#include <cstdint>

#include "codec/lzw.h"
#include "codec/pairs.h"
#include "ulb/format/status.h"
#include "ulb/write/method_choice.h"

struct CodedBlock {
    uint8_t method;          // METHOD_STORED, METHOD_PAIRS or METHOD_LZW
    uint16_t stored_length;  // the payload's length
    const uint8_t* payload;  // the source block itself when stored
};

// Where the two encoders put their results: BLOCK_BUFFER_SIZE bytes each.
struct CodingBuffers {
    uint8_t* pairs;
    uint8_t* lzw;
};

// What one coding thread works with: both encoders and the dictionary for checking LZW blocks.
// About 360 KB, so one per thread, never one per block.
struct CoderState {
    LzwEncoder lzw;
    PairEncoder pairs;
    uint8_t dictionary[LZW_DICTIONARY_SIZE];
};

// Codes the length (1 to MAX_BLOCK_LENGTH) bytes at src with the methods that choice allows
// and keeps the smallest result; the block goes unchanged when no method makes it smaller.
// Threads may code at once, each with a coder and buffers of its own.
CodedBlock code_block(CoderState& coder, const uint8_t* src, uint16_t length,
                      MethodChoice choice, const CodingBuffers& buffers);

// The decoders' buffers: BLOCK_BUFFER_SIZE bytes each.
struct VerifyBuffers {
    uint8_t* in;
    uint8_t* out;
};

// Decodes a coded block as the extractor will and compares the result with src: ERR_COMPRESS
// when the decoder refuses it or gives other bytes. dictionary is LZW_DICTIONARY_SIZE bytes;
// threads may verify at once, each with a dictionary and buffers of its own.
status_code verify_block(uint8_t* dictionary, const CodedBlock& block, const uint8_t* src,
                         uint16_t length, const VerifyBuffers& buffers);
