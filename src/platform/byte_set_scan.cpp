// The byte-set scan: nibble tables built once per set, then two table shuffles per vector and set.
// The shuffles are compiled for their own instruction sets (function target attributes) and
// chosen by a CPU check at run time; the rest of the program is built for plain x86-64.
#include "platform/byte_set_scan.h"


#if defined(__x86_64__) && defined(__SSE2__)
#include <immintrin.h>
#define BYTE_SET_SHUFFLES
#endif

namespace {

// A rectangle of byte values: any high nibble of highs with any low nibble of lows. One bit of
// the nibble tables stands for one rectangle.
struct Rectangle {
    uint16_t highs;
    uint16_t lows;
};

// Bits set in a 16-bit value, by nibbles: std::popcount is a library call at baseline x86-64,
// and a group's filters ask it about a thousand times (1.6 us of a 10 us group).
unsigned bits_set(uint16_t v) {
    constexpr uint8_t NIBBLE_BITS[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    return NIBBLE_BITS[v & 15] + NIBBLE_BITS[(v >> 4) & 15] + NIBBLE_BITS[(v >> 8) & 15] + NIBBLE_BITS[v >> 12];
}

}  // namespace

ByteSetFilter byte_set_filter(const uint8_t* members, size_t count) {
    // One rectangle per high nibble is exact; past eight of them, the pair whose union adds the
    // fewest non-members is merged until eight are left.
    Rectangle rectangles[16] = {};
    for (size_t k = 0; k < count; ++k) rectangles[members[k] >> 4].lows |= uint16_t(1u << (members[k] & 15));
    unsigned used = 0;
    for (unsigned h = 0; h < 16; ++h)
        if (rectangles[h].lows != 0) rectangles[used++] = {uint16_t(1u << h), rectangles[h].lows};
    unsigned heights[16], widths[16];  // bits set in highs and in lows
    for (unsigned r = 0; r < used; ++r) {
        heights[r] = bits_set(rectangles[r].highs);
        widths[r] = bits_set(rectangles[r].lows);
    }
    while (used > 8) {
        unsigned best_a = 0, best_b = 1, best_extra = ~0u;
        for (unsigned a = 0; a < used; ++a)
            for (unsigned b = a + 1; b < used; ++b) {
                // The highs of two rectangles never overlap, so their heights and areas add up.
                const unsigned merged =
                    (heights[a] + heights[b]) * bits_set(rectangles[a].lows | rectangles[b].lows);
                const unsigned extra = merged - heights[a] * widths[a] - heights[b] * widths[b];
                if (extra < best_extra) best_a = a, best_b = b, best_extra = extra;
            }
        rectangles[best_a].highs |= rectangles[best_b].highs;
        rectangles[best_a].lows |= rectangles[best_b].lows;
        heights[best_a] += heights[best_b];
        widths[best_a] = bits_set(rectangles[best_a].lows);
        --used;
        rectangles[best_b] = rectangles[used];
        heights[best_b] = heights[used];
        widths[best_b] = widths[used];
    }
    ByteSetFilter filter = {};
    for (unsigned bit = 0; bit < used; ++bit)
        for (unsigned nibble = 0; nibble < 16; ++nibble) {
            if (rectangles[bit].lows >> nibble & 1) filter.low[nibble] |= uint8_t(1u << bit);
            if (rectangles[bit].highs >> nibble & 1) filter.high[nibble] |= uint8_t(1u << bit);
        }
    return filter;
}

namespace {

bool marked(const ByteMarks& set, const uint8_t* p) {
    return byte_set_passes(set.alone, p[0]) || (byte_set_passes(set.first, p[0]) && byte_set_passes(set.then, p[1]));
}

void mark_plain(uint64_t* marks, const uint8_t* bytes, size_t words, const ByteMarks& set) {
    for (size_t w = 0; w < words; ++w) {
        uint64_t word = 0;
        for (unsigned k = 0; k < 64; ++k) word |= uint64_t{marked(set, bytes + 64 * w + k)} << k;
        marks[w] = word;
    }
}

#if defined(BYTE_SET_SHUFFLES)

// The lanes whose byte passes the filter (tables low and high): 0xFF where it misses.
__attribute__((target("ssse3"))) inline __m128i misses_16(__m128i v, __m128i low, __m128i high) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i hits = _mm_and_si128(_mm_shuffle_epi8(low, _mm_and_si128(v, nibble)),
                                       _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
    return _mm_cmpeq_epi8(hits, _mm_setzero_si128());
}

struct Tables16 {
    __m128i low[3], high[3];  // alone, first, then
};

__attribute__((target("ssse3"))) inline uint64_t marks_of_16(const uint8_t* p, const Tables16& t) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    // Unmarked: misses alone, and misses first or its next byte misses then.
    const __m128i unmarked = _mm_and_si128(misses_16(here, t.low[0], t.high[0]),
                                           _mm_or_si128(misses_16(here, t.low[1], t.high[1]),
                                                        misses_16(next, t.low[2], t.high[2])));
    return ~static_cast<uint32_t>(_mm_movemask_epi8(unmarked)) & 0xFFFFu;
}

__attribute__((target("ssse3"))) void mark_ssse3(uint64_t* marks, const uint8_t* bytes, size_t words,
                                                 const ByteMarks& set) {
    Tables16 t;
    const ByteSetFilter* filters[3] = {&set.alone, &set.first, &set.then};
    for (unsigned f = 0; f < 3; ++f) {
        t.low[f] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filters[f]->low));
        t.high[f] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filters[f]->high));
    }
    for (size_t w = 0; w < words; ++w) {
        const uint8_t* p = bytes + 64 * w;
        marks[w] = marks_of_16(p, t) | marks_of_16(p + 16, t) << 16 | marks_of_16(p + 32, t) << 32 |
                   marks_of_16(p + 48, t) << 48;
    }
}

