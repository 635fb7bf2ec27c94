/*
 * Measures each text once and hands the same bytes to one or both platform streams.
 */
#include "ulbe/console.h"

#include <cstring>

#include "front/platform/console.h"

uint16_t stdout_is_terminal = 0;

void console_write(const char* text) {
    size_t length = std::strlen(text);
    if (stdout_is_terminal == 0) platform_write_stderr(text, length);
    platform_write_stdout(text, length);
}
