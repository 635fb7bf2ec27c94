// A group of consecutive passes undone in one scan of the first pass's input. A byte that is
// no pass's pair code goes through every pass unchanged unless it is a pass's pair_first and
// the byte after it could change that (is some pass's code, pair_first or pair_second); the
// scan marks the others in a bitmap made with byte shuffles and copies the stretches between
// them once. A marked byte takes its shortcut, the group's outcome for it planned once per
// group (one vector store), or else goes through the passes one step at a time until every
// pass is empty-handed again. The end of the input, from where later passes' parameters come
// out, goes byte by byte.
//
// Entry assumptions (the plan ensures them): 2 to PAIR_GROUP_MAX_PASSES passes, each with a
// well-formed code and parameters; data_length <= MAX_BLOCK_LENGTH; tail_start <= data_length
// and every parameter byte of a later pass comes out of its pass during the step of an input
// byte at tail_start or later.
// On return: the last pass's output at the start of destination and its length, or
// DECODE_REJECTED when a pass's output would not fit in a block buffer, is longer than twice
// its data, or a later pass's data is longer than MAX_BLOCK_LENGTH. Nothing is written outside
// destination; source is only read.
//
// A pass only ever looks one byte ahead (a pair_first and its next byte), so each pass keeps a
// held pair_first until its next input byte arrives. The later passes' outputs are never
// stored: each pass's output length follows from its input length and its counts of expanded
// codes and joined pairs.
//
// Measured with bench_pairs on encoder-made blocks (AVX2 scan, groups of 6), against one vector
// pass per scan: 1.41x on C headers, 1.43x on libc, 1.47x on the 256-pass worst case, 0.95x on
// the adversarial chain with two events in three bytes; against the decoder before groups (one
// pass per scan with a popcount library call): 1.60x on C headers, 1.59x on libc.
#include <bit>
#include <cassert>
#include <cstring>

#include "codec/block_limits.h"
#include "codec/pairs.h"
#include "platform/byte_set_scan.h"
#include "platform/vector16.h"

