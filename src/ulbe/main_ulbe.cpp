/*
 * Hands the arguments to the platform layer, since run_extractor takes none.
 */
#include "ulbe/front_end.h"
#include "front/platform/process.h"

int main(int argc, char** argv) {
    platform_prepare_process();
    platform_set_arguments(argc, argv);
    run_extractor();
}
