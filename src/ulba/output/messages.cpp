/*
 * Writes the program's messages to standard error and its results to standard output, and keeps
 * the state of the run beside them. A message goes out through say; warnings and errors then raise
 * worst_status, and an error that ends the work is also remembered in first_error, which the JSON
 * documents read. begin_archive_run and take_exit_status each reset a part of that state, so that
 * archives can be handled one after another.
 */
#include "ulba/output/messages.h"

#include "front/platform/console.h"
#include "front/platform/process.h"
#include "ulb.h"
#include "ulba/output/exit_status.h"
#include "ulba/output/progress.h"

std::string shown_text(std::string_view text) {
    // The first call, with no buffer, gives the length; the one place more is for the terminator,
    // which pop_back then drops.
    std::string shown(ulb_shown_text(nullptr, 0, text.data(), text.size()) + 1, '\0');
    ulb_shown_text(shown.data(), shown.size(), text.data(), text.size());
    shown.pop_back();
    return shown;
}

static int worst_status = EXIT_SUCCESS_STATUS;
// The first fatal error of the run, for a JSON document to carry.
static RunError first_error;
static bool results_said = false;
static bool results_said_in_run = false;

std::string quoted(std::string_view text) {
    // Built up, not "'" + text + "'": GCC 12 warns falsely of overlapping copies there.
    std::string shown(1, '\'');
    shown += shown_text(text);
    shown += '\'';
    return shown;
}

static void say(const std::string& text) {
    progress_interrupt();
    std::string line = "ulba: " + text + "\n";
    platform_write_stderr(line.data(), line.size());
}

// The status never falls here: a warning after an error leaves 2 in place.
void raise_exit_status(int status) {
    if (status > worst_status) worst_status = status;
}

int exit_status() { return worst_status; }

void say_warning(const std::string& text) {
    say(text);
    raise_exit_status(EXIT_WARNING);
}

void say_note(const std::string& text) { say(text); }

void say_data_error(const std::string& text) {
    say(text);
    raise_exit_status(EXIT_DATA_ERROR);
}

static void remember(int status, const std::string& text) {
    // Status 0 marks an empty slot, so a later error does not replace the first.
    if (first_error.status != 0) return;
    first_error.status = status;
    first_error.message = text;
}

void say_error(const std::string& text) {
    say(text);
    raise_exit_status(EXIT_FATAL);
    remember(EXIT_FATAL, text);
}

void set_error_offset(uint64_t offset) {
    // The first offset stays until begin_archive_run clears it.
    if (!first_error.has_offset) {
        first_error.has_offset = true;
        first_error.offset = offset;
    }
}

const RunError& run_error() { return first_error; }

bool results_printed() { return results_said; }

// worst_status and results_said are left as they are; the status has its own reset in
// take_exit_status.
void begin_archive_run() {
    first_error = RunError{};
    results_said_in_run = false;
}

bool results_printed_in_run() { return results_said_in_run; }

int take_exit_status() {
    int status = worst_status;
    worst_status = EXIT_SUCCESS_STATUS;
    return status;
}

void say_usage_error(const std::string& text) {
    say(text);
    raise_exit_status(EXIT_COMMAND_LINE);
    remember(EXIT_COMMAND_LINE, text);
}

void say_out_of_memory() {
    say("out of memory");
    raise_exit_status(EXIT_MEMORY);
    remember(EXIT_MEMORY, "out of memory");
}

static std::string system_error_line(const char* action, const std::string& shown,
                                     int system_error) {
    std::string text = std::string(action) + " " + shown;
    if (system_error != 0) text += std::string(": ") + front_error_text(system_error);
    return text;
}

void say_system_error(const char* action, const std::string& shown, int system_error) {
    say_error(system_error_line(action, shown, system_error));
}

std::string say_system_failure(const char* action, const std::string& shown, int system_error) {
    std::string text = system_error_line(action, shown, system_error);
    // Said through say_data_error, not say_error, so the status becomes at least 2 while
    // first_error stays untouched.
    say_data_error(text);
    return text;
}

void say_result(std::string_view text) {
    results_said = true;
    results_said_in_run = true;
    progress_interrupt();
    platform_write_stdout(text.data(), text.size());
}
