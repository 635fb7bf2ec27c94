// Sixteen bytes at a time: the few vector operations that the pair coder's scans use. Where the
// machine has SSE2 (every x86-64) they are a few instructions each; elsewhere plain loops give
// the same results. Every use of a machine's vector instructions lives here.
#pragma once
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>

using Vector16 = __m128i;

// The largest of 256 counters, each below 32768 (so signed 16-bit maxima compare them).
inline uint16_t largest_of_256(const uint16_t* values) {
    const auto* vectors = reinterpret_cast<const __m128i*>(values);
    __m128i m0 = _mm_loadu_si128(vectors), m1 = _mm_loadu_si128(vectors + 1);
    for (unsigned k = 2; k < 32; k += 2) {
        m0 = _mm_max_epi16(m0, _mm_loadu_si128(vectors + k));
        m1 = _mm_max_epi16(m1, _mm_loadu_si128(vectors + k + 1));
    }
    __m128i m = _mm_max_epi16(m0, m1);
    m = _mm_max_epi16(m, _mm_srli_si128(m, 8));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_max_epi16(m, _mm_srli_si128(m, 2));
    return static_cast<uint16_t>(_mm_extract_epi16(m, 0));
}

// The smallest of 256 counters, each below 32768.
inline uint16_t smallest_of_256(const uint16_t* values) {
    const auto* vectors = reinterpret_cast<const __m128i*>(values);
    __m128i m0 = _mm_loadu_si128(vectors), m1 = _mm_loadu_si128(vectors + 1);
    for (unsigned k = 2; k < 32; k += 2) {
        m0 = _mm_min_epi16(m0, _mm_loadu_si128(vectors + k));
        m1 = _mm_min_epi16(m1, _mm_loadu_si128(vectors + k + 1));
    }
    __m128i m = _mm_min_epi16(m0, m1);
    m = _mm_min_epi16(m, _mm_srli_si128(m, 8));
    m = _mm_min_epi16(m, _mm_srli_si128(m, 4));
    m = _mm_min_epi16(m, _mm_srli_si128(m, 2));
    return static_cast<uint16_t>(_mm_extract_epi16(m, 0));
}

// The first k with values[k] == x; x is one of the 256 values.
inline unsigned index_of_256(const uint16_t* values, uint16_t x) {
    const auto* vectors = reinterpret_cast<const __m128i*>(values);
    const __m128i x_v = _mm_set1_epi16(static_cast<short>(x));
    for (unsigned k = 0;; ++k) {
        const auto hits = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(vectors + k), x_v)));
        if (hits != 0) return 8 * k + static_cast<unsigned>(__builtin_ctz(hits)) / 2;
    }
}

// Bit k is set where values[k] > x, for 16 counters below 32768 and x below 32768.
inline uint32_t above16(const uint16_t* values, uint16_t x) {
    const auto* vectors = reinterpret_cast<const __m128i*>(values);
    const __m128i x_v = _mm_set1_epi16(static_cast<short>(x));
    const __m128i low = _mm_cmpgt_epi16(_mm_loadu_si128(vectors), x_v);
    const __m128i high = _mm_cmpgt_epi16(_mm_loadu_si128(vectors + 1), x_v);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}

// Bit k is set where flags[k] is not 0, for 16 flags of one byte each.
inline uint32_t set_flags16(const bool* flags) {
    __m128i v;
    std::memcpy(&v, flags, 16);
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128()))) ^
           0xFFFFu;
}

inline Vector16 load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(uint8_t* p, Vector16 v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline Vector16 splat16(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }

// Bit k is set where lane k of a equals lane k of x.
inline uint32_t equal_lanes(Vector16 a, Vector16 x) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, x)));
}

// Bit k is set where lane k of a equals that of x and lane k of b equals that of y.
inline uint32_t equal_lane_pairs(Vector16 a, Vector16 x, Vector16 b, Vector16 y) {
    return static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, x), _mm_cmpeq_epi8(b, y))));
}

#else

struct Vector16 {
    uint8_t lane[16];
};

inline uint16_t largest_of_256(const uint16_t* values) {
    uint16_t top = 0;
    for (unsigned k = 0; k < 256; ++k)
        if (values[k] > top) top = values[k];
    return top;
}

inline uint16_t smallest_of_256(const uint16_t* values) {
    uint16_t least = values[0];
    for (unsigned k = 1; k < 256; ++k)
        if (values[k] < least) least = values[k];
    return least;
}

inline unsigned index_of_256(const uint16_t* values, uint16_t x) {
    unsigned k = 0;
    while (values[k] != x) ++k;
    return k;
}

inline uint32_t above16(const uint16_t* values, uint16_t x) {
    uint32_t mask = 0;
    for (unsigned k = 0; k < 16; ++k) mask |= uint32_t{values[k] > x} << k;
    return mask;
}

inline uint32_t set_flags16(const bool* flags) {
    uint32_t mask = 0;
    for (unsigned k = 0; k < 16; ++k) mask |= uint32_t{flags[k]} << k;
    return mask;
}

inline Vector16 load16(const uint8_t* p) {
    Vector16 v;
    std::memcpy(v.lane, p, 16);
    return v;
}
inline void store16(uint8_t* p, Vector16 v) { std::memcpy(p, v.lane, 16); }
inline Vector16 splat16(uint8_t b) {
    Vector16 v;
    std::memset(v.lane, b, 16);
    return v;
}

inline uint32_t equal_lanes(Vector16 a, Vector16 x) {
    uint32_t mask = 0;
    for (unsigned k = 0; k < 16; ++k) mask |= uint32_t{a.lane[k] == x.lane[k]} << k;
    return mask;
}

inline uint32_t equal_lane_pairs(Vector16 a, Vector16 x, Vector16 b, Vector16 y) {
    uint32_t mask = 0;
    for (unsigned k = 0; k < 16; ++k)
        mask |= uint32_t{a.lane[k] == x.lane[k] && b.lane[k] == y.lane[k]} << k;
    return mask;
}

#endif
