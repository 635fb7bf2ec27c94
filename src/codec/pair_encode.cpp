// The pair-substitution encoder: pass after pass, the pair that saves the most becomes a byte
// code, until no pass saves anything or the block holds 256 passes.
//
// A pass with pair code c and pair (f, s) turns each pair f s of its input into c and each c
// into f s, then appends its parameters (c unless computed, f, s) so that later passes code
// them too. Its saving is exact: pairs replaced - codes escaped - parameter bytes. The pair
// counts are kept up to date around each change instead of being recounted per pass, and the
// search for the best pair rescans only the rows of counters that changed.
//
// What the decoder's left-to-right parse needs, and how it is kept:
// - c != f, and c != s (a pair_first before a c, or before the sentinel, would pair with it).
//   Both hold for every pass that saves (f and s occur at least as often as the pair does,
//   which is more than the code occurs plus the parameter bytes); the choice checks them too.
// - f != s: every f s is replaced; a remaining f is never followed by s, c or an escape's s.
// - f == s == a: a run of k bytes a becomes, for odd k, one a and then k/2 codes (the lone a
//   first, so that an escape a a after the run cannot pair with it), for even k the codes
//   alone. A run of exactly one a followed by the code byte cannot be coded at all (the a and
//   the escape a a would read as a a a), so such a code is not chosen for the pass.
#include <bit>
#include <cstring>

#include "codec/block_limits.h"
#include "codec/pairs.h"
#include "platform/vector16.h"


