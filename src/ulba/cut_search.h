// Where a stretch of an entry is cut into blocks. Every block is coded on its own, so the cuts
// decide how much of the data each coder sees at once: a cut where the data changes its nature
// lets both sides code better, and a block too short pays for its header and its tables. The
// search weighs candidate blocks by coding them and keeps the cuts that take the least room.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ulba/block_coder.h"

// The shortest grid piece any level starts from: no level cuts length bytes into more than
// length / FINEST_PIECE blocks, rounded up.
inline constexpr uint16_t FINEST_PIECE = 2500;

// The first distance a cut is moved by; each further move is half the one before.
inline constexpr uint16_t FIRST_MOVE = 1250;

// How thoroughly one level searches.
struct CutLevel {
    uint16_t piece;   // the grid the search starts from; MAX_BLOCK_LENGTH: fixed cuts, no search
    uint8_t moves;    // move sizes tried on each cut: FIRST_MOVE, then each next one half of it
};

// The plan of a level from MIN_CUT_LEVEL to MAX_CUT_LEVEL; any other number is taken as the
// nearest of them.
const CutLevel& cut_level(unsigned level);

// What one coding thread searches with: its coder, scratch (BLOCK_BUFFER_SIZE bytes) for coded
// forms that are only measured, and work (cut_work_entries(longest stretch) entries).
struct CutSearch {
    CoderState* coder;
    uint8_t* scratch;
    uint32_t* work;
};

// The work entries that a search of length bytes needs.
size_t cut_work_entries(uint32_t length);

// The most blocks a search of length bytes returns.
inline constexpr uint32_t max_cut_count(uint32_t length) {
    return (length + FINEST_PIECE - 1) / FINEST_PIECE;
}

// Cuts the length (1 or more) bytes at src into blocks of 1 to MAX_BLOCK_LENGTH bytes, in order
// and covering them exactly; writes their lengths (max_cut_count(length) at most) and returns
// their number. Blocks are weighed by the methods that choice allows; the search joins two
// blocks or moves a cut only when that makes the weighed blocks smaller. The result depends on
// the bytes, the level and the choice alone.
uint32_t search_cuts(CutSearch& search, const CutLevel& level, MethodChoice choice,
                     const uint8_t* src, uint32_t length, uint16_t* lengths);
