#pragma once
#include <cstdint>

#include "front/status.h"

// Validates the whole archive, lists the selected entries and extracts each into the current
// directory, verified and stamped. 0 when the archive was walked to its end (entries reported
// invalid included), else the first failure's code.
status_code walk_archive(const char* archive_name, const char* name_pattern,
                         uint16_t force_overwrite);

// 1 when path can be opened for reading as a file, else 0.
int file_exists(const char* path);

// The part of a stored name after its last '\', '/' or ':', where the entry is written.
const char* output_name_of(const char* name);
