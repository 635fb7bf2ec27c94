#include "ulb/progress/progress_report.h"

#include "platform/clock.h"

namespace {
constexpr uint64_t TELL_EVERY_NS = 100000000;  // ten times a second
// A call asks after each step of its work (a segment, a block, a window of a search: at most
// a few MiB), so asking from 60 MiB on tells at least every 64 MiB.
constexpr uint64_t TELL_EVERY_BYTES = uint64_t{60} << 20;
}  // namespace

bool ProgressReport::tell(uint64_t done, uint64_t total, bool now) {
    if (fn_ == nullptr) return true;
    uint64_t at = platform_monotonic_ns();
    bool due = now || at - told_at_ >= TELL_EVERY_NS || done - told_done_ >= TELL_EVERY_BYTES ||
               done < told_done_;
    if (!due) return true;
    told_at_ = at;
    told_done_ = done;
    return fn_(user_, done, total) == 0;
}