namespace {

inline unsigned pair_index(uint8_t left, uint8_t right) { return (unsigned{left} << 8) | right; }

// Copies data[q, p) to out[o, ...) and returns p: the first position at or after q that holds
// the code, or first followed by second. data[n] holds the code, so the search ends there.
// Writes up to 15 bytes beyond the copied run.
size_t copy_to_event(uint8_t* out, size_t o, const uint8_t* data, size_t q, uint8_t code,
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
size_t find_pair(const uint8_t* data, size_t q, size_t n, uint8_t x, uint8_t y) {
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
unsigned same_byte_pairs(uint8_t* data, size_t n, uint8_t a) {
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
bool same_byte_code_fits(PairEncoder& state, const uint8_t* data, size_t n, uint8_t a, uint8_t code) {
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
uint16_t row_maximum(PairEncoder& state, unsigned left) {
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
unsigned most_frequent_pair(PairEncoder& state) {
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
int cheapest_code(PairEncoder& state, const uint8_t* data, size_t n, uint8_t first, uint8_t second) {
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
    // The bytes tried so far are lifted out of reach as above, so that each try is one vector
    // search; the scalar search took 3% of the coder's time on 2500-byte program blocks.
    constexpr int ATTEMPTS = 8;
    uint8_t lifted[ATTEMPTS + 1];
    uint16_t lifted_count[ATTEMPTS + 1];
    unsigned lifts = 0;
    auto lift = [&](uint8_t c) {
        lifted[lifts] = c;
        lifted_count[lifts++] = counts[c];
        counts[c] = 0x7FFF;
    };
    lift(first);
    int found = -1;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        // At most nine of the 256 are lifted, so the smallest is a byte not yet tried.
        const auto best = static_cast<uint8_t>(index_of_256(counts, smallest_of_256(counts)));
        if (same_byte_code_fits(state, data, n, first, best)) {
            found = best;
            break;
        }
        lift(best);
    }
    while (lifts > 0) {
        --lifts;
        counts[lifted[lifts]] = lifted_count[lifts];
    }
    return found;
}

// The better of the computed code (when the pass may have one) and the cheapest stored code;
// a tie goes to the computed code, which keeps the run of computed codes going.
Pass weigh(PairEncoder& state, const uint8_t* data, size_t n, uint8_t first, uint8_t second, unsigned pairs,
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
Pass choose_pass(PairEncoder& state, uint8_t* data, size_t n, int computed_code) {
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
    // Only the bytes whose bound beats the best so far at the start of a group of 16 are looked
    // at; the best only grows, so each is checked again against it. On 2500-byte text blocks the
    // loop over all 256 took 4% of the coder's time.
    for (unsigned group = 0; group < 256; group += 16) {
        const int floor = margin + (best.saving > 0 ? best.saving : 0);
        if (floor >= 0x7FFF) break;  // no count reaches it
        for (uint32_t above = above16(state.diagonal + group, static_cast<uint16_t>(floor)); above != 0;
             above &= above - 1) {
            const unsigned a = group + static_cast<unsigned>(std::countr_zero(above));
            const int bound = state.diagonal[a] - margin;
            if (bound <= best.saving) continue;
            const auto byte = static_cast<uint8_t>(a);
            if (!state.same_known[a]) {
                state.same_pairs[a] = static_cast<uint16_t>(same_byte_pairs(data, n, byte));
                state.same_known[a] = true;
            }
            const unsigned pairs = state.same_pairs[a];
            if (static_cast<int>(pairs) - margin <= best.saving) continue;
            const Pass candidate = weigh(state, data, n, byte, byte, pairs, computed_code);
            if (candidate.saving > best.saving) best = candidate;
        }
    }
    return best;
}

// Keeps row_max and diagonal exact without a rescan where it can: a count that grows raises its
// row's maximum at most to itself, and only a count that shrinks from the maximum leaves the row
// to be searched again. Against rescanning every row a pass touches: +2 to 4% on text blocks and
// on 20000-byte program blocks, even on 2500-byte programs.
inline void count_pair(PairEncoder& state, uint8_t left, uint8_t right, int delta) {
    uint16_t& c = state.pair_count[pair_index(left, right)];
    const uint16_t old = c;
    c = static_cast<uint16_t>(old + delta);
    if (left == right) {
        state.diagonal[left] = c;
    } else if (delta > 0) {
        if (c > state.row_max[left]) state.row_max[left] = c;
    } else if (old == state.row_max[left]) {
        state.row_changed[left] = true;
    }
}

// Applies the pass to data (n bytes) into out and appends its parameters; keeps the counts.
// Returns the new length.
size_t rewrite(PairEncoder& state, uint8_t* out, uint8_t* data, size_t n, const Pass& pass) {
    const uint8_t c = pass.code, f = pass.first, s = pass.second;
    uint16_t* bytes = state.byte_count;
    data[n] = c;
    size_t o = 0;
    size_t q = 0;
    // The counts are exact, so a pass on two different bytes knows how many events it meets (its
    // codes and its pairs, which cannot overlap); after the last one the rest is copied without
    // a search. A pass on text meets about a dozen events, so the rest is a thirteenth of the
    // data on average: 3 to 4% faster on 2500-byte blocks.
    size_t events_left = f != s ? size_t{bytes[c]} + state.pair_count[pair_index(f, s)] : n + 1;
    for (;;) {
        if (events_left == 0) {
            std::memcpy(out + o, data + q, n - q);
            o += n - q;
            break;
        }
        --events_left;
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
uint8_t choose_code_base(PairEncoder& state) {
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

}  // namespace

uint16_t pair_encode_block(PairEncoder& state, uint8_t* dst, const uint8_t* src, uint16_t length,
                           unsigned max_passes) {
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
    // The rows of bytes absent from the data hold no count, so their maxima are known without a
    // search: +3% on 2500-byte text blocks, which use a third of the byte values.
    for (unsigned left = 0; left < 256; ++left) state.row_changed[left] = state.byte_count[left] != 0;
    std::memset(state.row_max, 0, sizeof state.row_max);
    std::memset(state.diagonal, 0, sizeof state.diagonal);
    std::memset(state.same_known, false, sizeof state.same_known);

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
        state.same_known[pass.code] = state.same_known[pass.first] = state.same_known[pass.second] = false;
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
