// Conversions to and from other programs' archives, through libarchive: x --to writes the
// selected entries into one, a @OTHER takes the regular files of one as entries.
#pragma once
#include "ulba/cli/command_line.h"

// x --to OUT: each selected entry as a regular file of OUT, with its bytes (an invalid entry's
// decoded bytes, said), its stored time as local time, its name as UTF-8 and mode 0644.
void run_convert_out(const Options& options);
