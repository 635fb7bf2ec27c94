// The classic extractor's words for each status code.
#pragma once
#include "ulbe/status_codes.h"

// The message of a code, or nullptr when the table has none.
const char* status_message(status_code status);
