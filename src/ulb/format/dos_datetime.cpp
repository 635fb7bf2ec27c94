/*
 * Unpacks a 32-bit DOS date and time into fields, then prints them as stored, clamps them into a
 * real local time, or tests whether they name one. All three start from the same split, which
 * checks nothing, so each decides for itself what a month of 0 or 15 means.
 */
#include "ulb/format/dos_datetime.h"

#include <cstdio>

struct DosFields {
    unsigned year_offset, month, day, hour, minute, two_seconds;
};

static DosFields dos_fields(uint32_t date_time) {
    uint32_t time = date_time & 0xFFFF;
    uint32_t date = date_time >> 16;
    return {date >> 9, (date >> 5) & 0x0F, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
            time & 0x1F};
}

void format_iso_date_time(char* text, uint32_t date_time, char separator) {
    DosFields f = dos_fields(date_time);
    // Every field fits its width whatever the bits hold: years to 2107, the rest two digits.
    std::snprintf(text, ISO_DATE_TEXT_SIZE, "%04u-%02u-%02u%c%02u:%02u:%02u", 1980 + f.year_offset,
                  f.month, f.day, separator, f.hour, f.minute, f.two_seconds * 2);
}

static unsigned clamp(unsigned value, unsigned low, unsigned high) {
    return value < low ? low : value > high ? high : value;
}

// month must be 1 to 12, as it indexes the table: dos_local_time clamps it first, and
// dos_date_time_is_valid tests it earlier in its && chain.
static unsigned days_in_month(unsigned year, unsigned month) {
    static const unsigned char days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

LocalTime dos_local_time(uint32_t date_time) {
    DosFields f = dos_fields(date_time);
    unsigned year = 1980 + f.year_offset;
    unsigned month = clamp(f.month, 1, 12);
    // The day comes after year and month because its upper limit depends on both: a stored 31
    // February 2023 becomes the 28th.
    unsigned day = clamp(f.day, 1, days_in_month(year, month));
    return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
            static_cast<int>(clamp(f.hour, 0, 23)), static_cast<int>(clamp(f.minute, 0, 59)),
            static_cast<int>(clamp(f.two_seconds * 2, 0, 58))};
}

bool dos_date_time_is_valid(uint32_t date_time) {
    DosFields f = dos_fields(date_time);
    return f.month >= 1 && f.month <= 12 && f.day >= 1 &&
           f.day <= days_in_month(1980 + f.year_offset, f.month) && f.hour <= 23 &&
           f.minute <= 59 && f.two_seconds <= 29;
}
