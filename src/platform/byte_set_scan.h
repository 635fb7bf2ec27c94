// Where the bytes of a small set occur in a stretch of data, alone or followed by a byte of
// another set: a bitmap, 16 or 32 bytes per step with the machine's byte shuffles. Which instructions exist is found out at run time, so one
// binary runs on any x86-64 (and builds anywhere else, without the shuffles).
#pragma once
#include <cstddef>
#include <cstdint>

enum class ByteScan : uint8_t {
    NONE,   // no shuffle instructions: callers take their scalar or 16-byte compare paths
    SSSE3,  // 16 bytes per shuffle
    AVX2,   // 32 bytes per shuffle
};

// The best scan this machine runs.
ByteScan best_byte_scan();

// A set of byte values kept as two nibble tables: v passes when low[v & 15] & high[v >> 4] is
// not 0. Every member passes; with more than eight members whose nibbles mix, so may a few
// other values (a caller must treat a marked byte as a candidate, not as a member).
struct ByteSetFilter {
    alignas(16) uint8_t low[16];
    alignas(16) uint8_t high[16];
};

ByteSetFilter byte_set_filter(const uint8_t* members, size_t count);

inline bool byte_set_passes(const ByteSetFilter& filter, uint8_t value) {
    return (filter.low[value & 15] & filter.high[value >> 4]) != 0;
}

// The bytes a scan marks: those that pass alone, and those that pass first while the byte after
// them passes any of alone, first and second. With up to eight members each, every filter is
// exact and is built without merging.
struct ByteMarks {
    ByteSetFilter alone;
    ByteSetFilter first;
    ByteSetFilter second;
};

// Sets bit k % 64 of marks[k / 64] for each marked k < length, and clears every other bit of the
// words written: marks[0] to marks[length / 64], so a caller can put a stop bit at position
// length. Reads bytes[0, 64 * (length / 64 + 1) + 1), which the caller must own. scan must be
// one this machine runs; NONE is a plain loop.
void mark_bytes(ByteScan scan, uint64_t* marks, const uint8_t* bytes, size_t length, const ByteMarks& set);
