#include "ulba/output/progress.h"

#include <cstdio>
#include <cstring>

#include "front/platform/console.h"
#include "front/platform/process.h"

static constexpr uint64_t QUIET_MS = 1000;     // nothing is shown for short runs
static constexpr uint64_t REDRAW_MS = 100;
static constexpr char CLEAR_LINE[] = "\r\x1b[K";

// The one progress line there is; messages clear it before they are printed.
static Progress* active = nullptr;

void progress_start(Progress& progress, uint64_t total) {
    progress.enabled = platform_stderr_is_terminal();
    progress.shown = false;
    progress.total = total;
    progress.start_ms = platform_monotonic_ms();
    progress.next_ms = progress.start_ms + QUIET_MS;
    active = &progress;
}

static void megabytes(char* text, size_t size, uint64_t bytes) {
    std::snprintf(text, size, "%.1f MB", static_cast<double>(bytes) / 1e6);
}

void progress_update(Progress& progress, uint64_t done) {
    if (!progress.enabled) return;
    uint64_t now = platform_monotonic_ms();
    if (now < progress.next_ms) return;
    progress.next_ms = now + REDRAW_MS;
    double seconds = static_cast<double>(now - progress.start_ms) / 1000.0;
    char done_text[32], total_text[32], line[128];
    megabytes(done_text, sizeof done_text, done);
    double rate = static_cast<double>(done) / 1e6 / seconds;
    if (progress.total > 0) {
        megabytes(total_text, sizeof total_text, progress.total);
        unsigned percent = static_cast<unsigned>(done >= progress.total ? 100 : done * 100 / progress.total);
        std::snprintf(line, sizeof line, "%s%s of %s  %3u%%  %.1f MB/s", CLEAR_LINE, done_text,
                      total_text, percent, rate);
    } else {
        std::snprintf(line, sizeof line, "%s%s  %.1f MB/s", CLEAR_LINE, done_text, rate);
    }
    platform_write_stderr(line, std::strlen(line));
    progress.shown = true;
}

void progress_interrupt() {
    if (active == nullptr || !active->shown) return;
    platform_write_stderr(CLEAR_LINE, sizeof CLEAR_LINE - 1);
    active->shown = false;
}

void progress_end(Progress& progress) {
    progress_interrupt();
    if (active == &progress) active = nullptr;
}
