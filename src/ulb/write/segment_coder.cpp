/*
 * Turns one segment into verified blocks with their payloads packed end to end: the cut search
 * leaves lengths and coded forms in the coder, and each form is checked against its source bytes
 * before it is copied out.
 */
#include "ulb/write/segment_coder.h"

#include <cstring>

SegmentCoder segment_coder_of(CoderState* coder, uint8_t* memory, WeighedBlock* work) {
    SegmentCoder segment{};
    segment.coder = coder;
    segment.verify = {memory, memory + BLOCK_BUFFER_SIZE};
    segment.search.coder = coder;
    segment.search.coding = {memory + 2 * BLOCK_BUFFER_SIZE, memory + 3 * BLOCK_BUFFER_SIZE};
    segment.search.candidate_buffer[0] = memory + 4 * BLOCK_BUFFER_SIZE;
    segment.search.candidate_buffer[1] = segment.search.candidate_buffer[0] + MAX_BLOCK_LENGTH;
    // The forms fill the rest of memory, apart from the verify buffers, so decoding one block
    // cannot overwrite the forms still waiting.
    segment.search.forms = segment.search.candidate_buffer[1] + MAX_BLOCK_LENGTH;
    segment.search.blocks = work;
    return segment;
}

status_code code_segment(SegmentCoder& coder, const CutLevel& level, MethodChoice choice,
                         const uint8_t* src, uint32_t length, SegmentBlock* blocks,
                         uint8_t* payloads, uint32_t* block_count) {
    uint32_t count = search_cuts(coder.search, level, choice, src, length, coder.lengths);
    *block_count = count;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t n = coder.lengths[i];
        // The search kept every block's coded form: verified here, it is not coded again.
        const CodedBlock& coded = coder.search.blocks[i].coded;
        // On failure *block_count is already set, but blocks from i on are not filled.
        if (status_code status = verify_block(coder.coder->dictionary, coded, src, n, coder.verify))
            return status;
        // A stored block's payload points into src, so payloads must not overlap it. Stored
        // lengths 900 and 400 land at offsets 0 and 900.
        std::memcpy(payloads, coded.payload, coded.stored_length);
        blocks[i] = SegmentBlock{n, coded.stored_length, coded.method};
        payloads += coded.stored_length;
        src += n;
    }
    return STATUS_OK;
}
