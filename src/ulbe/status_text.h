// The classic extractor's one way of ending a run: the status's message, then the exit.
#pragma once
#include "ulbe/status_codes.h"

// Prints the message of a non-zero status and ends the process with it; never returns.
[[noreturn]] void exit_with_status(status_code status);
