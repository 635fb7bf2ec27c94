/*
 * Pins down the exact results of small helpers for checksums, name patterns, stored dates,
 * compression ratios and output names. Most checks run down a table of inputs and expected
 * results, many of them at the edges where a field overflows or a product wraps. The checksum is
 * also compared with a plain byte-by-byte recurrence over many starting states and block lengths.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ulb/format/checksum.h"
#include "ulb/format/dos_datetime.h"
#include "ulbe/listing.h"
#include "ulbe/match_name.h"
#include "ulbe/walker.h"
#include "archive_builder.h"

namespace {

// Each step rotates the sum left by one bit, then adds the byte. For "abc": 0x61, then 0xC2 + 0x62
// = 0x124, then 0x248 + 0x63 = 0x2AB.
TEST(BlockChecksum, RotatesBeforeEachAdd) {
    struct Case {
        const char* label;
        Bytes data;
        uint32_t checksum;
    } cases[] = {
        {"empty block", {}, 0},
        {"abc", bytes_of("abc"), 0x2AB},
        {"ab", bytes_of("ab"), 0x124},
        {"c", bytes_of("c"), 0x63},
        {"the high bit carries round to bit 0", [] {
             // The first byte sets bit 7, and the 25 zeros after it rotate that bit 25 places,
             // past bit 31 to bit 0.
             Bytes b(26, 0);
             b[0] = 128;
             return b;
         }(), 1},
        {"all ones stay all ones", Bytes(40, 0xFF), [] {
             uint32_t c = 0;
             for (int i = 0; i < 40; ++i) c = ((c << 1) | (c >> 31)) + 0xFF;
             return c;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(block_checksum(c.data.data(), static_cast<uint16_t>(c.data.size())), c.checksum)
            << c.label;
    }
    // The checksum of the longest block agrees with the test-side one.
    Bytes big = pattern_bytes(20000, 7);
    EXPECT_EQ(block_checksum(big.data(), 20000), test_block_checksum(big));
}

// The eight-byte steps must agree with the plain recurrence from every state, above all from
// states full of one-bits, where an addition can carry out of bit 31.
TEST(BlockChecksum, EightByteStepsAgreeWithTheRecurrence) {
    auto reference = [](uint32_t c, const Bytes& data) {
        for (uint8_t b : data) c = ((c << 1) | (c >> 31)) + b;
        return c;
    };
    uint32_t x = 99;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    std::vector<uint32_t> starts = {0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFEu, 0x00FF0000u,
                                    0xFFFF0000u, 0x0000FFFFu, 0x01FFFE00u, 0xFFFFFF00u};
    for (int shift = 0; shift < 32; ++shift) {
        // A run of 24 one-bits rotated left by shift. The product is worked out before the right
        // shift, so for shift 0 the count is 0 and not 32, which would be undefined.
        starts.push_back((0x00FFFFFFu << shift) | (0x00FFFFFFu >> (32 - shift) * (shift > 0)));
        // Fifteen one-bits starting at bit 9 or higher, plus a single one among bits 0 to 8, which
        // the run never covers.
        starts.push_back(((0x7FFFu << 9) << (shift % 8)) ^ (1u << (shift % 9)));
    }
    for (int i = 0; i < 200; ++i) starts.push_back(next() | (i % 2 ? 0x00FF0000u : 0));
    // The lengths 61, 300 and 257 leave 5, 4 and 1 bytes after the last full eight, so the tail is
    // tested as well as the steps.
    std::vector<Bytes> blocks = {Bytes(64, 0xFF), Bytes(64, 0), Bytes(61, 0xFE),
                                 pattern_bytes(300, 1), pattern_bytes(257, 2)};
    for (auto& b : blocks[3]) b |= 0xF0;  // high bytes keep the state near all ones
    for (uint32_t start : starts) {
        for (const Bytes& block : blocks) {
            ASSERT_EQ(block_checksum_from(start, block.data(), block.size()), reference(start, block))
                << std::hex << start;
        }
    }
    for (int i = 0; i < 2000; ++i) {
        Bytes block = pattern_bytes(next() % 100, next());
        uint32_t start = next();
        ASSERT_EQ(block_checksum_from(start, block.data(), block.size()), reference(start, block));
    }
}

// A star runs to the first occurrence of the character after it and never tries a later one: "*.C"
// stops at the first dot of "A.B.C", finds B where it needs C, and fails. A star at the end takes
// the rest of the name but needs at least one character, so "ABC*" does not match "ABC". In the
// middle it may take nothing, as "T*T" does with "TT". Letters match without regard to case in
// ASCII only: 0xE9 and 0xC9 stay different.
TEST(MatchName, FollowsTheFirstOccurrenceRule) {
    struct Case {
        const char* name;
        const char* pattern;
        int result;
    } cases[] = {
        {"README.TXT", "*.TXT", 1}, {"readme.txt", "*.TXT", 1}, {"README", "*.*", 0},
        {"README.", "*.*", 0},      {"A.B.C", "*.C", 0},        {"A.B.C", "*.B.C", 1},
        {"ABC", "AB*", 1},          {"ABC", "ABC*", 0},         {"ABC", "*", 1},
        {"", "*", 0},               {"ABC", "A?C", 1},          {"AC", "A?C", 0},
        {"ABC", "???", 1},          {"ABC", "????", 0},         {"ABC", "?*", 1},
        {"ABC", "*?", 0},           {"TT", "T*T", 1},           {"TEXT", "T*T", 1},
        {"TEXT.TXT", "T*T", 0},     {"AABD", "*ABD", 0},        {"ABD", "*ABD", 1},
        {"FOO.C", "*.?", 1},        {"FOO.CC", "*.?", 0},       {"A*B", "A*B", 1},
        {"A*XB", "A*B", 0},         {"", "", 1},                {"A", "", 0},
        {"a**b", "A**B", 1},        {"AB", "a**", 1},           {"\xE9T", "\xC9T", 0},
        {"\xE9T", "\xE9t", 1},      {"A?C", "A?C", 1},          {"ABC", "**C", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_name(c.name, c.pattern), c.result) << c.name << " ~ " << c.pattern;
    }
}

// The year is printed as 80 plus the stored count from 1980, not cut to two digits: 2000 gives
// 100, and the largest field, 127, gives 207. Seconds are not printed.
TEST(FormatDosDatetime, PrintsStoredFieldsUnchecked) {
    struct Case {
        uint32_t date_time;
        const char* text;
    } cases[] = {
        {dos_date_time(1990, 3, 5, 14, 7, 0), " 3-05-90   14:07"},
        {dos_date_time(2000, 1, 1, 0, 0, 0), " 1-01-100    0:00"},
        {dos_date_time(1980, 12, 31, 23, 59, 58), "12-31-80   23:59"},
        {dos_date_time(2107, 12, 31, 23, 59, 58), "12-31-207   23:59"},
        {0, " 0-00-80    0:00"},            // month and day 0, as stored
        {0xFFFFFFFFu, "15-31-207   31:63"},  // every field at its largest
    };
    for (const auto& c : cases) {
        char text[DATE_TEXT_SIZE];
        format_dos_datetime(text, c.date_time);
        EXPECT_STREQ(text, c.text);
    }
}

// The day is limited by the length of its month in that year: 31 February becomes 29 in 2000 but
// 29 February becomes 28 in 2100, which is no leap year. Seconds are stored in units of two, so a
// field of 31 means 62 and comes down to 58, the last value the format can hold within a minute.
TEST(DosLocalTime, ClampsFieldsThatNameNoMoment) {
    struct Case {
        const char* label;
        uint32_t date_time;
        LocalTime time;
    } cases[] = {
        {"a real moment is kept", dos_date_time(1994, 3, 5, 14, 7, 30), {1994, 3, 5, 14, 7, 30}},
        {"month and day 0", 0, {1980, 1, 1, 0, 0, 0}},
        {"everything too large", 0xFFFFFFFFu, {2107, 12, 31, 23, 59, 58}},
        {"31 February of a leap year", (uint32_t{(2000 - 1980) << 9 | 2 << 5 | 31} << 16),
         {2000, 2, 29, 0, 0, 0}},
        {"31 April", (uint32_t{(1999 - 1980) << 9 | 4 << 5 | 31} << 16), {1999, 4, 30, 0, 0, 0}},
        {"29 February 2100 is no leap day", (uint32_t{(2100 - 1980) << 9 | 2 << 5 | 29} << 16),
         {2100, 2, 28, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        LocalTime t = dos_local_time(c.date_time);
        EXPECT_EQ(t.year, c.time.year) << c.label;
        EXPECT_EQ(t.month, c.time.month) << c.label;
        EXPECT_EQ(t.day, c.time.day) << c.label;
        EXPECT_EQ(t.hour, c.time.hour) << c.label;
        EXPECT_EQ(t.minute, c.time.minute) << c.label;
        EXPECT_EQ(t.second, c.time.second) << c.label;
    }
}

// The ratio is 100 - stored * 100 / size, with the product wrapped to 32 bits, a signed division
// that drops the fraction, and the result cut to 16 bits. For 200 of 300 the quotient is 66,
// giving 34. For 1000000 of 10 it is 10000000, whose low 16 bits, 38528, read as -27008, giving
// 27108. Size 0 gives 0, with no quotient to take.
TEST(CompressionRatio, WrapsLikeTheListingSays) {
    struct Case {
        const char* label;
        uint32_t stored;
        uint32_t size;
        int16_t ratio;
    } cases[] = {
        {"size 0", 123, 0, 0},
        {"a fraction of a saving counts as a full percent", 200, 300, 34},
        {"stored larger gives a negative ratio", 110, 100, -10},
        {"nothing stored", 0, 1000, 100},
        {"equal", 5000, 5000, 0},
        {"the product wraps in 32 bits", 50000000, 100000000, 100 - 7},  // 5e9 wraps to 705032704
        {"a size above 2^31 divides as negative", 100, 0x80000000u, 100},
        // 2^29 x 100 wraps to 0x80000000 (INT32_MIN) and 0xFFFFFFFF is -1: the division
        // that traps on x86 gives the wrapped quotient INT32_MIN, whose low 16 bits are 0.
        {"INT32_MIN / -1", 0x20000000u, 0xFFFFFFFFu, 100},
        {"other sizes of -1 negate", 3, 0xFFFFFFFFu, 400},
        {"the quotient is cut to 16 bits", 1000000, 10, 27108},  // 10000000 & 0xFFFF = 38528
        {"stored 300 times the size", 300, 1, -29900},
        {"a quotient whose low 16 bits wrap past 32767", 1000, 1, 31172},  // 100 - 34464
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compression_ratio(c.stored, c.size), c.ratio) << c.label;
    }
}

// The name is cut after its last backslash, slash or colon. Nothing else is changed, so the result
// can be empty, as for a name ending in a backslash, or "..".
TEST(OutputName, IsTheLastComponent) {
    struct Case {
        const char* name;
        const char* output;
    } cases[] = {
        {"X.TXT", "X.TXT"},       {"SUB\\X.TXT", "X.TXT"}, {"C:X.TXT", "X.TXT"},
        {"a/b\\c:d", "d"},        {"DIR\\", ""},           {"..", ".."},
        {"..\\..\\EVIL", "EVIL"}, {"/etc/passwd", "passwd"},
    };
    for (const auto& c : cases) EXPECT_STREQ(output_name_of(c.name), c.output) << c.name;
}

}  // namespace
