// What a and d say when the library refuses a name, a source or the archive.
#pragma once
#include <string>

#include "ulb.h"

// What stands at the archive's name when it is a device, FIFO or socket.
inline constexpr const char* ARCHIVE_NOT_FILE = "not a regular file (an archive replaces only a file)";

// The archiver's words for a refusal, in plain words ("a name longer than 14 characters");
// nullptr for a status that is no refusal of this kind.
const char* refusal_text(int status);
// The option that gets past a refusal of a source ("--dos-names makes 8.3 names"), or nullptr.
const char* refusal_way_out(int status);

// The line, without "ulba: ", for a source that a cannot add: "'FILE': a name longer than 14
// characters (--dos-names makes 8.3 names; -k skips what cannot be added)", or when skipped
// (-k) "'FILE': ...; skipped (--dos-names makes 8.3 names)"; a source that cannot be opened or
// read as "cannot open 'FILE': No such file or directory" ("'FILE': No such file or directory;
// skipped").
std::string refused_source_line(int status, const std::string& subject, int system_error,
                                bool skipped);

// "ulba: 'FILE': a name longer than 14 characters", or with the system's reason where there is
// one ("ulba: cannot open 'FILE': No such file or directory"); the exit status 2.
void say_refusal(int status, const std::string& subject, int system_error);

// The writer's last failure, said as above.
void say_writer_failure(const ulb_writer* writer, const std::string& archive);
