// One pair-substitution pass, the hot loop of the extractor: a block may run 256 of them over
// 20000 bytes each.
//
// Entry assumptions (checked here, once per pass): data_length <= MAX_BLOCK_LENGTH; pair_code
// is a byte value other than pair_first; the data does not end in pair_first when pair_second
// is the pair code. Both buffers are BLOCK_BUFFER_SIZE bytes.
// On return: the output at the start of destination and its length, or DECODE_REJECTED when
// the output would not fit in destination (nothing has then been written outside it).
//
// Only two things in the data are events: a pair-code byte (it becomes the pair) and a pair
// at a step start (it becomes the pair code). A pair_first that is not followed by pair_second
// is a plain byte, so the fast loop finds events sixteen bytes at a time and copies everything
// between them in whole vectors. The sentinel (the pair code at source[data_length]) ends the
// scan, as it does in a byte-at-a-time pass, so the plain path never compares a position.
//
// Measured against the byte-at-a-time class-table pass (bench/bench_pairs.cpp, one core):
// 5.8x on encoder-made blocks of C headers, 5.2x on blocks of libc, 10x on 256 passes over
// about 20000 bytes each; on an adversarial block with two events in every three bytes the
// dense stretch keeps it level (1.06x, against 0.27x with the mask loop alone).
#include <bit>
#include <cstring>

#include "codec/block_limits.h"
#include "codec/pairs.h"
#include "platform/vector16.h"

namespace {

// Byte at a time, every write bounded: the tail of a pass whose output nears the end of the
// destination. Starts at a step start.
uint16_t decode_careful(uint8_t* dst, const uint8_t* src, size_t i, size_t o, size_t d,
                        uint8_t code, uint8_t first, uint8_t second) {
    for (;;) {
        uint8_t b = src[i];
        if (b == code) {
            if (i == d) return static_cast<uint16_t>(o);  // the sentinel
            if (BLOCK_BUFFER_SIZE - o < 2) return DECODE_REJECTED;
            dst[o] = first;
            dst[o + 1] = second;
            o += 2;
            i += 1;
            continue;
        }
        if (o == BLOCK_BUFFER_SIZE) return DECODE_REJECTED;
        // i < d here (source[d] is the code), so source[i + 1] is at most the sentinel.
        if (b == first && src[i + 1] == second) {
            dst[o] = code;
            i += 2;
        } else {
            dst[o] = b;
            i += 1;
        }
        o += 1;
    }
}

// Whether a chunk has five events or more: clearing its four lowest bits leaves some. Not
// std::popcount, which at baseline x86-64 is a library call (4-6% of a profile of this loop).
inline bool five_or_more_events(uint32_t events) {
    events &= events - 1;
    events &= events - 1;
    events &= events - 1;
    events &= events - 1;
    return events != 0;
}

}  // namespace

uint16_t pair_decode_pass(uint8_t* destination, uint8_t* source, uint16_t data_length,
                          uint16_t pair_code, uint8_t pair_first, uint8_t pair_second) {
    const size_t d = data_length;
    if (d > MAX_BLOCK_LENGTH || pair_code > 0xFF || pair_code == pair_first) return DECODE_REJECTED;
    const auto code = static_cast<uint8_t>(pair_code);
    // A pair_first in the last data position would take the sentinel as its second byte and
    // read on into whatever lies behind the data.
    if (code == pair_second && d > 0 && source[d - 1] == pair_first) return DECODE_REJECTED;
    // d <= 20000, so the sentinel and every vector read below (at most source[d + 16]) stay
    // inside the PASS_WORK_AREA of 257 bytes behind the data.
    source[d] = code;

    const uint8_t* src = source;
    uint8_t* dst = destination;
    size_t i = 0;  // read position, always a step start, never beyond d
    size_t o = 0;  // write position

    // Where events are dense (five or more in a chunk), the byte loop (whose branches then follow
    // a pattern) beats handling them one by one from the mask; it runs for DENSE_STRETCH bytes at
    // a time.
    constexpr size_t DENSE_STRETCH = 48;
    // A chunk starts with o <= FAST_END. A vector chunk consumes at most 17 bytes (a pair in its
    // last lane takes one more), each giving at most 2 output bytes, so each of its stores starts
    // at most 34 bytes on and ends at most 50 bytes on. A dense stretch consumes at most
    // DENSE_STRETCH + 1 bytes and writes at most 2 * (DENSE_STRETCH + 1) = 98 bytes on. Both stay
    // below BLOCK_BUFFER_SIZE.
    constexpr size_t FAST_ROOM = 2 * (DENSE_STRETCH + 1);
    constexpr size_t FAST_END = BLOCK_BUFFER_SIZE - FAST_ROOM;
    const Vector16 code_v = splat16(code);
    const Vector16 first_v = splat16(pair_first);
    const Vector16 second_v = splat16(pair_second);
    while (o <= FAST_END) {
        const Vector16 here = load16(src + i);
        const Vector16 next = load16(src + i + 1);
        store16(dst + o, here);
        const uint32_t codes = equal_lanes(here, code_v);
        const uint32_t pairs = equal_lane_pairs(here, first_v, next, second_v);
        uint32_t events = codes | pairs;
        if (events == 0) {
            i += 16;
            o += 16;
            continue;
        }
        if (five_or_more_events(events)) {
            for (const size_t stop = i + DENSE_STRETCH; i < stop;) {
                const uint8_t b = src[i];
                if (b == code) {
                    if (i == d) return static_cast<uint16_t>(o);
                    dst[o] = pair_first;
                    dst[o + 1] = pair_second;
                    o += 2;
                    i += 1;
                } else if (b == pair_first && src[i + 1] == pair_second) {
                    dst[o++] = code;
                    i += 2;
                } else {
                    dst[o++] = b;
                    i += 1;
                }
            }
            continue;
        }
        // The events of the chunk in order; each one shifts the output against the input, so
        // the plain bytes up to the next event are stored again from the new position.
        const size_t chunk = i;
        do {
            const auto lane = static_cast<unsigned>(std::countr_zero(events));
            const size_t at = chunk + lane;
            store16(dst + o, load16(src + i));
            o += at - i;
            if (at == d) return static_cast<uint16_t>(o);  // the sentinel: a code, never a pair
            const uint32_t is_code = (codes >> lane) & 1;
            dst[o] = is_code ? pair_first : code;
            dst[o + 1] = pair_second;  // overwritten later unless the code expanded
            o += 1 + is_code;
            i = at + 2 - is_code;
            // A pair also used up the byte after it, whose own event (if any) must not count.
            events &= events - 1;
            events &= ~((is_code ^ 1) << (lane + 1));
        } while (events != 0);
        // The rest of the chunk is plain; a pair in the last lane has already gone beyond it.
        store16(dst + o, load16(src + i));
        if (i < chunk + 16) {
            o += chunk + 16 - i;
            i = chunk + 16;
        }
    }
    return decode_careful(dst, src, i, o, d, code, pair_first, pair_second);
}
