#pragma once
#include <cstdint>

#include "platform/platform.h"

// The DosDateTime of a local time, seconds rounded down to two-second units. A time before
// 1980-01-01 00:00:00 becomes that moment, one after 2107-12-31 23:59:58 that one.
uint32_t dos_date_time_of(const LocalTime& time);
