// Progress of a long run on standard error: one line rewritten in place with the entry at hand,
// the bytes done of the total, the rate and the time left, at most ten times a second. Shown on
// a terminal, without -q, unless TERM is dumb, once the run has taken a second; --progress
// shows it from the start whatever standard error is, --no-progress never.
#pragma once
#include <cstdint>
#include <string>

enum ProgressMode : uint8_t { PROGRESS_AUTO, PROGRESS_ON, PROGRESS_OFF };

// Chosen once for the run, from the options.
void progress_choose(ProgressMode mode, bool quiet);

struct Progress {
    bool enabled;
    bool shown;
    uint64_t total;     // bytes to do; 0 when unknown
    uint64_t start_ms;
    uint64_t next_ms;   // the line is not rewritten before then
    std::string name;   // the entry at hand, as shown
};

void progress_start(Progress& progress, uint64_t total);
void progress_update(Progress& progress, uint64_t done);
// The entry the bytes from here on are of.
void progress_name(Progress& progress, const std::string& shown);
// Clears the line for good.
void progress_end(Progress& progress);
// Clears the line so that a message can be printed; the next update draws it again.
void progress_interrupt();
