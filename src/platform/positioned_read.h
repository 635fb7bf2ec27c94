// Reads at a given offset of a file, leaving the file's position alone: the salvage walk reads
// wherever its search leads while a reader on the same handle keeps its place.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Reads until count bytes are in or the file ends; *done is the count read. False on a read
// error, which the end of the file is not.
bool platform_read_at(FileHandle file, uint64_t offset, void* buffer, size_t count,
                      size_t* done);
