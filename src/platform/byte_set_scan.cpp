// The byte-set scan: nibble tables built once per set, then two table shuffles per vector and set.
// The shuffles are compiled for their own instruction sets (function target attributes) and
// chosen by a CPU check at run time; the rest of the program is built for plain x86-64.
#include "platform/byte_set_scan.h"

#include <bit>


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
    for (unsigned bit = 0; bit < used; ++bit) {
        for (unsigned lows = rectangles[bit].lows; lows != 0; lows &= lows - 1)
            filter.low[std::countr_zero(lows)] |= uint8_t(1u << bit);
        for (unsigned highs = rectangles[bit].highs; highs != 0; highs &= highs - 1)
            filter.high[std::countr_zero(highs)] |= uint8_t(1u << bit);
    }
    return filter;
}

namespace {

// Bit k of each: byte k of a 64-byte word passes alone, first, or either of them or second.
struct WordHits {
    uint64_t alone, first, any;
};

bool passes_any(const ByteMarks& set, uint8_t v) {
    return byte_set_passes(set.alone, v) || byte_set_passes(set.first, v) || byte_set_passes(set.second, v);
}

// The marks of a word from its hits and from whether the byte after the word passes any set.
uint64_t marks_of(const WordHits& here, bool next_byte_any) {
    return here.alone | (here.first & ((here.any >> 1) | (uint64_t{next_byte_any} << 63)));
}

WordHits hits_plain(const uint8_t* p, const ByteMarks& set) {
    WordHits hits = {0, 0, 0};
    for (unsigned k = 0; k < 64; ++k) {
        hits.alone |= uint64_t{byte_set_passes(set.alone, p[k])} << k;
        hits.first |= uint64_t{byte_set_passes(set.first, p[k])} << k;
        hits.any |= uint64_t{passes_any(set, p[k])} << k;
    }
    return hits;
}

void mark_plain(uint64_t* marks, const uint8_t* bytes, size_t words, const ByteMarks& set) {
    for (size_t w = 0; w < words; ++w)
        marks[w] = marks_of(hits_plain(bytes + 64 * w, set), passes_any(set, bytes[64 * w + 64]));
}

#if defined(BYTE_SET_SHUFFLES)

// 0xFF in the lanes whose byte passes the filter with tables low and high.
__attribute__((target("ssse3"))) inline __m128i hits_16(__m128i v, __m128i low, __m128i high) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i hits = _mm_and_si128(_mm_shuffle_epi8(low, _mm_and_si128(v, nibble)),
                                       _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(v, 4), nibble)));
    return _mm_xor_si128(_mm_cmpeq_epi8(hits, _mm_setzero_si128()), _mm_set1_epi8(-1));
}

struct Tables16 {
    __m128i low[3], high[3];  // alone, first, second
};

__attribute__((target("ssse3"))) inline void add_hits_16(WordHits& hits, const uint8_t* p, unsigned shift,
                                                         const Tables16& t) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i alone = hits_16(v, t.low[0], t.high[0]);
    const __m128i first = hits_16(v, t.low[1], t.high[1]);
    const __m128i any = _mm_or_si128(_mm_or_si128(alone, first), hits_16(v, t.low[2], t.high[2]));
    hits.alone |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(alone))} << shift;
    hits.first |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(first))} << shift;
    hits.any |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(any))} << shift;
}

__attribute__((target("ssse3"))) void mark_ssse3(uint64_t* marks, const uint8_t* bytes, size_t words,
                                                 const ByteMarks& set) {
    Tables16 t;
    const ByteSetFilter* filters[3] = {&set.alone, &set.first, &set.second};
    for (unsigned f = 0; f < 3; ++f) {
        t.low[f] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filters[f]->low));
        t.high[f] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(filters[f]->high));
    }
    for (size_t w = 0; w < words; ++w) {
        WordHits hits = {0, 0, 0};
        for (unsigned k = 0; k < 4; ++k) add_hits_16(hits, bytes + 64 * w + 16 * k, 16 * k, t);
        marks[w] = marks_of(hits, passes_any(set, bytes[64 * w + 64]));
    }
}

__attribute__((target("avx2"))) inline __m256i hits_32(__m256i v, __m256i low, __m256i high) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i hits =
        _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
                         _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    return _mm256_xor_si256(_mm256_cmpeq_epi8(hits, _mm256_setzero_si256()), _mm256_set1_epi8(-1));
}

struct Tables32 {
    __m256i low[3], high[3];
};

__attribute__((target("avx2"))) inline void add_hits_32(WordHits& hits, const uint8_t* p, unsigned shift,
                                                        const Tables32& t) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i alone = hits_32(v, t.low[0], t.high[0]);
    const __m256i first = hits_32(v, t.low[1], t.high[1]);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(alone, first), hits_32(v, t.low[2], t.high[2]));
    hits.alone |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(alone))} << shift;
    hits.first |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(first))} << shift;
    hits.any |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(any))} << shift;
}

__attribute__((target("avx2"))) void mark_avx2(uint64_t* marks, const uint8_t* bytes, size_t words,
                                               const ByteMarks& set) {
    // The 16-byte tables in both lanes: the shuffle looks up within each lane.
    Tables32 t;
    const ByteSetFilter* filters[3] = {&set.alone, &set.first, &set.second};
    for (unsigned f = 0; f < 3; ++f) {
        t.low[f] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(filters[f]->low)));
        t.high[f] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(filters[f]->high)));
    }
    for (size_t w = 0; w < words; ++w) {
        WordHits hits = {0, 0, 0};
        add_hits_32(hits, bytes + 64 * w, 0, t);
        add_hits_32(hits, bytes + 64 * w + 32, 32, t);
        marks[w] = marks_of(hits, passes_any(set, bytes[64 * w + 64]));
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
