// Progress of a long run on standard error: when it is a terminal and the run has taken more
// than a second, one line rewritten in place with the bytes done, the percent and the rate.
#pragma once
#include <cstdint>

struct Progress {
    bool enabled;
    bool shown;
    uint64_t total;     // bytes to do; 0 when unknown
    uint64_t start_ms;
    uint64_t next_ms;   // the line is not rewritten before then
};

void progress_start(Progress& progress, uint64_t total);
void progress_update(Progress& progress, uint64_t done);
// Clears the line for good.
void progress_end(Progress& progress);
// Clears the line so that a message can be printed; the next update draws it again.
void progress_interrupt();
