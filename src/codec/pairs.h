// Pair-substitution blocks: a chain of passes, each exchanging one byte pair with a byte code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec/block_limits.h"
#include "platform/byte_set_scan.h"

// The classes of the byte-at-a-time pass; one decrement tells them apart (0, 1 and 3).
inline constexpr uint8_t CLASS_PLAIN = 1;
inline constexpr uint8_t CLASS_PAIR_CODE = 2;
inline constexpr uint8_t CLASS_PAIR_FIRST = 4;

// A block holds 1 to 256 passes; last_pass is one byte.
inline constexpr unsigned PAIR_MAX_PASSES = 256;

// Block trailer, counted back from the end of the stored bytes: computed_pair_codes is the
// last byte; pair_code_base comes before it only when computed_pair_codes is not 0; last_pass
// precedes both.
inline constexpr size_t PAIR_TRAILER_SIZE = 2;
inline constexpr size_t PAIR_TRAILER_WITH_BASE_SIZE = 3;

// Pass parameters at the end of each pass input: pair_code (stored passes only), pair_first,
// pair_second.
inline constexpr size_t PAIR_STORED_PARAMS = 3;
inline constexpr size_t PAIR_COMPUTED_PARAMS = 2;

// Decodes the stored_length (1 to MAX_BLOCK_LENGTH) bytes at the start of in_block into the
// start of out_block; both buffers are BLOCK_BUFFER_SIZE bytes and in_block is used as work
// space. Returns the decoded length, or DECODE_REJECTED for a block that is not well-formed.
// Allocates nothing; reads and writes nothing outside the two buffers, whatever they hold.
// Keeps no state of its own, so threads may decode at once, each with buffers of its own.
uint16_t pair_decode_block(uint8_t* out_block, uint8_t* in_block, uint16_t stored_length);

// The same with the byte scan chosen by the caller (one that this machine runs; pair_decode_block
// takes best_byte_scan()): NONE undoes one pass per scan, the others undo groups of consecutive
// passes in one scan. Identical results either way.
uint16_t pair_decode_block_with(ByteScan scan, uint8_t* out_block, uint8_t* in_block,
                                uint16_t stored_length);

// Undoes one pass: the data_length bytes of source become the output at the start of
// destination; both are BLOCK_BUFFER_SIZE bytes. Writes the sentinel (the pair code) at
// source[data_length]; the rest of the PASS_WORK_AREA behind the data is left as it was.
// Returns the output length, or DECODE_REJECTED for a pass that is not well-formed: data
// longer than MAX_BLOCK_LENGTH, a pair code above 255 or equal to pair_first, data ending in
// pair_first when pair_second is the pair code, or output that would not fit in destination.
uint16_t pair_decode_pass(uint8_t* destination, uint8_t* source, uint16_t data_length,
                          uint16_t pair_code, uint8_t pair_first, uint8_t pair_second);

// What the block trailer says about every pass.
struct PairTrailer {
    unsigned last_pass;
    unsigned computed_pair_codes;  // passes below this number compute their codes
    uint16_t pair_code_base;
};

// One pass's parameters, and how many bytes they take at the end of its input.
struct PairPass {
    uint8_t code;
    uint8_t first;
    uint8_t second;
    uint8_t param_bytes;
};

// Reads the parameters of the given pass from the end of its input of n bytes. False when they
// are not well-formed: n shorter than the parameters, a pair code above 255 or equal to
// pair_first, or data ending in pair_first when pair_second is the pair code.
bool read_pair_pass(PairPass& pass, const uint8_t* input, size_t n, unsigned number,
                    const PairTrailer& trailer);

// Consecutive passes undone in one scan of the first one's input. Of 4 to 16 passes, 6 ran
// fastest (bench_pairs): more marks each byte, fewer repeat the scan and the planning.
inline constexpr unsigned PAIR_GROUP_MAX_PASSES = 6;
struct PairGroup {
    PairPass pass[PAIR_GROUP_MAX_PASSES];  // pass[0] is undone first (the highest number)
    unsigned count;
    uint16_t data_length;  // of pass[0]'s input
    // The scan stops here: the input from tail_start on yields every parameter byte of the later
    // passes, which a slower, exact loop then holds back from the pass that would consume them.
    uint16_t tail_start;
};

// Starts a group at a well-formed pass (number, with data_length <= MAX_BLOCK_LENGTH bytes of
// data at the start of source) and adds the passes after it while their parameters can be
// found from the end of the data alone and are well-formed.
void plan_pair_group(PairGroup& group, const uint8_t* source, uint16_t data_length,
                     const PairPass& first_pass, unsigned number, const PairTrailer& trailer);

// Undoes a planned group of two passes or more from source into destination (both
// BLOCK_BUFFER_SIZE bytes; source is left as it was). Returns the last pass's output length, or
// DECODE_REJECTED when any pass of the group is not well-formed.
uint16_t decode_pair_group(ByteScan scan, uint8_t* destination, const uint8_t* source,
                           const PairGroup& group);

// The encoder's working state, about 210 KB; the caller owns it, one per thread that codes, and
// nothing is allocated per block.
// A pass never makes its data longer, but the rewrite runs on counts: room for twice the
// longest data keeps even a miscount inside the buffer (the block is then stored). The 64
// bytes cover the sentinel, vector reads up to data[n + 16] and vector stores.
inline constexpr size_t PAIR_ENCODER_DATA_ROOM = 2 * MAX_BLOCK_LENGTH + 64;
struct PairEncoder {
    uint16_t pair_count[65536];  // adjacent occurrences, (left << 8) | right; runs overlap
    uint16_t byte_count[256];
    // The highest off-diagonal count of each row (one left byte), valid unless row_changed: a
    // count that grows raises it in place, and only the maximum shrinking leaves the row to be
    // rescanned by the next search.
    uint16_t row_max[256];
    uint16_t diagonal[256];  // pair_count of a a, kept with every change
    bool row_changed[256];
    // same_byte_pairs of each byte while same_known: the runs of a byte change only in a pass
    // whose code, first or second byte it is, so most passes count none of them again (text
    // checks the same few bytes pass after pass: +20% on 20000-byte text blocks).
    uint16_t same_pairs[256];
    bool same_known[256];
    uint8_t data[2][PAIR_ENCODER_DATA_ROOM];
};

// Codes length (0 to MAX_BLOCK_LENGTH) bytes of src into dst (BLOCK_BUFFER_SIZE bytes) as a
// well-formed block of at most max_passes (1 to PAIR_MAX_PASSES) passes. Returns the coded size
// when it is smaller than length, else length (dst then holds nothing usable).
uint16_t pair_encode_block(PairEncoder& encoder, uint8_t* dst, const uint8_t* src,
                           uint16_t length, unsigned max_passes = PAIR_MAX_PASSES);