namespace {

constexpr unsigned MAX_PASSES = PAIR_GROUP_MAX_PASSES;
static_assert(MAX_PASSES <= 16, "a pass mask is 16 bits");

// Bytes on their way through the passes, each with the pass it enters next (count: output).
// Pass q takes one byte and hands on at most two to pass q + 1 or one back to itself, always
// above every other byte on the stack, so no pass number has more than two: 2 * (count + 1).
struct InFlight {
    uint8_t byte[2 * (MAX_PASSES + 1)];
    uint8_t pass[2 * (MAX_PASSES + 1)];
    unsigned top = 0;
    void push(uint8_t b, unsigned q) {
        assert(top < sizeof byte);
        byte[top] = b;
        pass[top] = static_cast<uint8_t>(q);
        ++top;
    }
};

// The bytes that pass q's input still holds back from it at the end of the group: its
// parameters, the last param_bytes bytes of pass q - 1's output.
struct HeldBack {
    uint8_t byte[PAIR_STORED_PARAMS + 1];
    unsigned length = 0;
};

struct GroupState {
    unsigned count;
    uint8_t code[MAX_PASSES];
    uint8_t first[MAX_PASSES];
    uint8_t second[MAX_PASSES];
    uint8_t param_bytes[MAX_PASSES];
    uint32_t held = 0;  // bit q: pass q holds a pair_first and waits for its next input byte
    uint32_t codes[MAX_PASSES] = {};  // pair codes expanded
    uint32_t pairs[MAX_PASSES] = {};  // pairs joined into the pair code
    uint16_t special[256] = {};       // bit q: the value is pass q's code or pair_first
    uint8_t* dst;
    size_t o = 0;
    HeldBack held_back[MAX_PASSES];  // [0] unused: the first pass reads the source itself
    bool overflow = false;
};

// One byte of the first pass's input, src[i] (i < stop), through every pass. Returns how many
// input bytes it used (two or more when a pass joined a pair with the next input byte), or 0
// when the output would pass the end of destination.
inline size_t step(GroupState& g, const uint8_t* src, size_t i, size_t stop) {
    size_t used = 1;
    InFlight flight;
    flight.push(src[i], 0);
    while (flight.top != 0) {
        --flight.top;
        const uint8_t b = flight.byte[flight.top];
        const unsigned q = flight.pass[flight.top];
        // The passes from q on that would not hand b on unchanged; the first of them takes it.
        const uint32_t takers = (g.special[b] | g.held) >> q;
        if (takers == 0) {
            if (g.o == BLOCK_BUFFER_SIZE) return 0;
            g.dst[g.o++] = b;
            continue;
        }
        const unsigned r = q + static_cast<unsigned>(std::countr_zero(takers));
        const uint32_t bit = uint32_t{1} << r;
        if (g.held & bit) {
            g.held ^= bit;
            if (b == g.second[r]) {
                ++g.pairs[r];
                flight.push(g.code[r], r + 1);
            } else {
                flight.push(b, r);  // after the held pair_first, b is new to pass r
                flight.push(g.first[r], r + 1);
            }
            continue;
        }
        if (b == g.code[r]) {
            ++g.codes[r];
            flight.push(g.second[r], r + 1);
            flight.push(g.first[r], r + 1);
            continue;
        }
        // b is pass r's pair_first. When nothing else is on its way and the next input byte
        // reaches pass r unchanged (no earlier pass takes it or holds a byte), that byte is
        // pass r's next one: decide now instead of holding.
        if (flight.top == 0 && i + used < stop) {
            const uint8_t next = src[i + used];
            if (((g.special[next] | g.held) & (bit - 1)) == 0) {
                if (next == g.second[r]) {
                    ++g.pairs[r];
                    ++used;
                    flight.push(g.code[r], r + 1);
                } else {
                    flight.push(g.first[r], r + 1);
                }
                continue;
            }
        }
        g.held |= bit;
    }
    return used;
}

// Pass q's rule for one byte b, byte at a time, its held pair_first kept in held: the bytes it
// gives go on through sink.give(q + 1, byte), and sink.expanded(q) and sink.joined(q) count its
// codes and pairs. The planning of shortcuts and the exact end of a group both run on it.
template <class Sink>
void undo_in_pass(const GroupState& g, uint32_t& held, Sink& sink, unsigned q, uint8_t b) {
    const uint32_t bit = uint32_t{1} << q;
    if (held & bit) {
        held ^= bit;
        if (b == g.second[q]) {
            sink.joined(q);
            sink.give(q + 1, g.code[q]);
            return;
        }
        sink.give(q + 1, g.first[q]);
    }
    if (b == g.code[q]) {
        sink.expanded(q);
        sink.give(q + 1, g.first[q]);
        sink.give(q + 1, g.second[q]);
    } else if (b == g.first[q]) {
        held |= bit;
    } else {
        sink.give(q + 1, b);
    }
}

// What the whole group makes of one marked byte when no pass holds anything before it and
// none is left holding after it: a fixed string, and what it adds to each pass's output length.
// Worked out once per group for each member, so most marked bytes cost a table look-up and one
// vector store instead of a walk through the passes.
constexpr size_t OUTCOME_ROOM = 16;
struct Outcome {
    uint8_t bytes[OUTCOME_ROOM];
    int16_t growth[MAX_PASSES] = {};  // codes expanded less pairs joined, per pass
    uint8_t length = 0;          // 0: no fixed outcome, the byte takes step()
};

// A member byte v through the passes. When that leaves one pass q holding its pair_first (v
// itself, or a byte that v became), the rest depends on pass q's next input byte, which is the
// next input byte y itself when no pass before q takes y: joined when y is pair_second (both
// used up), alone otherwise (y then starts a step of its own, every pass empty-handed). When
// passes before q do take y, pass q still cannot meet its pair_second unless y is it or one of
// them gives it (as a code, pair_first or pair_second of theirs); free says they cannot.
struct Shortcut {
    Outcome alone;
    Outcome joined;
    uint16_t before = 0;      // the passes before q
    uint16_t second = 0x100;  // pass q's pair_second; 0x100 matches no byte
    uint8_t reach = 0;        // 1 when the outcome depends on y, else 0
    bool free = false;
    uint32_t free_reach = 0;  // 2^q: the input bytes the passes before q may take first
};

// Runs bytes through the passes from a given one on into an outcome, as the passes do.
struct Probe {
    const GroupState& g;
    Outcome& out;  // starts empty
    uint32_t held = 0;
    bool too_long = false;

