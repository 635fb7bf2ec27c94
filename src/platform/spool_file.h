// A nameless scratch file for bytes that have to be read again: a stream that goes by once is
// kept there so that it can be searched as a file of the same bytes would be.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// A new, empty file open for reading and writing in $TMPDIR (or /tmp), with no name anywhere:
// made nameless where the system can, else removed the moment it is made. NO_FILE when none
// can be had (platform_error() says why).
FileHandle platform_open_spool();

// Appends everything from until its end to spool, after the count bytes of head. *size is the
// spool's size after; false on a failure, with *read_error or *write_error the system's reason.
bool platform_fill_spool(FileHandle spool, const uint8_t* head, size_t count, FileHandle from,
                         uint64_t* size, int* read_error, int* write_error);
