// The classic extractor's table of status messages and its one way of ending a run.
#pragma once
#include "ulb/status.h"

// The message of a code, or nullptr when the table has none.
const char* status_message(status_code status);

// Prints the message of a non-zero status and ends the process with it; never returns.
[[noreturn]] void exit_with_status(status_code status);
