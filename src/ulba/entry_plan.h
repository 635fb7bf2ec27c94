// Which entry each named file becomes, and the refusals that come before anything is written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "ulb/format/format.h"
#include "ulb/format/status.h"

struct PlannedEntry {
    const char* path;      // as given on the command line
    const char* name;      // its last component, inside path; not NUL-terminated
    size_t name_length;
    // The entry's name as stored: the component in code page 437, or its bytes as they are.
    uint8_t stored[MAX_NAME_LENGTH];
    size_t stored_length;  // 1 to MAX_NAME_LENGTH once planned
    bool renamed;          // --dos-names made a name other than the file's own
    status_code refusal;   // STATUS_OK when it can be stored
    int system_error;      // the system's reason for a refusal of the source, or 0
    uint64_t size;         // the source's size when it was planned
    bool repeats_earlier;  // an earlier file has the same stored name, byte for byte
};

// How a file's name becomes an entry's: converted to code page 437, its bytes as they are, or
// made a unique DOS 8.3 name.
enum NameRule : uint8_t { NAMES_CP437, NAMES_RAW, NAMES_DOS };

// Opens a source and learns what it is: ERR_OPEN_SOURCE, ERR_READ_SOURCE, or the refusal of a
// directory, of anything else that is not a regular file, and of a file too large for an
// entry (ERR_WRITE_ARCHIVE: entry_size is 32 bits). On success *file is open.
status_code open_source(const char* path, FileHandle* file, SourceInfo* info);

// The last component of a path, slashes at its end not counted ("a/b/" gives "b").
const char* entry_name_of(const char* path, size_t* length);

// Plans one entry per path, in order, and refuses each path whose name is empty, holds a
// character that code page 437 lacks (NAMES_CP437), is longer than MAX_NAME_LENGTH bytes as
// stored, holds '\' or ':' (an extractor would write only the part after it) or repeats an
// earlier name, or whose source cannot be opened, is not a regular file or is larger than an
// entry can be. order is work space of count elements. Returns the first refusal in command
// order, with *bad its path (nullptr when there is none).
status_code plan_entries(char* const* paths, uint32_t count, NameRule rule,
                         PlannedEntry* entries, uint32_t* order, const char** bad);
