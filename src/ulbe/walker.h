#pragma once
#include <cstdint>

#include "ulb/read/reader.h"
#include "ulb/format/status.h"

// Validates the whole archive, lists the selected entries and extracts each into the current
// directory, verified and stamped, decoding in the front end's buffers. 0 when the archive was
// walked to its end (entries reported invalid included), else the first failure's code.
status_code walk_archive(const char* archive_name, const char* name_pattern,
                         uint16_t force_overwrite, const UlbDecoder& buffers);

// The part of a stored name after its last '\', '/' or ':', where the entry is written.
const char* output_name_of(const char* name);
