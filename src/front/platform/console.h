// The programs' console: standard output buffered, standard error written at once.
#pragma once
#include <cstddef>

bool platform_stdout_is_terminal();
bool platform_stderr_is_terminal();

// Standard output is buffered and flushed at exit (at once when it is a terminal).
void platform_write_stdout(const char* text, size_t length);
// Writes out what platform_write_stdout holds; the system's reason for the first write to
// standard output that failed, or 0.
int platform_flush_stdout();
void platform_write_stderr(const char* text, size_t length);

// Bytes that are a command's result (an entry's data): what is buffered goes first, then these
// straight to standard output. False when a write fails (front_error() says why).
bool platform_write_stdout_data(const void* data, size_t length);
