// Inside the platform layer: files made under temporary names.
#pragma once
#include <csignal>
#include <cstdint>

// The interrupt signals held on the calling thread (only), and the mask as it was.
sigset_t block_interrupts();
void restore_interrupts(const sigset_t& previous);

// Temporary names: path ends in six characters ("XXXXXX" at first) that each call replaces.
// The names only have to be new, not secret: whatever takes one refuses a name in use.
uint64_t temporary_name_seed();
void next_temporary_name(char* path, uint64_t* seed);
inline constexpr int TEMPORARY_NAME_ATTEMPTS = 100;

// Creates a new file at path (relative to directory) under the first free temporary name;
// -1 when none can be had.
int create_unique(int directory, char* path);
