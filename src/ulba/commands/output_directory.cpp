#include "ulba/commands/output_directory.h"

#include "front/platform/files.h"
#include "ulba/output/messages.h"

int open_output_directory(const std::string& directory, bool verbose) {
    bool made = false;
    int error = 0;
    int fd = front_make_directory(directory.c_str(), &made, &error);
    if (fd < 0) {
        FrontPathKind kind = front_path_kind(directory.c_str());
        if (kind == FRONT_FILE || kind == FRONT_OTHER)
            say_error(quoted(directory) + " exists and is not a directory");
        else
            say_system_error("cannot make directory", quoted(directory), error);
        return -1;
    }
    if (made && verbose) say_note("made the directory " + quoted(directory));
    return fd;
}
