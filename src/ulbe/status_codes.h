// The classic extractor's own codes, beside the library's: a command line, or a name on it,
// longer than its buffer, refused rather than cut, since a cut path could name a different file
// than the one typed.
#pragma once
#include "ulb/format/status.h"

inline constexpr status_code ERR_COMMAND_LINE = 30013;
inline constexpr status_code ERR_NAME_LENGTH = 30014;
