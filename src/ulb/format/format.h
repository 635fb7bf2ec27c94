// The container's layout and limits. All integers are little-endian and unsigned; nothing
// lies between the structures, no alignment and no reserved bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codec/block_limits.h"

inline constexpr uint16_t MAX_NAME_LENGTH = 14;

inline constexpr uint8_t METHOD_STORED = 0;
inline constexpr uint8_t METHOD_PAIRS = 1;
inline constexpr uint8_t METHOD_LZW = 2;

// A set of methods, one bit per method number.
inline constexpr uint8_t method_bit(uint8_t method) { return static_cast<uint8_t>(1u << method); }

// ArchiveHeader: archive_length at offset 0.
inline constexpr size_t ARCHIVE_HEADER_SIZE = 4;

// EntryHeader: name_length byte, then that many name bytes.
inline constexpr size_t ENTRY_NAME_LENGTH_SIZE = 1;

// BlockHeader: stored_length, then method; the payload follows at once.
inline constexpr size_t BLOCK_STORED_LENGTH_SIZE = 2;
inline constexpr size_t BLOCK_METHOD_SIZE = 1;
inline constexpr size_t BLOCK_HEADER_SIZE = BLOCK_STORED_LENGTH_SIZE + BLOCK_METHOD_SIZE;

// EntryTrailer: entry_size, date_time, entry_checksum, in this order.
inline constexpr size_t TRAILER_ENTRY_SIZE_OFFSET = 0;
inline constexpr size_t TRAILER_DATE_TIME_OFFSET = 4;
inline constexpr size_t TRAILER_CHECKSUM_OFFSET = 8;
inline constexpr size_t ENTRY_TRAILER_SIZE = 12;

inline uint16_t load_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void store_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void store_le32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
