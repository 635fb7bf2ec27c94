// Removing a temporary file when a signal ends the process.
#pragma once
#include <cstdint>

// Has name (relative to the directory descriptor) removed should an interrupt, hang-up,
// termination, quit or broken pipe end the process; a null name cancels. The shape of the
// library's temporary-name callback, so that it can be passed as it is.
void remove_on_signal(void* context, int directory, const char* name);

// From here on the first interrupt, hang-up or termination is only noted, for the work under
// way to stop cleanly (the library's calls ask through their progress function ten times a
// second); a second one ends the process as before, removing what it must. Should the work
// not stop within a short grace (no library call was running to ask), the process ends with
// 128 and the signal's number, writing words_at_forced_stop (a whole line) to standard error.
void watch_interrupts(const char* words_at_forced_stop);
// The work stopped of itself: the grace ends.
void forget_interrupt_grace();
// The signal noted, or 0.
int interrupt_received();
// The progress function that stops a library call once an interrupt was noted.
int stop_when_interrupted(void* user, uint64_t done, uint64_t total);
