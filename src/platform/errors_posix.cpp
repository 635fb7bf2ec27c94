/*
 * Reads, clears and describes errno, which is per thread and which later calls may overwrite.
 */
#include <cerrno>
#include <cstring>

#include "platform/platform.h"

int platform_error() { return errno; }

void platform_clear_error() { errno = 0; }

int platform_io_error() { return EIO; }

const char* platform_error_text(int error) { return std::strerror(error); }
