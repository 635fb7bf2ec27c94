#pragma once
#include <cstdint>

// Set once at start-up, before the first output.
extern uint16_t stdout_is_terminal;

// The one way the program prints: the text goes to standard output and, when standard output is
// not a terminal, first to standard error, so the user still sees it.
void console_write(const char* text);
