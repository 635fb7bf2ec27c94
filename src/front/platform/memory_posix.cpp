/*
 * Allocates with malloc behind a countdown that can fail one request: n = 2 fails the second.
 */
#include <cstdlib>

#include "front/platform/memory.h"

static unsigned allocations_until_failure = 0;

void platform_fail_allocation(unsigned n) { allocations_until_failure = n; }

uint8_t* platform_allocate(size_t size) {
    if (allocations_until_failure > 0 && --allocations_until_failure == 0) return nullptr;
    return static_cast<uint8_t*>(std::malloc(size));
}