__attribute__((target("avx2"))) inline __m256i misses_32(__m256i v, __m256i low, __m256i high) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i hits =
        _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
                         _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    return _mm256_cmpeq_epi8(hits, _mm256_setzero_si256());
}

struct Tables32 {
    __m256i low[3], high[3];
};

__attribute__((target("avx2"))) inline uint64_t marks_of_32(const uint8_t* p, const Tables32& t) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i unmarked = _mm256_and_si256(misses_32(here, t.low[0], t.high[0]),
                                              _mm256_or_si256(misses_32(here, t.low[1], t.high[1]),
                                                              misses_32(next, t.low[2], t.high[2])));
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(unmarked));
}

__attribute__((target("avx2"))) void mark_avx2(uint64_t* marks, const uint8_t* bytes, size_t words,
                                               const ByteMarks& set) {
    // The 16-byte tables in both lanes: the shuffle looks up within each lane.
    Tables32 t;
    const ByteSetFilter* filters[3] = {&set.alone, &set.first, &set.then};
    for (unsigned f = 0; f < 3; ++f) {
        t.low[f] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(filters[f]->low)));
        t.high[f] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(filters[f]->high)));
    }
    for (size_t w = 0; w < words; ++w) {
        const uint8_t* p = bytes + 64 * w;
        marks[w] = marks_of_32(p, t) | marks_of_32(p + 32, t) << 32;
    }
}

#endif

}  // namespace

ByteScan best_byte_scan() {
#if defined(BYTE_SET_SHUFFLES)
    if (__builtin_cpu_supports("avx2")) return ByteScan::AVX2;
    if (__builtin_cpu_supports("ssse3")) return ByteScan::SSSE3;
#endif
    return ByteScan::NONE;
}

void mark_bytes(ByteScan scan, uint64_t* marks, const uint8_t* bytes, size_t length, const ByteMarks& set) {
    const size_t words = length / 64 + 1;
    switch (scan) {
#if defined(BYTE_SET_SHUFFLES)
        case ByteScan::AVX2: mark_avx2(marks, bytes, words, set); break;
        case ByteScan::SSSE3: mark_ssse3(marks, bytes, words, set); break;
#endif
        default: mark_plain(marks, bytes, words, set); break;
    }
    // The last word covers bytes beyond length, whatever they hold.
    marks[length / 64] &= (uint64_t{1} << (length % 64)) - 1;
}
