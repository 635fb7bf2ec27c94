// A segment of an entry on its way into the archive: cut into blocks by the level's search,
// each block coded by the chosen methods and decoded again before it is trusted. The writer
// reads entries a segment at a time, so the search never holds more than one segment of a long
// entry; a segment is a whole number of longest blocks, so fixed cuts fall where they always
// fell.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ulb/format/status.h"
#include "ulb/write/block_coder.h"
#include "ulb/write/cut_search.h"

inline constexpr uint32_t SEGMENT_LENGTH = 5 * uint32_t{MAX_BLOCK_LENGTH};
inline constexpr uint32_t SEGMENT_BLOCKS = max_cut_count(SEGMENT_LENGTH);

// One block of a coded segment; its payload follows the one before it in the segment's
// payload buffer.
struct SegmentBlock {
    uint16_t length;         // the bytes it decodes to
    uint16_t stored_length;  // its payload's
    uint8_t method;
};

// Bytes of buffer a segment coder needs: the two encoders' results, the two decoders' buffers
// and the search's candidates and forms.
inline constexpr size_t SEGMENT_CODER_BUFFER_SIZE =
    4 * size_t{BLOCK_BUFFER_SIZE} + 2 * size_t{MAX_BLOCK_LENGTH} + SEGMENT_LENGTH;

// What one coding thread codes segments with; the buffers are lent and kept by the caller.
struct SegmentCoder {
    CoderState* coder;
    VerifyBuffers verify;
    CutSearch search;
    uint16_t lengths[SEGMENT_BLOCKS];
};

// A coder over coder, memory (SEGMENT_CODER_BUFFER_SIZE bytes) and work
// (cut_work_entries(SEGMENT_LENGTH) entries).
SegmentCoder segment_coder_of(CoderState* coder, uint8_t* memory, WeighedBlock* work);

// Cuts the length (1 to SEGMENT_LENGTH) bytes at src by level, codes every block by choice and
// verifies it. Fills blocks (SEGMENT_BLOCKS entries) and payloads (SEGMENT_LENGTH bytes: no
// block's payload is longer than the block) and sets *block_count. Returns ERR_COMPRESS when a
// block does not decode back to its bytes. Threads may code at once, each with a coder of its
// own.
status_code code_segment(SegmentCoder& coder, const CutLevel& level, MethodChoice choice,
                         const uint8_t* src, uint32_t length, SegmentBlock* blocks,
                         uint8_t* payloads, uint32_t* block_count);
