// The writer's listing: the extractor's layout, each entry line ending in the methods that its
// blocks use instead of a verdict.
#pragma once
#include <cstdint>

// An entry's methods, one bit per method number.
inline constexpr uint8_t method_bit(uint8_t method) { return static_cast<uint8_t>(1u << method); }

// name is NUL-terminated. The tail is "   STORED", "   PAIRS", "   LZW" or several of them
// joined by '+' in method order ("   STORED+LZW"); "   EMPTY" for an entry without blocks.
// line holds LISTING_LINE_SIZE bytes.
void format_written_entry_line(char* line, const char* name, uint32_t date_time,
                               uint32_t entry_size, uint32_t stored_total, uint8_t methods);
