// The byte-at-a-time pass that the vector pass is measured against: the sentinel and the class
// table behind the data, each byte written before its class is looked up, one decrement to
// tell the classes apart, the position compared only at a pair-code byte. Only the benchmark
// uses it, on well-formed blocks (it trusts them: no bound on the output).
#pragma once
#include <cstdint>
#include <cstring>

#include "ulb/format/format.h"
#include "codec/pairs.h"

inline uint16_t baseline_pair_decode_pass(uint8_t* destination, uint8_t* source, uint16_t data_length,
                                          uint16_t pair_code, uint8_t pair_first, uint8_t pair_second) {
    uint8_t* classes = source + data_length + 1;
    source[data_length] = static_cast<uint8_t>(pair_code);
    std::memset(classes, CLASS_PLAIN, 256);
    classes[pair_code] = CLASS_PAIR_CODE;
    classes[pair_first] = CLASS_PAIR_FIRST;
    const uint8_t* src = source;
    const uint8_t* const src_end = source + data_length;
    uint8_t* dst = destination;
    for (;;) {
        const uint8_t b = *src++;
        *dst = b;
        const unsigned k = classes[b] - 1u;
        if (k == 0) {
            ++dst;
        } else if (k == 1) {
            if (src > src_end) break;
            dst[0] = pair_first;
            dst[1] = pair_second;
            dst += 2;
        } else {
            if (*src == pair_second) {
                *dst = static_cast<uint8_t>(pair_code);
                ++src;
            }
            ++dst;
        }
    }
    return static_cast<uint16_t>(dst - destination);
}

// The block around it, as pair_decode_block, for well-formed blocks.
inline uint16_t baseline_pair_decode_block(uint8_t* out_block, uint8_t* in_block, uint16_t stored_length) {
    size_t n = stored_length;
    const unsigned computed = in_block[n - 1];
    const size_t trailer = computed ? PAIR_TRAILER_WITH_BASE_SIZE : PAIR_TRAILER_SIZE;
    const unsigned base = computed ? in_block[n - 2] : 0;
    const unsigned last_pass = in_block[n - trailer];
    n -= trailer;
    uint8_t* source = in_block;
    uint8_t* destination = out_block;
    for (unsigned pass = last_pass + 1; pass-- > 0;) {
        const bool is_computed = pass < computed;
        const size_t d = n - (is_computed ? PAIR_COMPUTED_PARAMS : PAIR_STORED_PARAMS);
        const uint16_t code = is_computed ? static_cast<uint16_t>(base - pass) : source[n - 3];
        const uint16_t m = baseline_pair_decode_pass(destination, source, static_cast<uint16_t>(d), code,
                                                     source[n - 2], source[n - 1]);
        if (m > 2 * d) return DECODE_REJECTED;
        n = m;
        uint8_t* swap = source;
        source = destination;
        destination = swap;
    }
    if (source == in_block) std::memcpy(out_block, in_block, n);
    return static_cast<uint16_t>(n);
}
