// Buffered reading of the archive: the many small fields (name length, name, block headers,
// trailers) come from one buffer, refilled by large reads; a payload larger than half the buffer
// is read straight into its destination.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

inline constexpr size_t ARCHIVE_INPUT_SIZE = 16384;

void input_start(FileHandle archive);
// True when all count bytes were read.
bool input_read(void* dst, size_t count);
// Moves forward by count bytes without reading them where they are not buffered already.
bool input_skip(uint32_t count);
// The position in the archive of the next byte that input_read would give.
uint64_t input_position();
