#include "ulba/cut_search.h"

#include "ulb/format.h"

namespace {

// From fixed cuts to the most thorough search, each level weighing more than the one before.
// One thread on the 10 MB tenth of the benchmark corpus, -m auto (size against fixed cuts):
// level 4 1.96 MB/s (-3.0%), 5 1.71 MB/s (-3.3%), 6 1.18 MB/s (-3.6%), 9 0.99 MB/s (-3.7%).
// Capping the pair passes while weighing was tried: 48 passes made level 6 2.3 times as fast
// but kept only -2.5%. A cheapest chain of 2500-byte pieces with three moves gave -4.5% at
// 0.36 MB/s and one of 5000-byte pieces -3.5% at 0.73 MB/s: both too slow for any level.
constexpr CutLevel LEVELS[] = {
    {MAX_BLOCK_LENGTH, 0},  // 1: fixed cuts
    {5000, 0},              // 2
    {5000, 1},              // 3
    {2500, 0},              // 4
    {2500, 1},              // 5
    {2500, 3},              // 6: the default
    {2500, 4},              // 7 to 9: no more thorough search stays at 1 MB/s on one core
    {2500, 4},
    {2500, 4},
};
static_assert(sizeof LEVELS / sizeof LEVELS[0] == MAX_CUT_LEVEL - MIN_CUT_LEVEL + 1);

constexpr bool pieces_fit() {
    for (const CutLevel& level : LEVELS)
        if (level.piece < FINEST_PIECE || level.piece > MAX_BLOCK_LENGTH ||
            MAX_BLOCK_LENGTH % level.piece != 0)
            return false;
    return true;
}
// A whole number of pieces fills the longest block, so merging can reach it.
static_assert(pieces_fit());

// The room a block takes in the archive, header included, in the smallest form that choice
// allows. Only the length of the coded form is kept, so both encoders write to scratch.
uint32_t weigh(CutSearch& search, MethodChoice choice, const uint8_t* src, uint32_t length) {
    CodedBlock coded = code_block(*search.coder, src, static_cast<uint16_t>(length), choice,
                                  CodingBuffers{search.scratch, search.scratch});
    return coded.stored_length + uint32_t{BLOCK_HEADER_SIZE};
}

uint32_t fixed_cuts(uint32_t length, uint16_t* lengths) {
    uint32_t count = 0;
    for (uint32_t at = 0; at < length; at += MAX_BLOCK_LENGTH) {
        uint32_t rest = length - at;
        lengths[count++] = static_cast<uint16_t>(rest < MAX_BLOCK_LENGTH ? rest : MAX_BLOCK_LENGTH);
    }
    return count;
}

// Grid pieces, each joined to the block before it while the joined block weighs less than the
// two apart. costs[i] is the weight of block i.
uint32_t merge_pieces(CutSearch& search, const CutLevel& level, MethodChoice choice,
                      const uint8_t* src, uint32_t length, uint16_t* lengths, uint32_t* costs) {
    uint32_t count = 0;
    for (uint32_t at = 0; at < length;) {
        uint32_t rest = length - at;
        uint32_t next = rest < level.piece ? rest : level.piece;
        uint32_t alone = weigh(search, choice, src + at, next);
        if (count > 0 && lengths[count - 1] + next <= MAX_BLOCK_LENGTH) {
            uint32_t last = lengths[count - 1];
            uint32_t joined = weigh(search, choice, src + at - last, last + next);
            if (joined < costs[count - 1] + alone) {
                lengths[count - 1] = static_cast<uint16_t>(last + next);
                costs[count - 1] = joined;
                at += next;
                continue;
            }
        }
        lengths[count] = static_cast<uint16_t>(next);
        costs[count] = alone;
        ++count;
        at += next;
    }
    return count;
}

// Tries each cut, left to right, FIRST_MOVE to either side, then half of that from where the cut
// then stands, and so on; a move stays only when the two blocks beside the cut weigh less.
// The block right of a cut may be one that an earlier move already changed.
void move_cuts(CutSearch& search, const CutLevel& level, MethodChoice choice, const uint8_t* src,
               uint32_t count, uint16_t* lengths, uint32_t* costs) {
    uint32_t start = 0;  // where block i - 1 begins
    for (uint32_t i = 1; i < count; start += lengths[i - 1], ++i) {
        const uint32_t span = uint32_t{lengths[i - 1]} + lengths[i];
        uint32_t step = FIRST_MOVE;
        for (unsigned m = 0; m < level.moves && step > 0; ++m, step /= 2) {
            for (int direction = 1; direction >= -1; direction -= 2) {
                int64_t left = int64_t{lengths[i - 1]} + direction * int64_t{step};
                int64_t right = int64_t{span} - left;
                if (left < 1 || right < 1 || left > MAX_BLOCK_LENGTH || right > MAX_BLOCK_LENGTH)
                    continue;
                auto l = static_cast<uint32_t>(left);
                uint32_t left_cost = weigh(search, choice, src + start, l);
                uint32_t right_cost = weigh(search, choice, src + start + l, span - l);
                if (left_cost + right_cost >= costs[i - 1] + costs[i]) continue;
                lengths[i - 1] = static_cast<uint16_t>(l);
                lengths[i] = static_cast<uint16_t>(span - l);
                costs[i - 1] = left_cost;
                costs[i] = right_cost;
                break;
            }
        }
    }
}

}  // namespace

const CutLevel& cut_level(unsigned level) {
    if (level < MIN_CUT_LEVEL) level = MIN_CUT_LEVEL;
    if (level > MAX_CUT_LEVEL) level = MAX_CUT_LEVEL;
    return LEVELS[level - MIN_CUT_LEVEL];
}

size_t cut_work_entries(uint32_t length) {
    // The weight of each block.
    return max_cut_count(length);
}

uint32_t search_cuts(CutSearch& search, const CutLevel& level, MethodChoice choice,
                     const uint8_t* src, uint32_t length, uint16_t* lengths) {
    // Stored blocks weigh their length whatever the cuts, so only fewer headers could save.
    if (level.piece >= MAX_BLOCK_LENGTH || choice == CHOOSE_STORED)
        return fixed_cuts(length, lengths);
    uint32_t* costs = search.work;
    uint32_t count = merge_pieces(search, level, choice, src, length, lengths, costs);
    move_cuts(search, level, choice, src, count, lengths, costs);
    return count;
}
