// A caller's function told how far a long call has got, often enough for a progress bar and a
// Stop button to keep up (ten times a second, and every 64 MiB however slow the clock), and
// seldom enough to cost nothing: a long call asks at every block or segment, and most asks
// only read the clock.
#pragma once
#include <cstdint>

#include "ulb.h"

class ProgressReport {
public:
    void set(ulb_progress_fn fn, void* user) {
        fn_ = fn;
        user_ = user;
    }
    bool wanted() const { return fn_ != nullptr; }

    // False when the caller's function asked to stop. With now, it is told whatever the time.
    bool tell(uint64_t done, uint64_t total, bool now = false);

private:
    ulb_progress_fn fn_ = nullptr;
    void* user_ = nullptr;
    uint64_t told_done_ = 0;
    uint64_t told_at_ = 0;  // monotonic ns
};
