/*
 * Checks that format_written_entry_line prints the same columns as format_entry_line and differs
 * only in the tail, which names the methods set in a bit mask.
 */
#include <gtest/gtest.h>

#include <string>

#include "ulb/format.h"
#include "ulbe/listing.h"
#include "ulba/writer_listing.h"

namespace {

TEST(WrittenEntryLine, IsTheExtractorsLineWithTheMethodsForVerdict) {
    const struct {
        uint8_t methods;
        const char* tail;
    } cases[] = {
        {0, "   EMPTY\n"},
        {method_bit(METHOD_STORED), "   STORED\n"},
        {method_bit(METHOD_PAIRS), "   PAIRS\n"},
        {method_bit(METHOD_LZW), "   LZW\n"},
        {static_cast<uint8_t>(method_bit(METHOD_PAIRS) | method_bit(METHOD_LZW)), "   PAIRS+LZW\n"},
        {static_cast<uint8_t>(method_bit(METHOD_STORED) | method_bit(METHOD_LZW)), "   STORED+LZW\n"},
        {7, "   STORED+PAIRS+LZW\n"},
    };
    // Packed DOS format: years since 1980, month and day in the high half, hour and minute in the
    // low half.
    const uint32_t date_time = (((2001u - 1980) << 9 | 12 << 5 | 24) << 16) | (9 << 11 | 41 << 5);
    for (const char* name : {"A.TXT", "fourteen-chars", "bell\a"}) {
        char extractor[LISTING_LINE_SIZE];
        format_entry_line(extractor, name, date_time, 26001, 3567, VERDICT_EXTRACTED);
        // Searching from the end finds the verdict even if the name contains the same text.
        std::string columns(extractor, std::string(extractor).rfind(VERDICT_EXTRACTED));
        for (const auto& c : cases) {
            char line[LISTING_LINE_SIZE];
            format_written_entry_line(line, name, date_time, 26001, 3567, c.methods);
            EXPECT_EQ(std::string(line), columns + c.tail) << name;
        }
    }
    char line[LISTING_LINE_SIZE];
    // 3567 of 26001 is 13.7 percent, and 87 is 100 less 13 with the fraction dropped. The year
    // 2001 prints as 101, counted from 1900.
    format_written_entry_line(line, "NOTES.TXT", date_time, 26001, 3567, 3);
    EXPECT_STREQ(line, "  NOTES.TXT       12-24-101    9:41     26001 /   3567    87%   STORED+PAIRS\n");
}

}  // namespace
