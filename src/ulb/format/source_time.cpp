/*
 * Packs a local time into the 32-bit DOS form, first pinning years outside 1980 to 2107 to the
 * nearest end so that the shifted year fits its seven bits.
 */
#include "ulb/format/source_time.h"

static constexpr int FIRST_YEAR = 1980;
static constexpr int LAST_YEAR = 1980 + 127;  // seven bits of years

static uint32_t pack(int year, int month, int day, int hour, int minute, int second) {
    auto date = static_cast<uint32_t>(((year - FIRST_YEAR) << 9) | (month << 5) | day);
    // Halving drops an odd second: 59 is stored as 29.
    auto time = static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
    return (date << 16) | time;
}

uint32_t dos_date_time_of(const LocalTime& t) {
    if (t.year < FIRST_YEAR) return pack(FIRST_YEAR, 1, 1, 0, 0, 0);
    if (t.year > LAST_YEAR) return pack(LAST_YEAR, 12, 31, 23, 59, 58);
    // A leap second (60) has no two-second unit of its own.
    int second = t.second > 59 ? 59 : t.second;
    return pack(t.year, t.month, t.day, t.hour, t.minute, second);
}
