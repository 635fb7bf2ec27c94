// The listing's lines. Their column layouts are part of the program's interface.
#pragma once
#include <cstdint>

inline constexpr const char* LISTING_HEADER =
    "  File               Date    Time          Size        Ratio\n";
inline constexpr const char* LISTING_DASHES =
    "  ----------------------------------------------------------\n";

// Room for an entry line with its verdict, or the totals line, and the NUL.
inline constexpr uint16_t LISTING_LINE_SIZE = 128;

// The saving of stored over size in percent, as 100 - stored * 100 / size with the product
// wrapped to 32 bits, the division signed and the result taken to 16 bits; 0 for a size of 0.
int16_t compression_ratio(uint32_t stored, uint32_t size);

inline constexpr const char* VERDICT_EXTRACTED = "   OK / EXTRACTED";
inline constexpr const char* VERDICT_EXISTS = "   OK / EXISTS!!";
inline constexpr const char* VERDICT_INVALID = "   INVALID";

// Room for the longest text the fields can give ("15-31-207   31:63") and its NUL.
inline constexpr uint16_t DATE_TEXT_SIZE = 20;
// The listing's "mm-dd-yy   hh:mm": the fields as stored, unchecked.
void format_dos_datetime(char* text, uint32_t date_time);

// One entry's columns, then tail (the extractor's verdict, the writer's methods; at most 32
// characters) and the line end. Control bytes of the name are shown as '?'.
void format_entry_line(char* line, const char* name, uint32_t date_time, uint32_t entry_size,
                       uint32_t stored_total, const char* tail);

void format_totals_line(char* line, int16_t entries_listed, int16_t entries_invalid,
                        uint32_t total_size, uint32_t total_stored);
