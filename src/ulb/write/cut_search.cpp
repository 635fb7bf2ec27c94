#include "ulb/write/cut_search.h"

#include <cstring>

#include "ulb/format/format.h"

namespace {

// From fixed cuts to the most thorough search, each level weighing more than the one before.
// One thread on the 10 MB tenth of the benchmark corpus, -m auto (size against fixed cuts):
// level 4 1.96 MB/s (-3.0%), 5 1.71 MB/s (-3.3%), 6 1.18 MB/s (-3.6%), 9 0.99 MB/s (-3.7%).
// Capping the pair passes while weighing was tried: 48 passes made level 6 2.3 times as fast
// but kept only -2.5%. A cheapest chain of 2500-byte pieces with three moves gave -4.5% at
// 0.36 MB/s and one of 5000-byte pieces -3.5% at 0.73 MB/s: both too slow for any level.
// On the whole corpus, against per-file compress -b12: 4 moves 0.8258, 6 moves 0.8252, two
// rounds of 5 moves 0.8245 at 1.8 times the work of 4 moves. Joining neighbours again after
// the moves gained less than 0.02%.
constexpr CutLevel LEVELS[] = {
    {MAX_BLOCK_LENGTH, 0, 0},  // 1: fixed cuts
    {5000, 0, 0},              // 2
    {5000, 1, 1},              // 3
    {2500, 0, 0},              // 4
    {2500, 1, 1},              // 5
    {2500, 3, 1},              // 6: the default
    {2500, 4, 1},              // 7
    {2500, 6, 1},              // 8
    {2500, 5, 2},              // 9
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
// allows; the form is kept in candidate k.
uint32_t weigh(CutSearch& search, MethodChoice choice, const uint8_t* src, uint32_t length,
               unsigned k) {
    CodedBlock coded =
        code_block(*search.coder, src, static_cast<uint16_t>(length), choice, search.coding);
    if (coded.method != METHOD_STORED) {
        std::memcpy(search.candidate_buffer[k], coded.payload, coded.stored_length);
        coded.payload = search.candidate_buffer[k];
    }
    search.candidate[k].cost = coded.stored_length + uint32_t{BLOCK_HEADER_SIZE};
    search.candidate[k].coded = coded;
    return search.candidate[k].cost;
}

// Candidate k becomes block i, which begins at offset of the stretch.
void keep(CutSearch& search, unsigned k, uint32_t i, uint32_t offset) {
    WeighedBlock& block = search.blocks[i];
    block.cost = search.candidate[k].cost;
    block.coded = search.candidate[k].coded;
    if (block.coded.method != METHOD_STORED) {
        std::memcpy(search.forms + offset, block.coded.payload, block.coded.stored_length);
        block.coded.payload = search.forms + offset;
    }
}

uint32_t fixed_cuts(CutSearch& search, MethodChoice choice, const uint8_t* src, uint32_t length,
                    uint16_t* lengths) {
    uint32_t count = 0;
    for (uint32_t at = 0; at < length; at += MAX_BLOCK_LENGTH) {
        uint32_t rest = length - at;
        lengths[count] = static_cast<uint16_t>(rest < MAX_BLOCK_LENGTH ? rest : MAX_BLOCK_LENGTH);
        weigh(search, choice, src + at, lengths[count], 0);
        keep(search, 0, count, at);
        ++count;
    }
    return count;
}

// Grid pieces, each joined to the block before it while the joined block weighs less than the
// two apart.
uint32_t merge_pieces(CutSearch& search, const CutLevel& level, MethodChoice choice,
                      const uint8_t* src, uint32_t length, uint16_t* lengths) {
    WeighedBlock* blocks = search.blocks;
    uint32_t count = 0;
    for (uint32_t at = 0; at < length;) {
        uint32_t rest = length - at;
        uint32_t next = rest < level.piece ? rest : level.piece;
        uint32_t alone = weigh(search, choice, src + at, next, 0);
        if (count > 0 && lengths[count - 1] + next <= MAX_BLOCK_LENGTH) {
            uint32_t last = lengths[count - 1];
            uint32_t joined = weigh(search, choice, src + at - last, last + next, 1);
            if (joined < blocks[count - 1].cost + alone) {
                lengths[count - 1] = static_cast<uint16_t>(last + next);
                keep(search, 1, count - 1, at - last);
                at += next;
                continue;
            }
        }
        lengths[count] = static_cast<uint16_t>(next);
        keep(search, 0, count, at);
        ++count;
        at += next;
    }
    return count;
}

// Tries each cut, left to right, FIRST_MOVE to either side, then half of that from where the cut
// then stands, and so on; a move stays only when the two blocks beside the cut weigh less.
// The block right of a cut may be one that an earlier move already changed.
// After the first round, a cut is tried again only where it or a neighbour moved since it was
// last tried: otherwise the same blocks would be weighed to the same end. Most cuts settle in
// the first round, so a second round costs a fraction of the first, with the same result.
void move_cuts(CutSearch& search, const CutLevel& level, MethodChoice choice, const uint8_t* src,
               uint32_t count, uint16_t* lengths, bool first_round) {
    WeighedBlock* blocks = search.blocks;
    uint32_t start = 0;  // where block i - 1 begins
    bool left_moved = false;  // the cut before this one, in this round
    for (uint32_t i = 1; i < count; start += lengths[i - 1], ++i) {
        // blocks[i].moved and blocks[i + 1].moved still say what the last round did.
        const bool unsettled = first_round || left_moved || blocks[i].moved ||
                               (i + 1 < count && blocks[i + 1].moved);
        blocks[i].moved = false;
        left_moved = false;
        if (!unsettled) continue;
        const uint32_t span = uint32_t{lengths[i - 1]} + lengths[i];
        uint32_t step = FIRST_MOVE;
        for (unsigned m = 0; m < level.moves && step > 0; ++m, step /= 2) {
            for (int direction = 1; direction >= -1; direction -= 2) {
                int64_t left = int64_t{lengths[i - 1]} + direction * int64_t{step};
                int64_t right = int64_t{span} - left;
                if (left < 1 || right < 1 || left > MAX_BLOCK_LENGTH || right > MAX_BLOCK_LENGTH)
                    continue;
                auto l = static_cast<uint32_t>(left);
                uint32_t left_cost = weigh(search, choice, src + start, l, 0);
                uint32_t right_cost = weigh(search, choice, src + start + l, span - l, 1);
                if (left_cost + right_cost >= blocks[i - 1].cost + blocks[i].cost) continue;
                lengths[i - 1] = static_cast<uint16_t>(l);
                lengths[i] = static_cast<uint16_t>(span - l);
                keep(search, 0, i - 1, start);
                keep(search, 1, i, start + l);
                blocks[i].moved = left_moved = true;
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

uint32_t search_cuts(CutSearch& search, const CutLevel& level, MethodChoice choice,
                     const uint8_t* src, uint32_t length, uint16_t* lengths) {
    // Stored blocks weigh their length whatever the cuts, so only fewer headers could save.
    if (level.piece >= MAX_BLOCK_LENGTH || choice == CHOOSE_STORED)
        return fixed_cuts(search, choice, src, length, lengths);
    uint32_t count = merge_pieces(search, level, choice, src, length, lengths);
    for (unsigned round = 0; round < level.rounds; ++round)
        move_cuts(search, level, choice, src, count, lengths, round == 0);
    return count;
}
