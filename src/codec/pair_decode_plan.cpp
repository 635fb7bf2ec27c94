// Which passes join a group: each later pass's parameters are the last bytes of the pass before
// it, so they are found by undoing only the end of the group's input, pass by pass, before the
// scan. The end of a pass's output depends on the end of its input alone once a step start is
// known there, and a position whose previous byte is not pair_first is one: whatever came
// before, the step that took that byte ended with it.
//
// Each predicted byte also carries the input position during whose step it comes out of its
// pass. The scan must stop before the first parameter byte of any later pass comes out (the
// exact tail then holds those bytes back from the pass that follows), so the group's
// tail_start is the earliest of those positions.
#include <cstring>

#include "codec/pairs.h"

namespace {

// The bytes kept from the end of each pass's input. A pass uses up its 2 or 3 parameter bytes
// and up to a step or two of the kept bytes; 32 leave room for PAIR_GROUP_MAX_PASSES (6)
// passes even when none expands anything.
constexpr size_t TAIL_KEEP = 32;
// A pass gives at most two bytes per input byte, plus a held pair_first at the end.
constexpr size_t TAIL_ROOM = 2 * TAIL_KEEP + 1;

struct Tail {
    uint8_t byte[TAIL_ROOM];
    uint16_t at[TAIL_ROOM];  // the group input position whose step gives the byte
    size_t length;
    bool whole;  // the stream from its first byte
};

void put(Tail& tail, uint8_t byte, uint16_t at) {
    tail.byte[tail.length] = byte;
    tail.at[tail.length] = at;
    ++tail.length;
}

// Undoes one pass over in from a step start. A pair_first still held at the end comes out when
// the group's input ends (position end). out.length <= 2 * (in.length - start) + 1 <= TAIL_ROOM.
void undo_tail(Tail& out, const Tail& in, size_t start, const PairPass& pass, uint16_t end) {
    out.length = 0;
    out.whole = in.whole && start == 0;
    bool held = false;
    for (size_t k = start; k < in.length; ++k) {
        const uint8_t b = in.byte[k];
        const uint16_t at = in.at[k];
        if (held) {
            held = false;
            if (b == pass.second) {
                put(out, pass.code, at);
                continue;
            }
            put(out, pass.first, at);
        }
        if (b == pass.code) {
            put(out, pass.first, at);
            put(out, pass.second, at);
        } else if (b == pass.first) {
            held = true;
        } else {
            put(out, b, at);
        }
    }
    if (held) put(out, pass.first, end);
}

}  // namespace

void plan_pair_group(PairGroup& group, const uint8_t* source, uint16_t data_length,
                     const PairPass& first_pass, unsigned number, const PairTrailer& trailer) {
    group.pass[0] = first_pass;
    group.count = 1;
    group.data_length = data_length;
    group.tail_start = data_length;

    Tail tails[2];
    Tail* in = &tails[0];
    Tail* out = &tails[1];
    const size_t from = data_length > TAIL_KEEP ? data_length - TAIL_KEEP : 0;
    in->length = data_length - from;
    in->whole = from == 0;
    std::memcpy(in->byte, source + from, in->length);
    for (size_t k = 0; k < in->length; ++k) in->at[k] = static_cast<uint16_t>(from + k);

    // The next pass is number - group.count; pass 0 is the last of all.
    while (group.count < PAIR_GROUP_MAX_PASSES && group.count <= number) {
        const PairPass& pass = group.pass[group.count - 1];
        size_t start = 0;
        if (!in->whole) {
            start = 1;
            while (start < in->length && in->byte[start - 1] == pass.first) ++start;
        }
        undo_tail(*out, *in, start, pass, data_length);

        // A pass whose parameters are malformed ends the group: it then starts the next one,
        // which reads them from the real data and refuses the block.
        PairPass next;
        if (!read_pair_pass(next, out->byte, out->length, number - group.count, trailer)) break;
        const size_t data = out->length - next.param_bytes;
        // Unless the tail is the whole output, its data must show the last data byte (the
        // check above looked at it) and the first parameter byte must come from a known step.
        if (data == 0 && !out->whole) break;
        group.pass[group.count++] = next;
        if (out->at[data] < group.tail_start) group.tail_start = out->at[data];

        const size_t keep = data < TAIL_KEEP ? data : TAIL_KEEP;
        in->length = keep;
        in->whole = out->whole && keep == data;
        std::memcpy(in->byte, out->byte + (data - keep), keep);
        std::memcpy(in->at, out->at + (data - keep), keep * sizeof(uint16_t));
    }
}
