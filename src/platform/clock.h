// A clock for measuring how long something took, which no change of the system's time moves.
#pragma once
#include <cstdint>

uint64_t platform_monotonic_ns();
