/*
 * Makes or opens the output directory and says any failure itself, so callers only test for a
 * negative descriptor; an open one is theirs to close.
 */
#include "ulba/commands/output_directory.h"

#include <cerrno>

#include "front/platform/files.h"
#include "ulba/output/messages.h"

int open_output_directory(const std::string& directory, bool verbose) {
    bool made = false;
    int error = 0;
    int fd = front_make_directory(directory.c_str(), &made, &error);
    if (fd < 0) {
        // These two errors get words of their own, naming what stands in the way; others keep the
        // system's reason.
        if (error == EEXIST) {
            say_error(quoted(directory) + " exists and is not a directory");
        } else if (error == ELOOP) {
            say_error("cannot make directory " + quoted(directory) +
                      ": a symbolic link stands where a directory was to be made (not followed)");
        } else {
            say_system_error("cannot make directory", quoted(directory), error);
        }
        return -1;
    }
    if (made && verbose) say_note("made the directory " + quoted(directory));
    return fd;
}
