// The classic program's memory, allocated once at start-up.
#pragma once
#include <cstddef>
#include <cstdint>

// A block held until it is freed; nullptr when none can be had.
uint8_t* platform_allocate(size_t size);

// Makes the n-th allocation from now on fail (n from 1; 0 cancels). For tests.
void platform_fail_allocation(unsigned n);
