/*
 * Runs a command once for a plain operand, or once per matching archive for a pattern, each time
 * on a copy of the options with only the archive replaced. Around the loop the exit status serves
 * as a slot for one archive at a time: it is taken after each command to be counted, and the worst
 * one is raised at the end.
 */
#include "ulba/commands/many_archives.h"

#include <string>
#include <vector>

#include "front/platform/files.h"
#include "ulba/output/entry_table.h"
#include "ulba/output/json_text.h"
#include "ulba/output/exit_status.h"
#include "ulba/output/messages.h"

namespace {

// An existing file named a[1].ulb stays a plain operand, also when given as a[1], because both
// spellings must name nothing before the wildcard counts.
bool is_pattern(const std::string& operand) {
    return operand.find_first_of("*?[") != std::string::npos && front_path_kind(operand.c_str()) == FRONT_NONE &&
           front_path_kind((operand + ".ulb").c_str()) == FRONT_NONE;
}

}  // namespace

void run_on_archives(const Options& options, void (*command)(const Options&)) {
    if (!is_pattern(options.archive)) return command(options);
    std::vector<std::string> archives;
    int error = 0;
    if (!front_glob(options.archive, &archives, &error))
        return say_system_error("cannot look for", quoted(options.archive), error);
    if (archives.empty()) return say_error("no archive matches " + quoted(options.archive));
    // The bytes of p go out one archive after another, with nothing between them.
    bool headed = !options.json && !options.quiet && options.command != COMMAND_PRINT;
    unsigned ok = 0, warned = 0, failed = 0;
    // A status raised earlier becomes the starting worst, so it still reaches the final status
    // without being counted against the first archive.
    int worst = take_exit_status();
    for (const std::string& archive : archives) {
        Options one = options;
        one.archive = archive;
        if (headed) say_result("archive " + quoted(archive) + "\n");
        begin_archive_run();
        command(one);
        // A run that failed before printing a result still yields an object that names its
        // archive.
        if (options.json && !results_printed_in_run() && run_error().status != 0)
            say_result("{\"archive\": " + json_string(archive) + ", \"error\": " + json_error_object() + "}\n");
        int status = take_exit_status();
        if (status > worst) worst = status;
        if (status == EXIT_SUCCESS_STATUS) ++ok;
        else if (status == EXIT_WARNING) ++warned;
        else ++failed;
        if (headed) say_result("\n");
    }
    raise_exit_status(worst);
    if (!headed) return;
    std::string total = std::to_string(archives.size()) + (archives.size() == 1 ? " archive: " : " archives: ");
    if (warned == 0 && failed == 0) {
        total += "all OK";
    } else {
        // Three archives, one of them with a warning, give "3 archives: 2 OK, 1 with warnings"; a
        // zero count is left out.
        total += std::to_string(ok) + " OK";
        if (warned > 0) total += ", " + std::to_string(warned) + " with warnings";
        if (failed > 0) total += ", " + std::to_string(failed) + " with errors";
    }
    say_result(total + "\n");
}
