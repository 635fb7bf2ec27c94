/*
 * Draws one status line on standard error and rewrites it in place, paced by a monotonic clock.
 * progress_choose sets flags that progress_start copies into the caller's Progress, so the choice
 * has to come before the start. The start also keeps a pointer to that object, which must stay
 * alive until progress_end drops it. Updates mark the line as shown, and progress_interrupt relies
 * on that mark to erase only a line that is on screen.
 */
#include "ulba/output/progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/platform/console.h"
#include "front/platform/process.h"

static constexpr uint64_t QUIET_MS = 1000;     // nothing is shown for short runs
static constexpr uint64_t REDRAW_MS = 100;     // ten times a second at most
static constexpr char CLEAR_LINE[] = "\r\x1b[K";
static constexpr size_t NAME_ROOM = 24;        // of a line that must fit an 80-column terminal

// The one progress line there is; messages clear it before they are printed.
static Progress* active = nullptr;
static bool wanted = false;
static bool forced = false;

void progress_choose(ProgressMode mode, bool quiet) {
    const char* term = std::getenv("TERM");
    // An unset TERM counts as dumb. This and quiet matter only for PROGRESS_AUTO, since
    // PROGRESS_ON overrides both and the terminal test.
    bool dumb = term == nullptr || std::strcmp(term, "dumb") == 0;
    forced = mode == PROGRESS_ON;
    wanted = forced || (mode == PROGRESS_AUTO && !quiet && !dumb && platform_stderr_is_terminal());
}

void progress_start(Progress& progress, uint64_t total) {
    progress.enabled = wanted;
    progress.shown = false;
    progress.total = total;
    progress.start_ms = platform_monotonic_ms();
    // With a start at 5000 the first draw waits until 6000; a forced line may be drawn at once.
    progress.next_ms = forced ? progress.start_ms : progress.start_ms + QUIET_MS;
    progress.name.clear();
    active = &progress;
}

void progress_name(Progress& progress, const std::string& shown) {
    if (progress.enabled) progress.name = shown;
}

static void megabytes(char* text, size_t size, uint64_t bytes) {
    if (bytes < 1000000)
        std::snprintf(text, size, "%.1f kB", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(text, size, "%.1f MB", static_cast<double>(bytes) / 1e6);
}

void progress_update(Progress& progress, uint64_t done) {
    if (!progress.enabled) return;
    uint64_t now = platform_monotonic_ms();
    if (now < progress.next_ms) return;
    progress.next_ms = now + REDRAW_MS;
    double seconds = static_cast<double>(now - progress.start_ms) / 1000.0;
    // A forced line can be drawn in the millisecond of the start, where the rate would divide by
    // zero.
    if (seconds <= 0) seconds = 0.001;
    char done_text[32], total_text[32], line[192], left[32] = "";
    megabytes(done_text, sizeof done_text, done);
    double rate = static_cast<double>(done) / 1e6 / seconds;
    // A long name is cut from its front: its end tells more.
    std::string name = progress.name;
    // A name of 30 bytes becomes three dots and its last 21 bytes, 24 in all.
    if (name.size() > NAME_ROOM) name = "..." + name.substr(name.size() - (NAME_ROOM - 3));
    if (progress.total > 0) {
        megabytes(total_text, sizeof total_text, progress.total);
        unsigned percent = static_cast<unsigned>(done >= progress.total ? 100 : done * 100 / progress.total);
        if (done > 0 && done < progress.total) {
            // Takes the average speed so far as lasting: 25 MB of 100 MB in 10 s leaves 10 * 75 /
            // 25 = 30 s, shown as 0:30.
            double remaining = seconds * static_cast<double>(progress.total - done) / static_cast<double>(done);
            unsigned secs = static_cast<unsigned>(remaining + 0.5);
            std::snprintf(left, sizeof left, "  %u:%02u left", secs / 60, secs % 60);
        }
        std::snprintf(line, sizeof line, "%s%s of %s  %3u%%  %.1f MB/s%s  %s", CLEAR_LINE, done_text,
                      total_text, percent, rate, left, name.c_str());
    } else {
        std::snprintf(line, sizeof line, "%s%s  %.1f MB/s  %s", CLEAR_LINE, done_text, rate, name.c_str());
    }
    platform_write_stderr(line, std::strlen(line));
    progress.shown = true;
}

void progress_interrupt() {
    if (active == nullptr || !active->shown) return;
    // The size counts the terminating null, which must not reach the terminal.
    platform_write_stderr(CLEAR_LINE, sizeof CLEAR_LINE - 1);
    active->shown = false;
}

void progress_end(Progress& progress) {
    progress_interrupt();
    if (active == &progress) active = nullptr;
}
