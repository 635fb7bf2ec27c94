// A nameless scratch file for bytes that have to be read again: a stream that goes by once is
// kept there so that it can be searched as a file of the same bytes would be. The library and
// the programs (front_scratch_file) both make theirs here, by one rule.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// A new, empty file open for reading and writing in $TMPDIR (or /tmp), with no name anywhere:
// made nameless where the system can, else removed the moment it is made. NO_FILE when none
// can be had (platform_error() says why).
FileHandle platform_open_spool();

// The directory platform_open_spool makes its files in: $TMPDIR when it is absolute, else /tmp.
const char* platform_spool_directory();

// Gives the file system back the blocks of length bytes at offset of file, which then read as
// zeros; the file's size stays. False when the system cannot (platform_error() says why:
// EOPNOTSUPP where the file system has no holes to make).
bool platform_punch_hole(FileHandle file, uint64_t offset, uint64_t length);

// The bytes an unprivileged writer may still put on file's file system, and its size.
bool platform_file_system_room(FileHandle file, uint64_t* available, uint64_t* size);
