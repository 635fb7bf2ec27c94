#include "ulba/segment_coder.h"

#include <cstring>

SegmentCoder segment_coder_of(CoderState* coder, uint8_t* memory, uint32_t* work) {
    SegmentCoder segment{};
    segment.coder = coder;
    segment.coding = {memory, memory + BLOCK_BUFFER_SIZE};
    segment.verify = {memory + 2 * BLOCK_BUFFER_SIZE, memory + 3 * BLOCK_BUFFER_SIZE};
    segment.search = CutSearch{coder, memory + 4 * BLOCK_BUFFER_SIZE, work};
    return segment;
}

status_code code_segment(SegmentCoder& coder, const CutLevel& level, MethodChoice choice,
                         const uint8_t* src, uint32_t length, SegmentBlock* blocks,
                         uint8_t* payloads, uint32_t* block_count) {
    uint32_t count = search_cuts(coder.search, level, choice, src, length, coder.lengths);
    *block_count = count;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t n = coder.lengths[i];
        // The search weighed the block but kept no coded form of it: it is coded once more
        // here, one pass of the encoders against the search's many.
        CodedBlock coded = code_block(*coder.coder, src, n, choice, coder.coding);
        if (status_code status = verify_block(coder.coder->dictionary, coded, src, n, coder.verify))
            return status;
        std::memcpy(payloads, coded.payload, coded.stored_length);
        blocks[i] = SegmentBlock{n, coded.stored_length, coded.method};
        payloads += coded.stored_length;
        src += n;
    }
    return STATUS_OK;
}