    void give(unsigned q, uint8_t b) {
        if (q < g.count) {
            undo_in_pass(g, held, *this, q, b);
        } else if (out.length == OUTCOME_ROOM) {
            too_long = true;
        } else {
            out.bytes[out.length++] = b;
        }
    }
    void expanded(unsigned q) { ++out.growth[q]; }
    void joined(unsigned q) { --out.growth[q]; }

    // Leaves the outcome only when nothing is left held.
    void finish() {
        if (held != 0 || too_long) out.length = 0;
    }
};

void plan_shortcut(Shortcut& s, const GroupState& g, uint8_t v) {
    Probe probe{g, s.alone};
    probe.give(0, v);
    if (probe.held == 0 || probe.too_long || (probe.held & (probe.held - 1)) != 0) {
        probe.finish();  // no outcome when more than one pass holds
        return;
    }
    const auto q = static_cast<unsigned>(std::countr_zero(probe.held));
    s.reach = 1;
    s.before = static_cast<uint16_t>((1u << q) - 1);
    s.second = g.second[q];
    s.free = true;
    s.free_reach = uint32_t{1} << q;
    for (unsigned p = 0; p < q; ++p)
        if (g.code[p] == g.second[q] || g.first[p] == g.second[q] || g.second[p] == g.second[q]) s.free = false;
    s.joined = s.alone;
    Probe alone{g, s.alone};
    alone.give(q + 1, g.first[q]);
    alone.finish();
    Probe joined{g, s.joined};
    --s.joined.growth[q];
    joined.give(q + 1, g.code[q]);
    joined.finish();
}

// Bytes from src[i] on through step() until every pass is empty-handed again or stop is
// reached. Returns the input position then, or 0 when the output would pass the end of
// destination. Kept out of line: the loop that calls it runs faster with its registers free.
__attribute__((noinline)) size_t settle(GroupState& g, const uint8_t* src, size_t i, size_t stop) {
    do {
        const size_t used = step(g, src, i, stop);
        if (used == 0) return 0;
        i += used;
    } while (g.held != 0 && i < stop);
    return i;
}

// The exact end of the group, byte by byte with the parameter bytes held back.
struct Tail {
    GroupState& g;

    // b enters pass q (q == count: the output).
    void give(unsigned q, uint8_t b) {
        if (q == g.count) {
            if (g.o == BLOCK_BUFFER_SIZE) {
                g.overflow = true;
                return;
            }
            g.dst[g.o++] = b;
            return;
        }
        if (q > 0) {
            // The newest param_bytes bytes stay back; any older one is pass q's next input byte.
            HeldBack& back = g.held_back[q];
            back.byte[back.length++] = b;
            if (back.length <= g.param_bytes[q]) return;
            b = back.byte[0];
            --back.length;
            for (unsigned k = 0; k < back.length; ++k) back.byte[k] = back.byte[k + 1];
        }
        undo_in_pass(g, g.held, *this, q, b);
    }
    void expanded(unsigned q) { ++g.codes[q]; }
    void joined(unsigned q) { ++g.pairs[q]; }
};

}  // namespace

