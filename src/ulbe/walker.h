#pragma once
#include <cstdint>

#include "ulbe/status_codes.h"

// The three blocks of memory the whole run decodes in, obtained once at start-up and lent to
// the library's reader: ULB_DECODER_BLOCK_SIZE bytes each for in_block and out_block,
// ULB_DECODER_DICTIONARY_SIZE for dictionary.
struct ClassicMemory {
    uint8_t* in_block;
    uint8_t* out_block;
    uint8_t* dictionary;
};

// Validates the whole archive, lists the selected entries and extracts each into the current
// directory, verified and stamped. 0 when the archive was walked to its end (entries reported
// invalid included), else the first failure's code.
status_code walk_archive(const char* archive_name, const char* name_pattern,
                         uint16_t force_overwrite, const ClassicMemory& memory);

// The part of a stored name after its last '\', '/' or ':', where the entry is written.
const char* output_name_of(const char* name);
