// Where a stretch of an entry is cut into blocks. Every block is coded on its own, so the cuts
// decide how much of the data each coder sees at once: a cut where the data changes its nature
// lets both sides code better, and a block too short pays for its header and its tables. The
// search weighs candidate blocks by coding them and keeps the cuts that take the least room.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ulb/write/block_coder.h"

// The shortest grid piece any level starts from: no level cuts length bytes into more than
// length / FINEST_PIECE blocks, rounded up.
inline constexpr uint16_t FINEST_PIECE = 2500;

// The first distance a cut is moved by; each further move is half the one before.
inline constexpr uint16_t FIRST_MOVE = 1250;

// How thoroughly one level searches.
struct CutLevel {
    uint16_t piece;   // the grid the search starts from; MAX_BLOCK_LENGTH: fixed cuts, no search
    uint8_t moves;    // move sizes tried on each cut: FIRST_MOVE, then each next one half of it
    uint8_t rounds;   // times every cut is tried with them, each round from where the last left it
};

// The plan of a level from MIN_CUT_LEVEL to MAX_CUT_LEVEL; any other number is taken as the
// nearest of them.
const CutLevel& cut_level(unsigned level);

// A block as the search weighed it.
struct WeighedBlock {
    uint32_t cost;     // its room in the archive, header included
    CodedBlock coded;  // its smallest form; a coded payload lies in a buffer of the search's
    bool moved;        // the cut before it moved in the last round of moves
};

// What one coding thread searches with: its coder, the encoders' buffers, two candidates with
// a buffer of MAX_BLOCK_LENGTH bytes each, and the search's blocks (cut_work_entries(longest
// stretch)) with forms (as many bytes as the stretch), where each block's coded form is kept
// where the block itself begins: a coded block is shorter than its bytes, so the forms of
// blocks side by side never overlap. Nothing is coded again once the search is done.
struct CutSearch {
    CoderState* coder;
    CodingBuffers coding;
    WeighedBlock candidate[2];
    uint8_t* candidate_buffer[2];
    WeighedBlock* blocks;
    uint8_t* forms;
};

// The most blocks a search of length bytes returns.
inline constexpr uint32_t max_cut_count(uint32_t length) {
    return (length + FINEST_PIECE - 1) / FINEST_PIECE;
}

// The blocks that a search of length bytes weighs at most.
inline constexpr size_t cut_work_entries(uint32_t length) { return max_cut_count(length); }

// Cuts the length (1 or more) bytes at src into blocks of 1 to MAX_BLOCK_LENGTH bytes, in order
// and covering them exactly; writes their lengths (max_cut_count(length) at most) and returns
// their number. Blocks are weighed by the methods that choice allows; the search joins two
// blocks or moves a cut only when that makes the weighed blocks smaller. The result depends on
// the bytes, the level and the choice alone. search.blocks[i] is then block i, coded as
// code_block codes it, until the next search.
uint32_t search_cuts(CutSearch& search, const CutLevel& level, MethodChoice choice,
                     const uint8_t* src, uint32_t length, uint16_t* lengths);
