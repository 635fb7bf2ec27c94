// The writer's command line: an ordinary argument vector, options first.
#pragma once
#include <cstdint>

#include "ulb/status.h"

enum MethodChoice : uint8_t { CHOOSE_AUTO, CHOOSE_STORED, CHOOSE_PAIRS, CHOOSE_LZW };

// More coding threads than this gain nothing and only hold block buffers.
inline constexpr unsigned MAX_CODING_THREADS = 256;

struct WriterOptions {
    bool help;
    bool force;             // -f: an existing archive is replaced
    MethodChoice method;    // -m
    unsigned threads;       // -j; 0 until given, then 1 to MAX_CODING_THREADS
    const char* archive;    // the first operand, nullptr when none
    char* const* files;     // the operands after it
    uint32_t file_count;
};

// Reads "[-f] [-m METHOD] [-j N] [--help] [--] ARCHIVE [FILE...]". Options come first: the
// first operand, or "--", ends them, so later words that start with '-' are file names. Short
// options may be clustered (-fj4) and take their value glued or as the next argument. On a
// refusal (ERR_UNKNOWN_OPTION, ERR_OPTION_VALUE) *bad is the argument at fault.
status_code parse_writer_arguments(int argc, char* const* argv, WriterOptions* options,
                                   const char** bad);
