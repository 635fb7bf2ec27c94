// DosDateTime: the MS-DOS time word in the low 16 bits (two-second count 0-4, minutes 5-10,
// hours 11-15), the date word in the high 16 bits (day 0-4, month 5-8, years since 1980 9-15).
#pragma once
#include <cstdint>

#include "platform/platform.h"

// "YYYY-MM-DD HH:MM:SS" (or with 'T' as separator), the fields as stored, unchecked: a value
// that names no moment shows as it is (month 0, hour 31, second 62).
inline constexpr uint16_t ISO_DATE_TEXT_SIZE = 20;
void format_iso_date_time(char* text, uint32_t date_time, char separator);

// Whether the fields name a real moment: month 1-12, day within the month, hour 0-23, minute
// 0-59, two-second count 0-29.
bool dos_date_time_is_valid(uint32_t date_time);

// The stored fields as a local time, each clamped into its range (month 1-12, day 1 to the
// month's last, hour 0-23, minute 0-59, second 0-58) so that any stored value names a moment.
LocalTime dos_local_time(uint32_t date_time);
