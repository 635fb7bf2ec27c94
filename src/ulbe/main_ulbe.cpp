#include "ulbe/front_end.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform_prepare_process();
    platform_set_arguments(argc, argv);
    run_extractor();
}
