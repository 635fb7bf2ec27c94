#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr uint16_t NAME_BUFFER_SIZE = 150;
inline constexpr uint16_t COMMAND_TAIL_BUFFER_SIZE = 160;

extern char archive_name[NAME_BUFFER_SIZE];
extern char name_pattern[NAME_BUFFER_SIZE];
extern uint16_t force_overwrite;

// The front end's token handler: the first plain word names the archive, the last later one is
// the pattern, the switch f forces overwriting. Refuses a word that does not fit its buffer.
uint16_t on_token(uint16_t letter, const char* value);

// Appends ".ulb" to an archive name that holds no "."; refuses one that would not fit in
// capacity bytes with its NUL.
uint16_t apply_default_extension(char* name, size_t capacity);

const char* read_command_tail();
void print_usage();

// The whole run, from the terminal query to the exit; never returns.
[[noreturn]] void run_extractor();
