// The extractor with one allocation made to fail: ULBE_FAIL_ALLOCATION=n fails the n-th.
#include <cstdlib>

#include "ulbe/front_end.h"
#include "front/platform/memory.h"
#include "front/platform/process.h"

int main(int argc, char** argv) {
    if (const char* n = std::getenv("ULBE_FAIL_ALLOCATION")) {
        platform_fail_allocation(static_cast<unsigned>(std::strtoul(n, nullptr, 10)));
    }
    platform_set_arguments(argc, argv);
    run_extractor();
}
