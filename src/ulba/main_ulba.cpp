// The archiver: one command for making, listing, testing, extracting and printing archives.
#include <new>
#include <string>

#include "front/platform/console.h"
#include "front/platform/process.h"
#include "front/platform/signal_cleanup.h"
#include "ulba/cli/command_line.h"
#include "ulba/commands/commands.h"
#include "ulba/commands/many_archives.h"
#include "ulba/output/exit_status.h"
#include "ulba/output/entry_table.h"
#include "ulba/output/messages.h"

// With --json a run that failed before its document began prints the error as the document, and
// nothing else on standard output.
// One literal, so that the line a forced stop writes is the one a clean stop says.
#define INTERRUPTED_WORDS "interrupted; nothing half made is left"

// With --json a run that failed before its document began prints the error as the document, and
// nothing else on standard output.
static bool json_run = false;

static int run(int argc, char** argv) {
    Options options;
    std::string problem;
    if (argc < 2) {
        platform_write_stderr(usage_text(), std::char_traits<char>::length(usage_text()));
        return EXIT_COMMAND_LINE;
    }
    if (!parse_command_line(argc, argv, &options, &problem)) {
        std::string line = "ulba: " + problem + "\n";
        platform_write_stderr(line.data(), line.size());
        return EXIT_COMMAND_LINE;
    }
    if (options.help) {
        say_result(usage_text());
        return EXIT_SUCCESS_STATUS;
    }
    if (options.version) {
        say_result("ulba " ULBA_VERSION "\n");
        return EXIT_SUCCESS_STATUS;
    }
    json_run = options.json;
    progress_choose(options.progress, options.quiet);
    // Ctrl-C stops the work cleanly: the call under way gives up, what it had half made is
    // dropped, and a second Ctrl-C ends the process at once.
    watch_interrupts("ulba: " INTERRUPTED_WORDS "\n");
    switch (options.command) {
        case COMMAND_ADD: run_add(options); break;
        case COMMAND_LIST: run_on_archives(options, run_list); break;
        case COMMAND_TEST: run_on_archives(options, run_test); break;
        case COMMAND_EXTRACT: run_on_archives(options, run_extract); break;
        case COMMAND_PRINT: run_on_archives(options, run_print); break;
        case COMMAND_DELETE: run_delete(options); break;
        case COMMAND_SCAN: run_scan(options); break;
        case COMMAND_NONE: break;
    }
    return exit_status();
}

int main(int argc, char** argv) {
    platform_prepare_process();
    int status;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        say_out_of_memory();
        status = EXIT_MEMORY;
    }
    if (json_run && !results_printed() && run_error().status != 0)
        say_result("{\"error\": " + json_error_object() + "}\n");
    if (int error = platform_flush_stdout()) {
        say_system_error("cannot write", "standard output", error);
        if (status < EXIT_FATAL) status = EXIT_FATAL;
    }
    // As a shell reports a command a signal ended: 128 and the signal's number.
    if (int signal_number = interrupt_received()) {
        forget_interrupt_grace();
        say_error(INTERRUPTED_WORDS);
        status = 128 + signal_number;
    }
    return status;
}
