// Removing a temporary file when a signal ends the process.
#pragma once

// Has name (relative to the directory descriptor) removed should an interrupt, hang-up,
// termination, quit or broken pipe end the process; a null name cancels. The shape of the
// library's temporary-name callback, so that it can be passed as it is.
void remove_on_signal(void* context, int directory, const char* name);
