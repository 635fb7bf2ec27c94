// Which entry each named file becomes, and the refusals that come before anything is written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ulb/status.h"
#include "platform/platform.h"

struct PlannedEntry {
    const char* path;      // as given on the command line
    const char* name;      // the entry's name, inside path; not NUL-terminated
    size_t name_length;    // 1 to MAX_NAME_LENGTH once planned
    bool repeats_earlier;  // an earlier file has the same name, byte for byte
};

// Opens a source and learns what it is: ERR_OPEN_SOURCE, ERR_READ_SOURCE, or the refusal of a
// directory, of anything else that is not a regular file, and of a file too large for an
// entry (ERR_WRITE_ARCHIVE: entry_size is 32 bits). On success *file is open.
status_code open_source(const char* path, FileHandle* file, SourceInfo* info);

// The last component of a path, slashes at its end not counted ("a/b/" gives "b").
const char* entry_name_of(const char* path, size_t* length);

// Plans one entry per path, in order, and refuses the first path (in that order) whose name is
// empty, longer than MAX_NAME_LENGTH, holds '\' or ':' (the extractor would write only the
// part after it) or repeats an earlier name, or whose source cannot be opened, is not a
// regular file or is larger than an entry can be. order is work space of count elements.
// On a refusal *bad is the path at fault.
status_code plan_entries(char* const* paths, uint32_t count, PlannedEntry* entries,
                         uint32_t* order, const char** bad);