uint16_t decode_pair_group(ByteScan scan, uint8_t* destination, const uint8_t* source,
                           const PairGroup& group) {
    assert(group.count >= 2 && group.count <= MAX_PASSES);
    assert(group.tail_start <= group.data_length && group.data_length <= MAX_BLOCK_LENGTH);
    GroupState g;
    g.count = group.count;
    g.dst = destination;
    uint8_t members[2 * MAX_PASSES];  // code and pair_first of each pass
    for (unsigned q = 0; q < g.count; ++q) {
        const PairPass& pass = group.pass[q];
        g.code[q] = pass.code;
        g.first[q] = pass.first;
        g.second[q] = pass.second;
        g.param_bytes[q] = pass.param_bytes;
        g.special[pass.code] |= static_cast<uint16_t>(1u << q);
        g.special[pass.first] |= static_cast<uint16_t>(1u << q);
        members[2 * q] = pass.code;
        members[2 * q + 1] = pass.first;
    }
    // A pair_first is marked only when the byte after it could change what becomes of it: when
    // that byte is some pass's pair_second, code or pair_first. Otherwise every pass that holds
    // it meets a plain byte that is not its pair_second and hands both on as they are, ending
    // empty-handed. Most pair_firsts in a pass input are not followed by pair_second (the encoder
    // turned those pairs into codes): on encoder-made blocks of C headers, of the bytes that are
    // some pass's code or pair_first, about 7 in 10 are pair_firsts.
    ByteMarks marked;
    uint8_t codes[MAX_PASSES], firsts[MAX_PASSES], seconds[MAX_PASSES];
    for (unsigned q = 0; q < g.count; ++q) {
        codes[q] = g.code[q];
        firsts[q] = g.first[q];
        seconds[q] = g.second[q];
    }
    marked.alone = byte_set_filter(codes, g.count);
    marked.first = byte_set_filter(firsts, g.count);
    marked.second = byte_set_filter(seconds, g.count);

    const uint8_t* src = source;
    const size_t d = group.data_length;
    const size_t stop = group.tail_start;
    // One bit per input byte before stop, and a stop bit: stop <= MAX_BLOCK_LENGTH, so word
    // stop / 64 <= 312 is inside, and the scan reads at most src[stop + 64], well inside the
    // PASS_WORK_AREA behind the data. One word more holds a bit that ends the search for a next
    // word after the stop bit.
    uint64_t marks[MAX_BLOCK_LENGTH / 64 + 2];
    mark_bytes(scan, marks, src, stop, marked);
    marks[stop / 64] |= uint64_t{1} << (stop % 64);
    marks[stop / 64 + 1] = 1;

    // Slot k (from 1) of shortcuts belongs to the member byte with slot_of[v] == k; 0 marks a
    // byte that no pass of the group takes (the filter let it through), which step() hands on.
    Shortcut shortcuts[2 * MAX_PASSES + 1];
    uint8_t slot_of[256] = {};
    unsigned slots = 0;
    for (unsigned k = 0; k < 2 * g.count; ++k) {
        const uint8_t v = members[k];
        if (slot_of[v] != 0) continue;
        slot_of[v] = static_cast<uint8_t>(++slots);
        plan_shortcut(shortcuts[slots], g, v);
    }
    // Shortcuts taken, two counters a slot: [2k] alone, [2k + 1] joined.
    uint32_t taken[2 * (2 * MAX_PASSES + 1)] = {};

    // Below FAST_END a run of up to 64 plain bytes is copied with four vector stores and a
    // shortcut's outcome with one: both end at most 64 bytes on, inside destination. (With 32
    // bytes, one run in four was longer and took the loop, whose exit then mispredicted.)
    constexpr size_t FAST_RUN = 64;
    constexpr size_t FAST_END = BLOCK_BUFFER_SIZE - FAST_RUN;
    // The marks are taken in order, one word at a time; a mark behind i is a byte that a pass
    // already used up (the second byte of a pair, or a byte step() took), and is passed over.
    // Neither i nor the output position then waits on the look-ups of the mark before: the
    // look-ups of consecutive marks overlap.
    size_t i = 0;  // input position: every pass is empty-handed here
    size_t o = 0;  // output position, kept out of g while the loop runs
    // The next word is chosen by a select, not a loop exit: a word holds about three marks, and
    // a branch out of the loop at each word's end mispredicted about once a word. Only a word
    // without marks takes the loop below.
    size_t w = 0;
    uint64_t bits = marks[0];
    while (bits == 0) bits = marks[++w];
    for (;;) {
        {
            const size_t j = w * 64 + static_cast<size_t>(std::countr_zero(bits));
            bits &= bits - 1;
            // As a mask, so that the compiler keeps it a select.
            const bool word_done = bits == 0;
            w += word_done;
            bits |= marks[w] & (uint64_t{0} - uint64_t{word_done});
            while (bits == 0) bits = marks[++w];
            if (j < i) continue;
            // The bytes from i to j go through every pass unchanged. The reads below end before
            // src[stop + 64], inside the PASS_WORK_AREA behind the data.
            const size_t run = j - i;
            uint8_t* const dst = destination + o;
            if (run <= FAST_RUN && o + run <= FAST_END) {
                store16(dst, load16(src + i));
                store16(dst + 16, load16(src + i + 16));
                store16(dst + 32, load16(src + i + 32));
                store16(dst + 48, load16(src + i + 48));
            } else if (run + 15 <= BLOCK_BUFFER_SIZE - o) {
                // Whole vectors: at most 15 bytes beyond the run, inside destination by the test.
                for (size_t k = 0; k < run; k += 16) store16(dst + k, load16(src + i + k));
            } else if (run <= BLOCK_BUFFER_SIZE - o) {
                std::memcpy(dst, src + i, run);
            } else {
                return DECODE_REJECTED;  // the last pass's output alone would not fit
            }
            o += run;
            i = j;
            if (i == stop) goto scanned;

            if (o <= FAST_END) {
                // One branch: a pair_first's outcome, and whether the next byte goes with it,
                // are chosen by selects, as both outcomes are planned. src[i + 1] is at most
                // src[stop], inside the buffer; a pair_first's outcome takes it only when
                // i + 1 < stop, when it is data of every pass.
                const unsigned slot = slot_of[src[i]];
                const Shortcut& s = shortcuts[slot];
                const uint8_t next = src[i + 1];
                const bool joined = next == s.second;
                const Outcome& outcome = joined ? s.joined : s.alone;
                // When passes before q take y, pass q meets its next byte only when they give
                // one, which may be up to 2^q - 1 input bytes on (each pass gives at least one
                // byte for every two it takes): all of them must lie before stop, as the bytes
                // that pass q then hands on are taken for data of every later pass.
                const bool decided =
                    (outcome.length != 0) & (i + s.reach < stop) &
                    (((g.special[next] & s.before) == 0) | (s.free & !joined & (i + s.free_reach < stop)));
                if (decided) {
                    store16(destination + o, load16(outcome.bytes));
                    o += outcome.length;
                    ++taken[2 * slot + joined];
                    i += 1 + joined;
                    continue;
                }
            }
            g.o = o;
            i = settle(g, src, i, stop);
            if (i == 0) return DECODE_REJECTED;
            o = g.o;
            if (i == stop) goto scanned;
        }
    }
scanned:
    g.o = o;

    // From tail_start on, every byte a pass gives is counted against its next pass's parameters.
    Tail tail{g};
    for (; i < d; ++i) tail.give(0, src[i]);
    for (unsigned q = 0; q < g.count; ++q) {
        // By the plan, pass q - 1 gave at least param_bytes bytes after tail_start; the last of
        // them are pass q's parameters and never its data.
        assert(q == 0 || g.held_back[q].length == g.param_bytes[q]);
        if (g.held & (uint32_t{1} << q)) {
            g.held ^= uint32_t{1} << q;
            tail.give(q + 1, g.first[q]);  // a pair_first at the end of the data stays
        }
    }
    if (g.overflow) return DECODE_REJECTED;

    // Each pass's checks, from the counts: a code gives one byte more, a pair one less. A later
    // pass's data is the output before it less its parameters. The 32-bit counts cannot wrap: no
    // pass of a group takes more than 2^PAIR_GROUP_MAX_PASSES bytes per input byte.
    int64_t growth[MAX_PASSES];
    for (unsigned q = 0; q < g.count; ++q) growth[q] = int64_t{g.codes[q]} - int64_t{g.pairs[q]};
    for (unsigned slot = 1; slot <= slots; ++slot) {
        const Shortcut& s = shortcuts[slot];
        for (unsigned q = 0; q < g.count; ++q)
            growth[q] += int64_t{taken[2 * slot]} * s.alone.growth[q] +
                         int64_t{taken[2 * slot + 1]} * s.joined.growth[q];
    }
    int64_t data = static_cast<int64_t>(d);
    int64_t output = 0;
    for (unsigned q = 0; q < g.count; ++q) {
        if (q > 0) {
            data = output - g.param_bytes[q];
            if (data > MAX_BLOCK_LENGTH) return DECODE_REJECTED;
        }
        output = data + growth[q];
        // The format's consistency check, as for a single pass.
        if (output > BLOCK_BUFFER_SIZE || output > 2 * data) return DECODE_REJECTED;
    }
    assert(output == static_cast<int64_t>(g.o));
    return static_cast<uint16_t>(output);
}
