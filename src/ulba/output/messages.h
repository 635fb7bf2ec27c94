// Everything the archiver says on standard error: warnings and errors, each naming the program,
// the file and the reason, and the worst of them kept as the run's exit status.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A path or name as it may be shown: quoted, with every byte that could act on a terminal
// shown escaped.
std::string quoted(std::string_view text);
// The same without the quotes.
std::string shown_text(std::string_view text);

// "ulba: " followed by the text and a line end; warnings raise the exit status to at least 1,
// errors to at least 2.
void say_warning(const std::string& text);
// Data that is not what it should be (an invalid entry, damage): said as a warning is, but the
// exit status is at least 2.
void say_data_error(const std::string& text);
// Something worth knowing that changes nothing in the result: the exit status stays.
void say_note(const std::string& text);
void say_error(const std::string& text);
// An error with the system's reason: "ulba: cannot open 'x.ulb': No such file or directory";
// shown is the file as quoted() shows it.
void say_system_error(const char* action, const std::string& shown, int system_error);

// The same for a failure that ends nothing but the one file's work (the run goes on): status 2,
// and no JSON document carries it as the run's error. The text said, without "ulba: ".
std::string say_system_failure(const char* action, const std::string& shown, int system_error);

// A command line that cannot be run, found after it was read: the exit status 7.
void say_usage_error(const std::string& text);

// "ulba: out of memory", the exit status 8.
void say_out_of_memory();

// The run's exit status so far (0, 1, 2 or 8), and a way to raise it for a reason said elsewhere.
int exit_status();
void raise_exit_status(int status);

// The run's first error that ended its work (status 2, 7 or 8), said above, with where in the
// archive it was when that is known: what a JSON document says of it.
struct RunError {
    int status = 0;
    std::string message;
    bool has_offset = false;
    uint64_t offset = 0;
};
const RunError& run_error();
void set_error_offset(uint64_t offset);
// Whether anything was said on standard output yet.
bool results_printed();
// One archive of many: its own first error and results from here on.
void begin_archive_run();
bool results_printed_in_run();
// The exit status so far, which starts again at 0.
int take_exit_status();

// Text on standard output: a command's results.
void say_result(std::string_view text);
