// The words of each status code, the same for both programs; the classic extractor prints them
// as its messages, the archiver beside the file they are about.
#pragma once
#include "ulb/format/status.h"

// The message of a code, or nullptr when the table has none.
const char* status_message(status_code status);
