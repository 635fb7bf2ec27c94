#include "ulba/cut_search.h"

#include "ulb/format.h"

namespace {

constexpr uint32_t NO_COST = UINT32_MAX;

// From fixed cuts to the thorough search, each level doing more weighing than the one before.
constexpr CutLevel LEVELS[] = {
    {MAX_BLOCK_LENGTH, false, 0},  // 1: fixed cuts
    {5000, false, 0},              // 2
    {5000, false, 1},              // 3
    {2500, false, 0},              // 4
    {2500, false, 1},              // 5
    {2500, false, 3},              // 6: the default
    {5000, true, 1},               // 7
    {5000, true, 2},               // 8
    {5000, true, 3},               // 9
};
static_assert(sizeof LEVELS / sizeof LEVELS[0] == MAX_CUT_LEVEL - MIN_CUT_LEVEL + 1);

constexpr bool pieces_fit() {
    for (const CutLevel& level : LEVELS)
        if (level.piece < FINEST_PIECE || level.piece > MAX_BLOCK_LENGTH ||
            MAX_BLOCK_LENGTH % level.piece != 0)
            return false;
    return true;
}
// A whole number of pieces fills the longest block, so the cheapest path can reach it.
static_assert(pieces_fit());

// The room a block takes in the archive, header included, in the smallest form that choice
// allows.
uint32_t weigh(CutSearch& search, MethodChoice choice, const uint8_t* src, uint32_t length) {
    auto n = static_cast<uint16_t>(length);
    uint32_t best = n;
    if (choice == CHOOSE_LZW || choice == CHOOSE_AUTO) {
        uint32_t size = lzw_encode_block(search.coder->lzw, search.scratch, src, n);
        if (size < best) best = size;
    }
    if (choice == CHOOSE_PAIRS || choice == CHOOSE_AUTO) {
        uint32_t size = pair_encode_block(search.coder->pairs, search.scratch, src, n);
        if (size < best) best = size;
    }
    ++search.stats.weighed_blocks;
    search.stats.weighed_bytes += length;
    return best + BLOCK_HEADER_SIZE;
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

// The chain of blocks of one to MAX_BLOCK_LENGTH / piece grid pieces that weighs least in all:
// best[j] is the least weight of the first j pieces, from[j] the piece its last block starts
// at. costs, best and from take max_cut_count(length) + 1 entries each, inside
// cut_work_entries(length).
uint32_t cheapest_path(CutSearch& search, const CutLevel& level, MethodChoice choice,
                       const uint8_t* src, uint32_t length, uint16_t* lengths, uint32_t* costs) {
    const uint32_t piece = level.piece;
    const uint32_t pieces = (length + piece - 1) / piece;
    const uint32_t span = MAX_BLOCK_LENGTH / piece;
    uint32_t* best = costs + pieces + 1;
    uint32_t* from = best + pieces + 1;
    best[0] = 0;
    for (uint32_t j = 1; j <= pieces; ++j) {
        uint32_t end = j * piece < length ? j * piece : length;
        best[j] = NO_COST;
        for (uint32_t k = 1; k <= span && k <= j; ++k) {
            uint32_t start = (j - k) * piece;
            uint32_t cost = best[j - k] + weigh(search, choice, src + start, end - start);
            // On a tie the longer block stays: one header fewer to read.
            if (cost <= best[j]) {
                best[j] = cost;
                from[j] = j - k;
            }
        }
    }
    uint32_t count = 0;
    for (uint32_t j = pieces; j > 0; j = from[j]) ++count;
    uint32_t i = count;
    for (uint32_t j = pieces; j > 0; j = from[j]) {
        --i;
        uint32_t end = j * piece < length ? j * piece : length;
        lengths[i] = static_cast<uint16_t>(end - from[j] * piece);
        costs[i] = best[j] - best[from[j]];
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
                ++search.stats.moves_tried;
                auto l = static_cast<uint32_t>(left);
                uint32_t left_cost = weigh(search, choice, src + start, l);
                uint32_t right_cost = weigh(search, choice, src + start + l, span - l);
                if (left_cost + right_cost >= costs[i - 1] + costs[i]) continue;
                ++search.stats.moves_kept;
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
    // The cheapest path's costs, best and from, each max_cut_count(length) + 1 entries.
    return 3 * (size_t{max_cut_count(length)} + 1);
}

uint32_t search_cuts(CutSearch& search, const CutLevel& level, MethodChoice choice,
                     const uint8_t* src, uint32_t length, uint16_t* lengths) {
    // Stored blocks weigh their length whatever the cuts, so only fewer headers could save.
    if (level.piece >= MAX_BLOCK_LENGTH || choice == CHOOSE_STORED)
        return fixed_cuts(length, lengths);
    uint32_t* costs = search.work;
    uint32_t count = level.best_path
                         ? cheapest_path(search, level, choice, src, length, lengths, costs)
                         : merge_pieces(search, level, choice, src, length, lengths, costs);
    move_cuts(search, level, choice, src, count, lengths, costs);
    return count;
}
