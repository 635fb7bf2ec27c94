// The pair-substitution encoder as it stood before the search for cuts made its speed matter:
// every block coded from scratch, with the whole count table cleared and the whole data copied
// on every pass. Kept unchanged as the yardstick that the encoder must match byte for byte
// (tests, fuzz target) and be measured against (bench_pairs). Nothing in the programs uses it.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/block_limits.h"
#include "codec/pairs.h"
#include "platform/vector16.h"

namespace baseline {

// The encoder's working state as it was laid out then.
struct BaselinePairEncoder {
    uint16_t pair_count[65536];
    uint16_t byte_count[256];
    uint16_t row_max[256];
    uint16_t diagonal[256];
    bool row_changed[256];
    uint8_t data[2][PAIR_ENCODER_DATA_ROOM];
};


namespace pair_detail {

inline unsigned pair_index(uint8_t left, uint8_t right) { return (unsigned{left} << 8) | right; }

// Copies data[q, p) to out[o, ...) and returns p: the first position at or after q that holds
// the code, or first followed by second. data[n] holds the code, so the search ends there.
// Writes up to 15 bytes beyond the copied run.
inline size_t copy_to_event(uint8_t* out, size_t o, const uint8_t* data, size_t q, uint8_t code,
                     uint8_t first, uint8_t second) {
    const Vector16 code_v = splat16(code);
    const Vector16 first_v = splat16(first);
    const Vector16 second_v = splat16(second);
    for (;;) {
        const Vector16 here = load16(data + q);
        const Vector16 next = load16(data + q + 1);
        store16(out + o, here);
        const uint32_t events =
            equal_lanes(here, code_v) | equal_lane_pairs(here, first_v, next, second_v);
        if (events != 0) return q + static_cast<unsigned>(std::countr_zero(events));
        q += 16;
        o += 16;
    }
}

// The first p in [q, n) with data[p] == x and data[p + 1] == y, or n. Reads up to data[n + 16].
inline size_t find_pair(const uint8_t* data, size_t q, size_t n, uint8_t x, uint8_t y) {
    const Vector16 x_v = splat16(x);
    const Vector16 y_v = splat16(y);
    for (; q < n; q += 16) {
        const uint32_t hits = equal_lane_pairs(load16(data + q), x_v, load16(data + q + 1), y_v);
        if (hits != 0) {
            size_t p = q + static_cast<unsigned>(std::countr_zero(hits));
            return p < n ? p : n;
        }
    }
    return n;
}

// The number of pairs a a that a pass would replace: k / 2 for every run of k bytes a.
inline unsigned same_byte_pairs(uint8_t* data, size_t n, uint8_t a) {
    data[n] = static_cast<uint8_t>(a ^ 1);  // ends a run in the last position
    unsigned pairs = 0;
    for (size_t p = find_pair(data, 0, n, a, a); p < n; p = find_pair(data, p, n, a, a)) {
        size_t run = 2;
        while (data[p + run] == a) ++run;
        pairs += static_cast<unsigned>(run / 2);
        p += run;
    }
    return pairs;
}

// Whether code can stand for the pair a a: no run of exactly one a is followed by it.
inline bool same_byte_code_fits(BaselinePairEncoder& state, const uint8_t* data, size_t n, uint8_t a, uint8_t code) {
    if (state.byte_count[code] == 0) return true;
    for (size_t q = 1; q < n; ++q) {
        const void* hit = std::memchr(data + q, code, n - q);
        if (hit == nullptr) return true;
        q = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        if (data[q - 1] == a && (q == 1 || data[q - 2] != a)) return false;
    }
    return true;
}

// The highest count in one row of 256 counters, the diagonal left out. Counts stay below
// 32768, so signed 16-bit maxima compare them.
inline uint16_t row_maximum(BaselinePairEncoder& state, unsigned left) {
    uint16_t* row = state.pair_count + left * 256;
    const uint16_t diagonal = row[left];
    row[left] = 0;
    const uint16_t top = largest_of_256(row);
    row[left] = diagonal;
    return top;
}

// The off-diagonal pair with the highest count, the lowest index among equals; same-byte
// pairs are weighed apart because their counts overlap.
// The maximum is taken over the row maxima in a vector, then found again: a compare-and-move
// chain over the 256 rows took a quarter of the coder's time on 2500-byte blocks.
inline unsigned most_frequent_pair(BaselinePairEncoder& state) {
    for (unsigned group = 0; group < 256; group += 16) {
        for (uint32_t changed = set_flags16(state.row_changed + group); changed != 0;
             changed &= changed - 1) {
            const unsigned left = group + static_cast<unsigned>(std::countr_zero(changed));
            state.row_max[left] = row_maximum(state, left);
            state.diagonal[left] = state.pair_count[left * 257];
            state.row_changed[left] = false;
        }
    }
    const uint16_t top = largest_of_256(state.row_max);
    if (top == 0) return 1;  // pair 0 1, when nothing occurs at all
    const unsigned best_left = index_of_256(state.row_max, top);
    // The diagonal may hold top too, at an index before the pair's.
    uint16_t* row = state.pair_count + best_left * 256;
    const uint16_t diagonal = row[best_left];
    row[best_left] = 0;
    const unsigned right = index_of_256(row, top);
    row[best_left] = diagonal;
    return best_left * 256 + right;
}

struct Pass {
    int saving = 0;  // bytes the pass saves, parameters included
    uint8_t code = 0;
    uint8_t first = 0;
    uint8_t second = 0;
    bool computed = false;  // the code is pair_code_base - pass and is not stored
};

// The cheapest code for the pair that the decoder can parse back, or -1.
inline int cheapest_code(BaselinePairEncoder& state, const uint8_t* data, size_t n, uint8_t first, uint8_t second) {
    uint16_t* counts = state.byte_count;
    if (first != second) {
        // The two bytes of the pair are lifted out of reach for the search (counts stay below
        // 32768) and put back.
        const uint16_t first_count = counts[first], second_count = counts[second];
        counts[first] = counts[second] = 0x7FFF;
        const unsigned best = index_of_256(counts, smallest_of_256(counts));
        counts[first] = first_count;
        counts[second] = second_count;
        return static_cast<int>(best);
    }
    // Same-byte pair: a code that follows a lone a is out. Codes are tried in order of count,
    // each try a scan for the code's occurrences; eight bound a pathological block's cost, and
    // a ninth-rarest code would seldom still save anything.
    bool tried[256] = {};
    tried[first] = true;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int best = -1;
        for (unsigned c = 0; c < 256; ++c)
            if (!tried[c] && (best < 0 || counts[c] < counts[best])) best = static_cast<int>(c);
        if (best < 0) return -1;
        if (same_byte_code_fits(state, data, n, first, static_cast<uint8_t>(best))) return best;
        tried[best] = true;
    }
    return -1;
}

// The better of the computed code (when the pass may have one) and the cheapest stored code;
// a tie goes to the computed code, which keeps the run of computed codes going.
inline Pass weigh(BaselinePairEncoder& state, const uint8_t* data, size_t n, uint8_t first, uint8_t second, unsigned pairs,
           int computed_code) {
    Pass pass;
    pass.saving = -1;
    pass.first = first;
    pass.second = second;
    const int stored = cheapest_code(state, data, n, first, second);
    if (stored >= 0) {
        pass.code = static_cast<uint8_t>(stored);
        pass.saving = static_cast<int>(pairs) - state.byte_count[stored] - static_cast<int>(PAIR_STORED_PARAMS);
    }
    if (computed_code >= 0 && computed_code != first && computed_code != second) {
        const auto code = static_cast<uint8_t>(computed_code);
        const int saving = static_cast<int>(pairs) - state.byte_count[code] - static_cast<int>(PAIR_COMPUTED_PARAMS);
        if (saving >= pass.saving && (first != second || same_byte_code_fits(state, data, n, first, code))) {
            pass.code = code;
            pass.saving = saving;
            pass.computed = true;
        }
    }
    return pass;
}

// The pass that saves the most on data, or one with saving <= 0 when none saves anything.
inline Pass choose_pass(BaselinePairEncoder& state, uint8_t* data, size_t n, int computed_code) {
    const uint16_t* counts = state.pair_count;
    const unsigned top = most_frequent_pair(state);
    Pass best = weigh(state, data, n, static_cast<uint8_t>(top >> 8), static_cast<uint8_t>(top),
                      counts[top], computed_code);
    const unsigned least = smallest_of_256(state.byte_count);
    // A same-byte pair can only beat it when its overlapping count, less the cheapest code and
    // the smallest parameters, does; only then is it counted exactly. The diagonal counts sit
    // in an array of their own: read through the table, each was a cache miss of its own.
    const int margin = static_cast<int>(least) + static_cast<int>(PAIR_COMPUTED_PARAMS);
    if (largest_of_256(state.diagonal) - margin <= best.saving) return best;
    for (unsigned a = 0; a < 256; ++a) {
        const int bound = state.diagonal[a] - margin;
        if (bound <= 0 || bound <= best.saving) continue;
        const auto byte = static_cast<uint8_t>(a);
        const unsigned pairs = same_byte_pairs(data, n, byte);
        if (static_cast<int>(pairs) - margin <= best.saving)
            continue;
        const Pass candidate = weigh(state, data, n, byte, byte, pairs, computed_code);
        if (candidate.saving > best.saving) best = candidate;
    }
    return best;
}

inline void count_pair(BaselinePairEncoder& state, uint8_t left, uint8_t right, int delta) {
    uint16_t& c = state.pair_count[pair_index(left, right)];
    c = static_cast<uint16_t>(c + delta);
    state.row_changed[left] = true;
}

// Applies the pass to data (n bytes) into out and appends its parameters; keeps the counts.
// Returns the new length.
inline size_t rewrite(BaselinePairEncoder& state, uint8_t* out, uint8_t* data, size_t n, const Pass& pass) {
    const uint8_t c = pass.code, f = pass.first, s = pass.second;
    uint16_t* bytes = state.byte_count;
    data[n] = c;
    size_t o = 0;
    size_t q = 0;
    for (;;) {
        const size_t p = copy_to_event(out, o, data, q, c, f, s);
        o += p - q;
        if (data[p] == c) {
            if (p == n) break;
            // c -> f s
            if (o > 0) {
                count_pair(state, out[o - 1], c, -1);
                count_pair(state, out[o - 1], f, +1);
            }
            count_pair(state, f, s, +1);
            if (p + 1 < n) {
                count_pair(state, c, data[p + 1], -1);
                count_pair(state, s, data[p + 1], +1);
            }
            --bytes[c];
            ++bytes[f];
            ++bytes[s];
            out[o] = f;
            out[o + 1] = s;
            o += 2;
            q = p + 1;
        } else if (f != s) {
            // f s -> c
            if (o > 0) {
                count_pair(state, out[o - 1], f, -1);
                count_pair(state, out[o - 1], c, +1);
            }
            count_pair(state, f, s, -1);
            if (p + 2 < n) {
                count_pair(state, s, data[p + 2], -1);
                count_pair(state, c, data[p + 2], +1);
            }
            --bytes[f];
            --bytes[s];
            ++bytes[c];
            out[o++] = c;
            q = p + 2;
        } else {
            // A run of k >= 2 bytes a (p is its start) -> one a when k is odd, then k / 2 codes.
            size_t run = 2;
            while (data[p + run] == f) ++run;  // data[n] is c, which ends it
            const size_t codes = run / 2;
            const bool odd = (run & 1) != 0;
            if (o > 0) {
                count_pair(state, out[o - 1], f, -1);
                count_pair(state, out[o - 1], odd ? f : c, +1);
            }
            count_pair(state, f, f, -static_cast<int>(run - 1));
            if (odd) count_pair(state, f, c, +1);
            count_pair(state, c, c, static_cast<int>(codes - 1));
            if (p + run < n) {
                count_pair(state, f, data[p + run], -1);
                count_pair(state, c, data[p + run], +1);
            }
            bytes[f] = static_cast<uint16_t>(bytes[f] - 2 * codes);
            bytes[c] = static_cast<uint16_t>(bytes[c] + codes);
            if (odd) out[o++] = f;
            std::memset(out + o, c, codes);
            o += codes;
            q = p + run;
        }
    }
    const uint8_t params[PAIR_STORED_PARAMS] = {c, f, s};
    for (size_t k = pass.computed ? 1 : 0; k < PAIR_STORED_PARAMS; ++k) {
        if (o > 0) count_pair(state, out[o - 1], params[k], +1);
        ++bytes[params[k]];
        out[o++] = params[k];
    }
    return o;
}

// The top of the longest descending run of equally rare byte values: the base that lets the
// most leading passes compute their codes (0xFF and down for text that never uses them).
inline uint8_t choose_code_base(BaselinePairEncoder& state) {
    const uint16_t* counts = state.byte_count;
    unsigned least = 0xFFFF;
    for (unsigned c = 0; c < 256; ++c)
        if (counts[c] < least) least = counts[c];
    unsigned run = 0, best_run = 0, base = 0;
    for (unsigned c = 0; c < 256; ++c) {
        run = counts[c] == least ? run + 1 : 0;
        if (run >= best_run && run > 0) {
            best_run = run;
            base = c;
        }
    }
    return static_cast<uint8_t>(base);
}

inline uint16_t pair_encode_block(BaselinePairEncoder& state, uint8_t* dst, const uint8_t* src, uint16_t length,
                           unsigned max_passes = PAIR_MAX_PASSES) {
    // Five bytes are the least a block takes (two trailer bytes, three parameters).
    if (length <= PAIR_TRAILER_SIZE + PAIR_STORED_PARAMS || length > MAX_BLOCK_LENGTH) return length;
    std::memset(state.pair_count, 0, sizeof state.pair_count);
    std::memset(state.byte_count, 0, sizeof state.byte_count);
    uint8_t* data = state.data[0];
    uint8_t* spare = state.data[1];
    size_t n = length;
    std::memcpy(data, src, n);
    for (size_t p = 0; p < n; ++p) ++state.byte_count[data[p]];
    for (size_t p = 0; p + 1 < n; ++p) ++state.pair_count[pair_index(data[p], data[p + 1])];
    std::memset(state.row_changed, true, sizeof state.row_changed);

    const uint8_t base = choose_code_base(state);
    bool computing = true;  // every pass so far computed its code
    unsigned passes = 0;
    unsigned computed_passes = 0;
    if (max_passes > PAIR_MAX_PASSES) max_passes = PAIR_MAX_PASSES;
    while (passes < max_passes) {
        // computed_pair_codes is one byte, so at most 255 passes compute their code.
        const int computed_code =
            computing && passes <= base && passes < 255 ? static_cast<int>(base - passes) : -1;
        const Pass pass = choose_pass(state, data, n, computed_code);
        if (pass.saving <= 0) break;
        const size_t coded = rewrite(state, spare, data, n, pass);
        // The counts promise a shorter result; anything else would be a fault in them, and a
        // longer pass could break the format's limits, so the block is then stored instead.
        if (coded >= n) return length;
        n = coded;
        uint8_t* swap = data;
        data = spare;
        spare = swap;
        if (pass.computed) {
            ++computed_passes;
        } else {
            computing = false;
        }
        ++passes;
    }
    if (passes == 0) return length;

    const size_t trailer = computed_passes != 0 ? PAIR_TRAILER_WITH_BASE_SIZE : PAIR_TRAILER_SIZE;
    if (n + trailer >= length) return length;
    std::memcpy(dst, data, n);
    dst[n] = static_cast<uint8_t>(passes - 1);
    if (computed_passes != 0) {
        dst[n + 1] = base;
        dst[n + 2] = static_cast<uint8_t>(computed_passes);
    } else {
        dst[n + 1] = 0;
    }
    return static_cast<uint16_t>(n + trailer);
}

}  // namespace pair_detail

using pair_detail::pair_encode_block;

}  // namespace baseline
