// Which entry each named file becomes, and the refusals that come before anything is written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "ulb/format.h"
#include "ulb/status.h"

struct PlannedEntry {
    const char* path;      // as given on the command line
    const char* name;      // its last component, inside path; not NUL-terminated
    size_t name_length;
    // The entry's name as stored: the component in code page 437, or its bytes as they are.
    uint8_t stored[MAX_NAME_LENGTH];
    size_t stored_length;  // 1 to MAX_NAME_LENGTH once planned
    status_code refusal;   // of the name alone, before repeats are looked for
    bool repeats_earlier;  // an earlier file has the same stored name, byte for byte
};

// Opens a source and learns what it is: ERR_OPEN_SOURCE, ERR_READ_SOURCE, or the refusal of a
// directory, of anything else that is not a regular file, and of a file too large for an
// entry (ERR_WRITE_ARCHIVE: entry_size is 32 bits). On success *file is open.
status_code open_source(const char* path, FileHandle* file, SourceInfo* info);

// The last component of a path, slashes at its end not counted ("a/b/" gives "b").
const char* entry_name_of(const char* path, size_t* length);

// Plans one entry per path, in order, and refuses the first path (in that order) whose name is
// empty, holds a character that code page 437 lacks (unless raw_names), is longer than
// MAX_NAME_LENGTH bytes as stored, holds '\' or ':' (an extractor would write only the part
// after it) or repeats an earlier name, or whose source cannot be opened, is not a regular
// file or is larger than an entry can be. order is work space of count elements. On a refusal
// *bad is the path at fault.
status_code plan_entries(char* const* paths, uint32_t count, bool raw_names,
                         PlannedEntry* entries, uint32_t* order, const char** bad);
