#include "ulba/output/messages.h"

#include "front/platform/console.h"
#include "front/platform/process.h"
#include "ulb.h"
#include "ulba/output/exit_status.h"
#include "ulba/output/progress.h"

std::string shown_text(std::string_view text) {
    std::string shown(ulb_shown_text(nullptr, 0, text.data(), text.size()) + 1, '\0');
    ulb_shown_text(shown.data(), shown.size(), text.data(), text.size());
    shown.pop_back();
    return shown;
}

static int worst_status = EXIT_SUCCESS_STATUS;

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

void say_error(const std::string& text) {
    say(text);
    raise_exit_status(EXIT_FATAL);
}

void say_usage_error(const std::string& text) {
    say(text);
    raise_exit_status(EXIT_COMMAND_LINE);
}

void say_out_of_memory() {
    say("out of memory");
    raise_exit_status(EXIT_MEMORY);
}

void say_system_error(const char* action, const std::string& shown, int system_error) {
    std::string text = std::string(action) + " " + shown;
    if (system_error != 0) text += std::string(": ") + front_error_text(system_error);
    say_error(text);
}

void say_result(std::string_view text) {
    progress_interrupt();
    platform_write_stdout(text.data(), text.size());
}
