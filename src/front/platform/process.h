// The programs' process: start-up, the command tail, the clock, errors and the exit.
#pragma once
#include <cstddef>
#include <cstdint>

// Keeps the argument vector from which platform_command_tail rebuilds the command tail.
void platform_set_arguments(int argc, char** argv);

// First thing at start-up: opens /dev/null on whichever of descriptors 0-2 is closed, so that no
// file the program opens can take their place and receive its messages (standard output for
// reading only, so that writing to it fails with EBADF as it did while closed); and makes a
// write past the file-size limit fail (EFBIG) instead of ending the process without a word.
void platform_prepare_process();

// Copies the command tail (the arguments joined by single spaces) into buffer, NUL-terminated.
// Returns false, leaving buffer empty, when it needs more than capacity bytes with the NUL.
bool platform_command_tail(char* buffer, size_t capacity);

[[noreturn]] void platform_exit(int status);

// The reason the last failed call of this thread failed (0 for none), and its text.
int front_error();
const char* front_error_text(int error);

// The system's clock: seconds since 1970-01-01 00:00:00 UTC.
int64_t front_now();
// Milliseconds from some fixed moment, never going back.
uint64_t platform_monotonic_ms();
