// An ARCHIVE operand that holds '*', '?' or '[' and names no file is a pattern over archives, as
// unzip and 7-Zip take it: each archive matched, in sorted order, is read by the command in
// turn, under a line naming it; a grand total follows, and the run's status is the worst.
#pragma once
#include "ulba/cli/command_line.h"

// Runs a command that reads archives (l, t, x, p) on the operand, whether it names one archive
// or a pattern of them.
void run_on_archives(const Options& options, void (*command)(const Options&));
